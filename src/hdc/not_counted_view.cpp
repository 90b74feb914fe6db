/*
 * Fills one tab per indicator with the rows that were left out, and exports what the search leaves
 * visible. set_pages puts the rows of a page into a source model in page order, and a proxy
 * between that model and the table does the sorting and filtering. A source row number is
 * therefore also the row's place in left_out, which is what shown_on returns and the sheets are
 * built from. The search text outlives a change of pages, and until the first set_pages the counts
 * and both exports do nothing.
 */
#include "hdc/not_counted_view.h"

#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "common/theme.h"
#include "common/workbook_save_dialog.h"
#include "hdc/hdc_texts.h"
#include "hdc/kpi_results.h"

namespace meridan {

NotCountedView::NotCountedView(QWidget* parent, const AppContext& context)
    : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("NotCountedView"));
    auto* layout = new QVBoxLayout(this);
    auto* about = new QLabel(NOT_COUNTED_ABOUT_TEXT, this);
    about->setWordWrap(true);
    about->setStyleSheet(text_color_style(color::MUTED_TEXT));
    layout->addWidget(about);
    lbl_not_counted_window = new QLabel(this);
    lbl_not_counted_window->setObjectName(QStringLiteral("lbl_not_counted_window"));
    lbl_not_counted_window->setStyleSheet(text_color_style(color::MUTED_TEXT));
    layout->addWidget(lbl_not_counted_window);

    tabs_not_counted = new QTabWidget(this);
    tabs_not_counted->setObjectName(QStringLiteral("tabs_not_counted"));
    for (int i = 0; i < int(INDICATOR_COUNT); ++i) {
        const std::size_t k = std::size_t(i);
        // Qt parents own the page, its widgets, model and proxy; the member arrays hold plain
        // pointers to them. Tabs are added in indicator order, so a tab's index is its indicator
        // number, which export_page relies on.
        auto* page = new QWidget(tabs_not_counted);
        auto* pl = new QVBoxLayout(page);
        lbl_not_counted_count[k] = new QLabel(page);
        lbl_not_counted_count[k]->setObjectName(QStringLiteral("lbl_not_counted_count_%1").arg(i));
        QFont bold = lbl_not_counted_count[k]->font();  // the window's, as the list's counts
        bold.setBold(true);
        lbl_not_counted_count[k]->setFont(bold);
        pl->addWidget(lbl_not_counted_count[k]);
        lbl_not_counted_numbers[k] = new QLabel(page);
        lbl_not_counted_numbers[k]->setObjectName(
            QStringLiteral("lbl_not_counted_numbers_%1").arg(i));
        lbl_not_counted_numbers[k]->setWordWrap(true);
        pl->addWidget(lbl_not_counted_numbers[k]);
        auto* model = new QStandardItemModel(page);
        model->setHorizontalHeaderLabels(not_counted_headings());
        auto* filter = new QSortFilterProxyModel(page);
        filter->setSourceModel(model);
        // Column -1 makes the proxy look in all columns, so a row stays when the text is found in
        // at least one of its cells.
        filter->setFilterKeyColumn(-1);
        filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
        auto* table = new QTableView(page);
        table->setObjectName(QStringLiteral("tbl_not_counted_%1").arg(i));
        table->setModel(filter);
        // A click on a heading sorts the proxy and leaves the source model in page order, as
        // shown_on needs.
        table->setSortingEnabled(true);
        table->sortByColumn(0, Qt::AscendingOrder);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setWordWrap(true);
        table->verticalHeader()->setVisible(false);
        table->horizontalHeader()->setStretchLastSection(true);
        pl->addWidget(table, 1);
        models_[k] = model;
        filters_[k] = filter;
        tbl_not_counted[k] = table;
        tabs_not_counted->addTab(page, kpi_indicator_titles()[k]);
    }
    layout->addWidget(tabs_not_counted, 1);
}

