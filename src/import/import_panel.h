#pragma once
// The Main Import tab: claims ZIP → review table → save into JHCIS. Holds the rows under review
// and the lookup maps of the latest load; a new login builds a new, empty panel.

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

#include "import/claim_types.h"

namespace meridan {

class MainWindow;

class ImportPanel : public QFrame {
    Q_OBJECT
public:
    ImportPanel(QWidget* parent, MainWindow& owner);

    MainWindow& owner() const { return owner_; }

    // State of the latest load (emptied with every new main interface).
    /// Shared so that a running save keeps marking the rows it was started with.
    std::shared_ptr<QList<ClaimRow>> data_rows = std::make_shared<QList<ClaimRow>>();
    PersonCache person_cache;
    VisitDetailsCache visit_details_cache;

    // Widgets other parts of the program drive.
    QPointer<QComboBox> combo_user;     ///< provider choice; starts disabled
    QPointer<QPushButton> btn_load;     ///< "📂 เลือกไฟล์ ZIP"; starts disabled
    QPointer<QComboBox> combo_service;  ///< "1 ในสถานบริการ" / "2 นอกสถานบริการ"
    QPointer<QLineEdit> ent_lotno;
    QPointer<QLineEdit> ent_expire;
    QPointer<QPushButton> btn_save;
    QPointer<QProgressBar> progress;
    QPointer<QLabel> lbl_loading;

    // Review-table operations the save relies on.
    void set_loading(bool active, const QString& text = QString());
    void on_error(const QString& text);
    void update_summary();

    // The save (service writer, import_save.cpp).
    void start_save_thread();
    void update_ui_progress(int done, int total);
    /// Marks the row at `position` of `rows` (the list the save started with) saved; the table
    /// shows it only when this panel still holds that list.
    void mark_saved(const std::shared_ptr<QList<ClaimRow>>& rows, int position);
    /// The table side of mark_saved: "✅", "Saved", tag "saved", scrolled into view, if shown.
    void show_row_saved(int position);
    void on_finish_save(int saved, int failed);
    void on_save_failed(const QString& text);

private:
    MainWindow& owner_;
};

}  // namespace meridan
