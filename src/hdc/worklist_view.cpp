/*
 * Builds the window and its tabs once, then refills them whenever set_worklist hands over a list.
 * Each person becomes a row of a page's item model, and a proxy between model and table does the
 * searching and sorting, so neither changes the model. Exports go back to the stored list: while a
 * search is typed, the first column of the proxy's rows tells which persons to save. Tabs stand in
 * indicator order with the not-counted page last, so a tab's index doubles as the index into the
 * per-page arrays.
 */
#include "hdc/worklist_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "common/common_texts.h"
#include "common/theme.h"
#include "common/window_placement.h"
#include "common/workbook_save_dialog.h"
#include "hdc/hdc_texts.h"
#include "hdc/kpi_results.h"
#include "hdc/not_counted_view.h"

namespace meridan {

// Qt::Window gives this widget a window of its own although it has a parent, which still owns it
// and deletes it. `context` is kept by reference, so it must outlive the window.
WorklistView::WorklistView(QWidget* parent, const AppContext& context)
    : QWidget(parent, Qt::Window), context_(context) {
    setObjectName(QStringLiteral("WorklistView"));
    setWindowTitle(WORKLIST_TITLE);
    resize(1000, 640);
    auto* layout = new QVBoxLayout(this);

    lbl_worklist_title = new QLabel(this);
    lbl_worklist_title->setObjectName(QStringLiteral("lbl_worklist_title"));
    lbl_worklist_title->setFont(heading_font(16));
    lbl_worklist_title->setStyleSheet(text_color_style(color::TITLE));
    layout->addWidget(lbl_worklist_title);
    lbl_worklist_note = new QLabel(this);
    lbl_worklist_note->setObjectName(QStringLiteral("lbl_worklist_note"));
    lbl_worklist_note->setWordWrap(true);
    lbl_worklist_note->setFont(panel_font(13));
    lbl_worklist_note->setStyleSheet(text_color_style(color::MUTED_TEXT));
    layout->addWidget(lbl_worklist_note);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(SEARCH_LABEL, this));
    ent_worklist_search = new QLineEdit(this);
    ent_worklist_search->setObjectName(QStringLiteral("ent_worklist_search"));
    ent_worklist_search->setPlaceholderText(WORKLIST_SEARCH_PLACEHOLDER);
    ent_worklist_search->setFixedWidth(260);
    bar->addWidget(ent_worklist_search);
    bar->addStretch(1);
    btn_export_page = new QPushButton(EXPORT_PAGE_TEXT, this);
    btn_export_page->setObjectName(QStringLiteral("btn_export_page"));
    btn_export_all = new QPushButton(export_all_pages_text(INDICATOR_COUNT), this);
    btn_export_all->setObjectName(QStringLiteral("btn_export_all"));
    // Both buttons stay disabled until set_worklist has stored a list; the export methods also
    // return early without one.
    for (QPushButton* b : {btn_export_page, btn_export_all}) {
        b->setStyleSheet(panel_button_style(color::NEUTRAL_BUTTON));
        b->setEnabled(false);
        bar->addWidget(b);
    }
    layout->addLayout(bar);

