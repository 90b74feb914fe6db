#pragma once
// The Main Import tab: claims ZIP → review table → save into JHCIS. Holds the rows under review
// and the lookup maps of the latest load; a new login builds a new, empty panel.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <memory>

#include "common/app_context.h"
#include "common/tab_def.h"
#include "import/claim_types.h"
#include "import/import_texts.h"

namespace meridan {

class ClaimTableModel;

/// The scale of the progress bar whenever it is not animated; the save posts on it.
constexpr int PROGRESS_STEPS = 1000;

class JhcisLink;
struct LoadResult;
namespace test {
struct ImportPanelProbe;
}

/// The panel of the tab "Main Import", built once per login for the logged-in unit. It reads and
/// writes JHCIS through `link` and follows the link's checks (provider list, file button).
/// `is_saving` is the save flag that outlives the panel: a save still running from an earlier
/// login keeps blocking loads and saves until it ends.
class ImportPanel : public QFrame {
    Q_OBJECT
  public:
    ImportPanel(QWidget* parent, const QString& hospcode, const AppContext& context,
                JhcisLink& link, std::shared_ptr<bool> is_saving);
    ~ImportPanel() override;

  Q_SIGNALS:
    /// "🔄 รีเฟรช": a connection check with its success box is wanted.
    void refresh_requested();
    /// "⚙️ ตั้งค่า": a new settings dialog is wanted.
    void settings_requested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The widget tests' view of the state and the handlers (tests/support/panel_probes.h).
    friend struct test::ImportPanelProbe;

    // State of the latest load (emptied with every new main interface).
    /// Shared so that a running save keeps marking the rows it was started with.
    std::shared_ptr<QList<ClaimRow>> data_rows_ = std::make_shared<QList<ClaimRow>>();
    PersonCache person_cache_;
    VisitDetailsCache visit_details_cache_;
    /// A load runs: from the accepted ZIP until its hand-over or failure has been handled.
    bool is_loading_ = false;

    /// The review table's rows as drawn.
    ClaimTableModel* model_ = nullptr;

    // Review-table operations the save relies on.
    void set_loading(bool active, const QString& text = QString());
    void on_error(const QString& text);
    void update_summary();
    /// Draws the table anew from data_rows_ with the current search; ends the loading state.
    void render_tree();
    /// The table side of a row the save has just marked saved (index into data_rows_): if the row
    /// is shown, it takes the tag "saved" until the next drawing and is scrolled into view; its
    /// cells ("✅", "Saved") follow the row's own fields.
    void show_row_saved(int index);

    // Handlers.
    void start_file_selection();
    void toggle_all();
    /// Left press at `pos` (viewport coordinates of review_table_).
    void on_tree_click(const QPoint& pos);
    /// Right press at `pos` (viewport coordinates of review_table_): selects the row there and
    /// opens the result menu for it; true when the menu opened.
    bool show_context_menu(const QPoint& pos);
    void set_result_bulk(const QString& result);
    /// The export button: the table as shown, saved as .xlsx through the file dialog.
    void export_review();

    // What the load worker posts.
    void update_loading_text(const QString& text);
    void take_load(LoadResult&& result);

    /// Starts the load worker on the accepted ZIP (after the intake).
    void start_load(const QString& path, const QString& password);

    // The save (service writer, import_save.cpp).
    void start_save_thread();
    void update_ui_progress(int done, int total);
    /// Marks the row at `position` of `rows` (the list the save started with) saved; the table
    /// shows it only when this panel still holds that list.
    void mark_saved(const std::shared_ptr<QList<ClaimRow>>& rows, int position);
    void on_finish_save(int saved, int failed);
    void on_save_failed(const QString& text);
    /// After a save that failed as a whole or for some rows, or a load whose lookups failed: a
    /// connection check that shows the link's state without a box of its own (the failure has
    /// had its box).
    void recheck_link_after_failure();
    /// The save removed an earlier save's unfinished rows and wrote nothing: the rows' statuses
    /// are read again from JHCIS (keeping the user's ticks), then `text` is shown.
    void on_save_reclassify(const QString& text);

    /// A check of the link: refills the provider list, keeping the user's choice (see
    /// provider_after_check), and enables or disables the file button. `asked`: the user asked
    /// for the check.
    void on_link_checked(bool ok, const QStringList& provider_texts, bool asked = false);

    void build();
    /// Sizes the review table's columns to the rows just loaded.
    void fit_columns();

    // The widgets. Their object names, by which the tests and the style sheets find them, keep
    // the short kind prefixes (btn_load, lbl_summ, tree).
    QPointer<QComboBox> provider_combo_;  ///< provider choice; starts disabled
    QPointer<QPushButton> file_button_;  ///< "📂 เลือกไฟล์ ZIP"; starts disabled
    QPointer<QComboBox> place_combo_;  ///< "1 ในสถานบริการ" / "2 นอกสถานบริการ"
    QPointer<QLineEdit> lot_edit_;
    QPointer<QLineEdit> expiry_edit_;
    QPointer<QPushButton> save_button_;
    QPointer<QProgressBar> progress_bar_;
    QPointer<QLabel> loading_label_;
    QPointer<QPushButton> refresh_button_;
    QPointer<QPushButton> settings_button_;
    QPointer<QLineEdit> search_edit_;
    QPointer<QTableView> review_table_;
    QPointer<QMenu> result_menu_;
    QPointer<QCheckBox> select_all_box_;
    QPointer<QLabel> summary_label_;
    QPointer<QPushButton> export_button_;

    const AppContext& context_;
    /// The logged-in unit.
    const QString hospcode_;
    JhcisLink& link_;
    std::shared_ptr<bool> is_saving_;
    /// The latest connection check succeeded: only then may a drawing enable the file button.
    bool link_ok_ = false;
    /// The JHCIS user name of the provider the combo box shows, kept as it changes, so that a
    /// check that renames the entry (a new full name) still finds the user's choice.
    QString chosen_user_;
};

/// The tab "Main Import" of the main window.
TabDef main_import_tab();

}  // namespace meridan