// Replaces the pages and rebuilds the tables from the stored copy, since the argument has been
// moved from. The search in force stays in force.
void NotCountedView::set_pages(NotCounted pages, const QDateTime& at) {
    pages_ = std::move(pages);
    at_ = at;
    lbl_not_counted_window->setText(not_counted_window_text(*pages_));
    for (int i = 0; i < int(INDICATOR_COUNT); ++i) {
        const std::size_t k = std::size_t(i);
        const NotCountedPage& page = pages_->pages[k];
        QStandardItemModel* model = models_[k];
        // Removing the rows keeps the headings set in the constructor; clear() would drop them as
        // well.
        model->removeRows(0, model->rowCount());
        int n = 0;
        for (const auto& row : page.left_out) {
            QList<QStandardItem*> items;
            for (const WorkbookCell& cell : not_counted_cells(row, ++n)) {
                // A cell that holds neither text nor a number still gets a blank item, so that
                // later cells stay under their own headings.
                auto* item = new QStandardItem;
                if (const auto* t = std::get_if<QString>(&cell)) {
                    item->setText(*t);
                } else if (const auto* w = std::get_if<long long>(&cell)) {
                    item->setData(*w, Qt::DisplayRole);  // sorts as a number
                }
                items << item;
            }
            // last() needs a row of at least one cell. The tooltip lets the whole reason be read
            // where the column cuts it off.
            items.last()->setToolTip(row.reason);
            model->appendRow(items);
        }
        lbl_not_counted_numbers[k]->setText(not_counted_numbers_text(page));
        // The number on the tab is that of the rows left out, whatever the search shows.
        tabs_not_counted->setTabText(
            i, QStringLiteral("%1 (%2)").arg(kpi_indicator_titles()[k]).arg(page.left_out.size()));
        tbl_not_counted[k]->resizeColumnsToContents();
    }
    // Comes last because the found counts are read from the proxies, which must hold the new rows
    // by then.
    set_search(search_);
}

void NotCountedView::set_search(const QString& text) {
    search_ = text;
    // The text is matched literally, so characters such as "*" or "." have no special meaning.
    for (auto* f : filters_) f->setFilterFixedString(text);
    show_counts();
}

void NotCountedView::show_counts() {
    // A search may be set before there are pages; it is kept in search_ and set_pages shows its
    // counts later.
    if (!pages_) return;
    for (int i = 0; i < int(INDICATOR_COUNT); ++i) {
        const std::size_t k = std::size_t(i);
        QString text = not_counted_count_text(pages_->pages[k]);
        if (!search_.isEmpty()) {
            // The proxy's row count is the number of matches, so this must run after the filter is
            // set. The page's own totals stay in front of it.
            text += search_found_suffix(search_, filters_[k]->rowCount());
        }
        lbl_not_counted_count[k]->setText(text);
    }
}

std::vector<std::size_t> NotCountedView::shown_on(int i) const {
    const QSortFilterProxyModel* f = filters_[std::size_t(i)];
    std::vector<std::size_t> shown;
    for (int r = 0; r < f->rowCount(); ++r)
        shown.push_back(std::size_t(f->mapToSource(f->index(r, 0)).row()));
    // The proxy yields rows in the order on screen; sorting puts them back in page order. A table
    // showing source rows 7, 2, 5 gives 2, 5, 7.
    std::sort(shown.begin(), shown.end());
    return shown;
}

void NotCountedView::export_page() {
    if (!pages_) return;
    const int i = tabs_not_counted->currentIndex();
    const QString name = not_counted_page_file_name(indicator_cli_name(std::size_t(i)),
                                                    pages_->hospcode, pages_->b_year());
    const std::vector<std::size_t> shown = shown_on(i);
    save_workbook_dialog(
        this, *context_.dialogs, context_.work_file(name),
        {not_counted_sheet(*pages_, i, at_, search_.isEmpty() ? nullptr : &shown, search_)});
}

void NotCountedView::export_all() {
    if (!pages_) return;
    const QString name = not_counted_file_name(pages_->hospcode, pages_->b_year());

    std::vector<WorkbookSheet> sheets;
    // The one search applies to each sheet, and a page on which it finds nothing still gets its
    // sheet.
    for (int i = 0; i < int(INDICATOR_COUNT); ++i) {
        const std::vector<std::size_t> shown = shown_on(i);
        sheets.push_back(
            not_counted_sheet(*pages_, i, at_, search_.isEmpty() ? nullptr : &shown, search_));
    }
    save_workbook_dialog(this, *context_.dialogs, context_.work_file(name), sheets);
}

}  // namespace meridan