    tabs_worklist = new QTabWidget(this);
    tabs_worklist->setObjectName(QStringLiteral("tabs_worklist"));
    // Tab i must be indicator i: set_worklist renames tabs by this number and export_page reads it
    // back from currentIndex. A tab inserted before or between these would shift both.
    for (int i = 0; i < int(INDICATOR_COUNT); ++i) {
        auto* page = new QWidget(tabs_worklist);
        auto* pl = new QVBoxLayout(page);
        lbl_count[std::size_t(i)] = new QLabel(page);
        lbl_count[std::size_t(i)]->setObjectName(QStringLiteral("lbl_count_%1").arg(i));
        lbl_count[std::size_t(i)]->setFont(heading_font(14));
        pl->addWidget(lbl_count[std::size_t(i)]);
        for (auto [labels, name] :
             {std::pair{&lbl_numbers, "lbl_numbers_%1"}, std::pair{&lbl_window, "lbl_window_%1"}}) {
            auto* label = new QLabel(page);
            label->setObjectName(QString::fromLatin1(name).arg(i));
            label->setWordWrap(true);
            label->setFont(panel_font(13));
            label->setStyleSheet(text_color_style(color::MUTED_TEXT));
            pl->addWidget(label);
            (*labels)[std::size_t(i)] = label;
        }
        // Model, proxy and table all belong to the page and go with it. The proxy is what the
        // table sees, so row numbers in the table are proxy rows, not places in the list.
        auto* model = new QStandardItemModel(page);
        model->setHorizontalHeaderLabels(worklist_headings(i));
        auto* filter = new QSortFilterProxyModel(page);
        filter->setSourceModel(model);
        // Column -1 makes the filter look in every column, so a row stays when any one of its
        // cells contains the text.
        filter->setFilterKeyColumn(-1);
        filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
        auto* table = new QTableView(page);
        table->setObjectName(QStringLiteral("tbl_worklist_%1").arg(i));
        table->setModel(filter);
        table->setSortingEnabled(true);
        table->sortByColumn(0, Qt::AscendingOrder);  // in list order until a heading is clicked
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->verticalHeader()->setVisible(false);
        pl->addWidget(table, 1);
        models_[std::size_t(i)] = model;
        filters_[std::size_t(i)] = filter;
        tbl_worklist[std::size_t(i)] = table;
        tabs_worklist->addTab(page, kpi_indicator_titles()[std::size_t(i)]);
    }
    not_counted_view = new NotCountedView(tabs_worklist, context_);
    tabs_worklist->addTab(not_counted_view, NOT_COUNTED_TAB_TEXT);
    // The not-counted page takes the search text through its own connection, because apply_search
    // reaches only the indicator pages' filters.
    connect(ent_worklist_search, &QLineEdit::textChanged, not_counted_view,
            &NotCountedView::set_search);
    layout->addWidget(tabs_worklist, 1);

    auto* privacy = new QLabel(WORKLIST_PRIVACY_TEXT, this);
    privacy->setStyleSheet(text_color_style(color::WARNING));
    layout->addWidget(privacy);

    connect(ent_worklist_search, &QLineEdit::textChanged, this, &WorklistView::apply_search);
    connect(btn_export_page, &QPushButton::clicked, this, &WorklistView::export_page);
    connect(btn_export_all, &QPushButton::clicked, this, &WorklistView::export_all);
}

// May be called again with a newer list: rows, counts and tab titles are all replaced. `at` is
// kept beside the list so that a later export states when the list was made, not when it was
// saved.
void WorklistView::set_worklist(Worklist list, const QDateTime& at) {
    list_ = std::move(list);
    at_ = at;
    lbl_worklist_title->setText(worklist_heading_text(list_->b_year(), list_->hospcode));
    QStringList notes;
    if (!list_->has_home) notes << NO_HOME_FILE_NOTE;
    if (!list_->names_note.isEmpty()) notes << list_->names_note;
    lbl_worklist_note->setText(notes.join(u'\n'));
    lbl_worklist_note->setVisible(!notes.isEmpty());
    for (int i = 0; i < int(INDICATOR_COUNT); ++i) {
        const WorklistPage& page = list_->pages[std::size_t(i)];
        QStandardItemModel* model = models_[std::size_t(i)];
        // removeRows leaves the column headings in place; clear() would drop them, and they are
        // set only in the constructor.
        model->removeRows(0, model->rowCount());
        int n = 0;
        for (const auto& p : page.persons) {
            QList<QStandardItem*> items;
            // `n` is raised before use, so three persons are numbered 1, 2 and 3. shown_on later
            // takes 1 off that number to find the person again.
            for (const WorkbookCell& cell : worklist_cells(p, ++n, i)) {
                auto* item = new QStandardItem;
                if (const auto* t = std::get_if<QString>(&cell)) {
                    item->setText(*t);
                } else if (const auto* w = std::get_if<long long>(&cell)) {
                    item->setData(*w, Qt::DisplayRole);  // sorts as a number
                }
                items << item;
            }
            model->appendRow(items);
        }
        lbl_numbers[std::size_t(i)]->setText(worklist_numbers_text(page));
        lbl_window[std::size_t(i)]->setText(worklist_window_text(*list_, i));
        tabs_worklist->setTabText(i, QStringLiteral("%1 (%2)")
                                         .arg(kpi_indicator_titles()[std::size_t(i)])
                                         .arg(page.persons.size()));
        tbl_worklist[std::size_t(i)]->resizeColumnsToContents();
    }
    // One tab stands for the not-counted rows of all indicators, so its title carries their sum:
    // pages with 3, 0 and 2 rows left out give 5.
    long long left_out = 0;
    for (const auto& page : list_->not_counted.pages) left_out += qsizetype(page.left_out.size());
    not_counted_view->set_pages(list_->not_counted, at);
    tabs_worklist->setTabText(tabs_worklist->indexOf(not_counted_view),
                              not_counted_tab_text(left_out));
    // Has to follow the filling of the models: it alone writes the count labels, and with a search
    // still typed it counts the rows that the filters keep from the new list.
    apply_search();
    btn_export_page->setEnabled(true);
    btn_export_all->setEnabled(true);
}

