#pragma once
// The screenings that did not count, on screen: one page per indicator with its numbers and a
// table of the rows left out with why, a search, and saving a page or all of them as .xlsx. A
// page of the outreach window, which hands it the pages and its search text.

#include <QDateTime>
#include <QWidget>
#include <array>
#include <optional>

#include "common/app_context.h"
#include "hdc/not_counted.h"

class QLabel;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTabWidget;
class QTableView;

namespace meridan {

class NotCountedView : public QWidget {
    Q_OBJECT
  public:
    NotCountedView(QWidget* parent, const AppContext& context);

    /// Shows `pages`, computed at `at`.
    void set_pages(NotCounted pages, const QDateTime& at);
    const std::optional<NotCounted>& pages() const { return pages_; }

    /// Shows on every page only the rows that hold `text` (all when it is empty).
    void set_search(const QString& text);

    /// Saves the page shown (the rows that the search shows), or all pages, through the file
    /// dialog.
    void export_page();
    void export_all();

  private:
    /// The rows of page `i` that the search shows, by their place on the page.
    std::vector<std::size_t> shown_on(int i) const;
    void show_counts();

    const AppContext& context_;
    std::optional<NotCounted> pages_;
    QDateTime at_;
    QString search_;
    // Each widget's object name is its member's name (the pages' with their number).
    QTabWidget* tabs_not_counted = nullptr;
    std::array<QLabel*, INDICATOR_COUNT> lbl_not_counted_count{};
    std::array<QLabel*, INDICATOR_COUNT> lbl_not_counted_numbers{};
    std::array<QTableView*, INDICATOR_COUNT> tbl_not_counted{};
    std::array<QStandardItemModel*, INDICATOR_COUNT> models_{};
    std::array<QSortFilterProxyModel*, INDICATOR_COUNT> filters_{};
    QLabel* lbl_not_counted_window = nullptr;
};

}  // namespace meridan
