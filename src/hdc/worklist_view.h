#pragma once
// The outreach list on screen: one page per indicator with its count, a search over the pages and
// saving a page or all of them as .xlsx. A window of the HDC tab, gone with it at logout.

#include <QDateTime>
#include <QWidget>
#include <array>
#include <optional>

#include "common/app_context.h"
#include "hdc/worklist.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTabWidget;
class QTableView;

namespace meridan {

class NotCountedView;

class WorklistView : public QWidget {
    Q_OBJECT
  public:
    WorklistView(QWidget* parent, const AppContext& context);

    /// Shows `list`, made at `at`, on its pages; the search stays as typed.
    void set_worklist(Worklist list, const QDateTime& at);
    const std::optional<Worklist>& worklist() const { return list_; }

    /// Saves the page shown (the persons that the search shows), or all pages, through the file
    /// dialog.
    void export_page();
    void export_all();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void apply_search();
    /// The persons of page `i` that the search shows, by their place in the page.
    WorklistSearch shown_on(int i) const;

    const AppContext& context_;
    std::optional<Worklist> list_;
    QDateTime at_;
    // Each widget's object name is its member's name (the pages' with their number).
    QLabel* lbl_worklist_title = nullptr;
    QLabel* lbl_worklist_note = nullptr;
    QLineEdit* ent_worklist_search = nullptr;
    QTabWidget* tabs_worklist = nullptr;
    std::array<QLabel*, INDICATOR_COUNT> lbl_count{};
    std::array<QLabel*, INDICATOR_COUNT> lbl_numbers{};
    std::array<QLabel*, INDICATOR_COUNT> lbl_window{};
    std::array<QTableView*, INDICATOR_COUNT> tbl_worklist{};
    std::array<QStandardItemModel*, INDICATOR_COUNT> models_{};
    std::array<QSortFilterProxyModel*, INDICATOR_COUNT> filters_{};
    QPushButton* btn_export_page = nullptr;
    QPushButton* btn_export_all = nullptr;
    /// The last page: the unit's screenings of the year that did not count.
    NotCountedView* not_counted_view = nullptr;
};

}  // namespace meridan