// A spontaneous show event comes from the window system, for example when a minimised window is
// restored. Centring is skipped then, so the window stays where the user had moved it.
void WorklistView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Over the tab it was opened from, like the program's dialogs, not where the system puts it.
    if (!event->spontaneous()) centre_on_owner(this, parentWidget());
}

void WorklistView::apply_search() {
    const QString text = ent_worklist_search->text();
    // A fixed string is matched literally, so a typed "*" finds the asterisks of a masked name
    // instead of acting as a wildcard.
    for (auto* f : filters_) f->setFilterFixedString(text);
    if (!list_) return;
    // The count follows the search, so that it says what a page save will hold.
    for (int i = 0; i < int(INDICATOR_COUNT); ++i) {
        QString count = worklist_count_text(list_->pages[std::size_t(i)]);
        if (!text.isEmpty()) {
            count += search_matches_suffix(filters_[std::size_t(i)]->rowCount());
        }
        lbl_count[std::size_t(i)]->setText(count);
    }
}

// Walks the proxy's rows from top to bottom, so the result follows the order on screen. If the
// search leaves the persons numbered 3 and 7, `shown` is {2, 6}, or {6, 2} when sorted downwards.
// A first cell that is not a number reads as 0 and is skipped.
WorklistSearch WorklistView::shown_on(int i) const {
    WorklistSearch search;
    search.text = ent_worklist_search->text();
    const QSortFilterProxyModel* f = filters_[std::size_t(i)];
    for (int r = 0; r < f->rowCount(); ++r) {
        // The first column is the place in the list, from 1.
        const int at = f->index(r, 0).data(Qt::DisplayRole).toInt() - 1;
        if (at >= 0) search.shown.push_back(std::size_t(at));
    }
    return search;
}

void WorklistView::export_page() {
    if (!list_) return;
    // Must come before currentIndex is used: the not-counted tab's index is INDICATOR_COUNT, one
    // past the end of the page arrays.
    if (tabs_worklist->currentWidget() == not_counted_view) return not_counted_view->export_page();
    const int i = tabs_worklist->currentIndex();
    const QString name = worklist_page_file_name(worklist_indicator_names()[std::size_t(i)],
                                                 list_->hospcode, list_->b_year());
    // Without a search the whole page is saved from the stored list, and the table's sorting is
    // not passed on. A single space already counts as a search, since the text is not trimmed.
    if (ent_worklist_search->text().isEmpty()) {
        save_workbook_dialog(this, *context_.dialogs, context_.work_file(name),
                             {worklist_sheet(*list_, i, at_)});
        return;
    }
    const WorklistSearch search = shown_on(i);
    save_workbook_dialog(this, *context_.dialogs, context_.work_file(name),
                         {worklist_sheet(*list_, i, at_, &search)});
}

// Takes every person of each indicator whatever the search shows. With the not-counted tab in
// front, that page's own export runs instead.
void WorklistView::export_all() {
    if (!list_) return;
    if (tabs_worklist->currentWidget() == not_counted_view) return not_counted_view->export_all();
    const QString name = worklist_file_name(list_->hospcode, list_->b_year());

    std::vector<WorkbookSheet> sheets;
    for (int i = 0; i < int(INDICATOR_COUNT); ++i) sheets.push_back(worklist_sheet(*list_, i, at_));
    save_workbook_dialog(this, *context_.dialogs, context_.work_file(name), sheets);
}

}  // namespace meridan
