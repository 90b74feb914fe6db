/*
 * Lets the user choose ZIP files, runs the HDC chain over them on a worker and shows its log,
 * progress and results, with an outreach list read from the same store. process_and_send copies
 * what the worker needs into an HdcPanelRun, run_processing_logic posts its news back to the UI
 * thread, and finish_run closes the run there. A run and an outreach read exclude each other
 * through the buttons and worklist_running_, and take the store by a shared mutex. The shown
 * report, its time, its delivery state and the time of a later failed run together decide what the
 * results line says.
 */
#include "hdc/hdc43_files_frame.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <atomic>

#include "common/common_texts.h"
#include "common/dialogs.h"
#include "common/panel_scaffold.h"
#include "common/post.h"
#include "common/tasks.h"
#include "common/theme.h"
#include "common/user_error.h"
#include "common/workbook_save_dialog.h"
#include "hdc/hdc_run.h"
#include "hdc/kpi_chart.h"
#include "hdc/kpi_results.h"
#include "hdc/worklist.h"
#include "hdc/worklist_view.h"
#include "jhcis/jhcis_link.h"
#include "jhcis/person_names.h"

namespace meridan {

/// What one run shares between the panel and its worker. The panel guard is taken on the UI thread
/// when the run starts; a post after logout finds it empty and is dropped.
struct HdcPanelRun {
    QPointer<HDC43FilesFrame> panel;
    // Filled in before the worker starts, so that the worker reads this copy and not the panel's
    // own members.
    HdcRunInput input;
    ServerClient server;
    /// When the run was started: the results line names it if the run fails before it computes.
    QDateTime started_at;

    explicit HdcPanelRun(ServerClient s) : server(std::move(s)) {}
};

namespace {

// The posted call holds the run, so the run lives until the call is done or dropped. `fn` executes
// later on the UI thread: it must capture values, not references to the worker's locals, and reach
// the panel only through its argument.
template <class Fn>
void post_to_panel(const std::shared_ptr<HdcPanelRun>& run, Fn fn) {
    post_to_ui(run->panel, [run, fn = std::move(fn)] { fn(*run->panel); });
}

}  // namespace

HDC43FilesFrame::HDC43FilesFrame(QWidget* parent, const QString& hospcode,
                                 const AppContext& context)
    : QFrame(parent), hospcode_(hospcode), context_(context) {
    setObjectName(QStringLiteral("HDC43FilesFrame"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Runs write this store and show_worklist reads it; store_turn is also asked for by this path,
    // so both get their mutex from the same key.
    db_path_ = context_.work_file(QStringLiteral("local_hdc.db"));
    setup_ui();
}

// A run still going at logout goes on to its end (the store and the upload are done); only its
// posts for this panel are dropped.
HDC43FilesFrame::~HDC43FilesFrame() = default;

void HDC43FilesFrame::setup_ui() {
    ScaffoldLook look;
    look.name = QStringLiteral("hdc");
    look.title = hdc_panel_title_text(INDICATOR_COUNT, hospcode_);
    look.title_centred = true;
    look.margins = QMargins(10, 10, 10, 10);
    look.spacing = 10;
    look.body_spacing = 10;
    const PanelScaffold parts = build_panel_scaffold(this, look);
    QFrame* controls = parts.controls;

    auto* cl = new QHBoxLayout(controls);
    cl->setContentsMargins(10, 10, 10, 10);
    auto* label = new QLabel(ZIP_FILES_LABEL, controls);
    QFont bold14 = panel_font(14);
    bold14.setBold(true);
    label->setFont(bold14);
    cl->addWidget(label);
    files_edit_ = new QLineEdit(controls);
    files_edit_->setObjectName(QStringLiteral("lbl_filename"));
    files_edit_->setFixedWidth(400);
    files_edit_->setReadOnly(true);
    files_edit_->setPlaceholderText(NO_FILES_CHOSEN_TEXT);
    cl->addWidget(files_edit_);
    browse_button_ = new QPushButton(BROWSE_ZIP_TEXT, controls);
    browse_button_->setObjectName(QStringLiteral("btn_browse"));
    browse_button_->setFixedWidth(120);
    browse_button_->setFont(bold14);
    fit_text(browse_button_, browse_button_->text(), 120 - 26);
    browse_button_->setStyleSheet(filled_button_style(color::BROWSE_BUTTON, color::BLACK));
    cl->addWidget(browse_button_);
    cl->addStretch(1);
    worklist_button_ = new QPushButton(WORKLIST_BUTTON_TEXT, controls);
    worklist_button_->setObjectName(QStringLiteral("btn_worklist"));
    worklist_button_->setFont(bold14);
    worklist_button_->setFixedHeight(40);
    worklist_button_->setStyleSheet(panel_button_style(color::NEUTRAL_BUTTON));
    // In the results' line below: the controls line holds the file, its button and the run.
    process_button_ = new QPushButton(PROCESS_BUTTON_TEXT, controls);
    process_button_->setObjectName(QStringLiteral("btn_process"));
    process_button_->setFixedSize(160, 40);
    process_button_->setFont(bold14);
    process_button_->setStyleSheet(filled_button_style(color::GO_BUTTON, color::WHITE));
    // Stays off until select_file has at least one path.
    process_button_->setEnabled(false);
    cl->addWidget(process_button_);

    auto* status_area = new QWidget(this);
    auto* sl = new QVBoxLayout(status_area);
    sl->setContentsMargins(0, 10, 0, 0);
    status_label_ = new QLabel(WAITING_FOR_ZIPS_TEXT, status_area);
    status_label_->setObjectName(QStringLiteral("lbl_status"));
    status_label_->setFont(panel_font(16));
    status_label_->setStyleSheet(text_color_style(color::MUTED_TEXT));
    status_label_->setAlignment(Qt::AlignCenter);
    sl->addWidget(status_label_, 0, Qt::AlignHCenter);
    progress_bar_ = new QProgressBar(status_area);
    progress_bar_->setObjectName(QStringLiteral("progress"));
    // Tenths of a percent, so that a long entry moves the bar; the text still shows whole percent.
    progress_bar_->setRange(0, PROGRESS_STEPS);
    progress_bar_->setValue(0);
    progress_bar_->setFixedWidth(500);
    sl->addWidget(progress_bar_, 0, Qt::AlignHCenter);
    // The log, and beside it the chart of the last computed report; the table below them.
    auto* log_row = new QHBoxLayout;
    log_row->addStretch(1);
    log_view_ = new QPlainTextEdit(status_area);
    log_view_->setObjectName(QStringLiteral("txt_log"));
    log_view_->setFixedSize(700, 250);
    log_view_->setReadOnly(true);
    log_view_->setFont(make_font(QStringLiteral("Consolas"), 14));
    log_view_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: %1; }").arg(color::SURFACE_DEEP));
    log_row->addWidget(log_view_);
    results_chart_ = new KpiChart(status_area);
    results_chart_->setObjectName(QStringLiteral("chart_results"));
    results_chart_->setFixedHeight(250);
    log_row->addWidget(results_chart_, 1);
    log_row->addStretch(1);
    sl->addLayout(log_row);

    auto* results_bar = new QHBoxLayout;
    auto* results_title = new QLabel(RESULTS_BY_YEAR_TEXT, status_area);
    results_title->setFont(bold14);
    results_title->setStyleSheet(text_color_style(color::LABEL_TEXT));
    results_bar->addWidget(results_title);
    results_bar->addStretch(1);
    export_button_ = new QPushButton(EXPORT_RESULTS_TEXT, status_area);
    export_button_->setObjectName(QStringLiteral("btn_export_results"));
    export_button_->setFont(bold14);
    export_button_->setStyleSheet(panel_button_style(color::NEUTRAL_BUTTON));
    export_button_->setEnabled(false);
    // This button was created as a child of the controls frame. Adding the row to the status
    // area's layout below moves it over to that widget.
    results_bar->addWidget(worklist_button_);
    results_bar->addWidget(export_button_);
    sl->addLayout(results_bar);
    // The table, the chart and the export button keep the last computed report through later
    // runs; without this line a run that failed would leave them looking like its own.
    results_when_label_ = new QLabel(status_area);
    results_when_label_->setObjectName(QStringLiteral("lbl_results_when"));
    results_when_label_->setFont(panel_font(13));
    results_when_label_->setWordWrap(true);
    // refresh_results_when shows it once there is a report to speak of.
    results_when_label_->hide();
    sl->addWidget(results_when_label_);

    results_table_ = new QTableWidget(status_area);
    results_table_->setObjectName(QStringLiteral("tbl_results"));
    results_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_table_->setSelectionMode(QAbstractItemView::NoSelection);
    results_table_->verticalHeader()->setVisible(false);
    results_table_->verticalHeader()->setDefaultSectionSize(22);
    results_table_->setFont(panel_font(13));
    results_table_->setStyleSheet(
        QStringLiteral("QTableWidget { background-color: %1; }").arg(color::SURFACE_DEEP));
    results_table_->setMinimumHeight(200);
    sl->addWidget(results_table_, 1);
    parts.body->addWidget(status_area, 1);

    connect(browse_button_, &QPushButton::clicked, this, &HDC43FilesFrame::select_file);
    connect(process_button_, &QPushButton::clicked, this, &HDC43FilesFrame::process_and_send);
    connect(export_button_, &QPushButton::clicked, this, &HDC43FilesFrame::export_results);
    connect(worklist_button_, &QPushButton::clicked, this, &HDC43FilesFrame::show_worklist);
}

void HDC43FilesFrame::select_file() {
    const QStringList chosen =
        context_.dialogs->open_files(this, CHOOSE_ZIPS_TITLE, HDC_ZIP_FILTER);
    // An empty answer leaves the earlier choice and its log as they were.
    if (chosen.isEmpty()) return;
    // A new choice replaces the earlier one and does not add to it.
    zip_filepaths_ = chosen;
    QStringList names;
    for (const auto& p : chosen) names << QFileInfo(p).fileName();
    files_edit_->setText(chosen_files_text(chosen.size()) + names.join(QStringLiteral(", ")));
    files_edit_->setCursorPosition(0);  // show the count, not the end of a long list
    // Browse is disabled during a run and during an outreach read, so this cannot switch the
    // button back on in the middle of either.
    process_button_->setEnabled(true);
    log_view_->clear();
}

void HDC43FilesFrame::process_and_send() {
    if (zip_filepaths_.isEmpty()) return;
    if (worklist_running_) return;  // the store is being read for the outreach list
    // All three stay off until finish_run. show_worklist also takes a disabled browse_button_ as
    // the sign of a run, so this button must not be enabled any earlier.
    process_button_->setEnabled(false);
    browse_button_->setEnabled(false);
    worklist_button_->setEnabled(false);
    auto run = std::make_shared<HdcPanelRun>(server_client(context_));
    run->panel = this;
    // From here on the worker has its own copy of everything, and nothing it uses changes with the
    // panel.
    run->input.zip_paths = zip_filepaths_;
    run->input.db_path = db_path_;
    run->input.hospcode = hospcode_;
    run->input.clock = context_.clock;
    // The mutex for this path, which show_worklist locks too, so that a run and a read of one
    // store can wait for each other even when they belong to different panels.
    run->input.store_turn = store_turn(db_path_);
    run->started_at = context_.clock();
    run_ = run;
    // Set by the worker once this run's report is shown; the callback comes after all its posts.
    auto computed = std::make_shared<std::atomic<bool>>(false);
    const QDateTime started_at = run->started_at;
    // The worker's lambda leaves out `this` on purpose: the panel may be destroyed while the run
    // goes on. Only the callback, which is back on the UI thread, uses the panel.
    run_then_callback(
        TaskKind::Background, this, [run, computed] { run_processing_logic(run, *computed); },
        [this, computed, started_at](Expected<void> done) {
            finish_run(done, *computed, started_at);
        });
}

// Runs on the worker thread, so it touches no widget: each sink copies its values into a post. The
// sinks refer to locals of this function, so they must not be called after run_hdc_chain has
// returned.
void HDC43FilesFrame::run_processing_logic(const std::shared_ptr<HdcPanelRun>& run,
                                           std::atomic<bool>& computed) {
    HdcRunSinks sinks;
    sinks.status = [&](const QString& text, std::optional<int> value) {
        post_to_panel(run, [text, value](HDC43FilesFrame& p) { p.update_status(text, value); });
    };
    sinks.log = [&](const QString& line) {
        post_to_panel(run, [line](HDC43FilesFrame& p) { p.log_msg(line); });
    };
    // Shown as soon as it is computed: also when the upload is then refused or fails.
    sinks.report = [&](const KpiReport& report) {
        // Lets finish_run tell a run that failed after its results were computed from one that
        // failed before. It is set ahead of the post, so it holds even if the panel is gone.
        computed = true;
        // Taken here and not in the post, so that the time is that of the computation, however
        // late the UI thread shows it.
        const QDateTime at = run->input.clock();
        post_to_panel(run, [report, at](HDC43FilesFrame& p) { p.show_results(report, at); });
    };
    // One post per visible step: the worker reports after every buffer it reads.
    int last_fine = -1;
    // With a thousand steps, 43.27 gives 432; a following 43.29 gives 432 again and posts nothing.
    // last_fine starts at -1 so that step 0 is posted too.
    sinks.fine_progress = [&](double value) {
        const int step = int(value * (PROGRESS_STEPS / 100));
        if (step == last_fine) return;
        last_fine = step;
        post_to_panel(run, [step](HDC43FilesFrame& p) { p.update_fine_progress(step); });
    };
    run_hdc_chain(run->input, run->server, sinks);
}

// Runs on the UI thread after the run's last post. The results line is brought up to date before
// the message box opens, so the two agree while the box is on screen, and the buttons come back
// only after it is closed.
void HDC43FilesFrame::finish_run(const Expected<void>& done, bool computed,
                                 const QDateTime& started_at) {
    // Taken before the box opens, because the box handles events while it waits and the panel can
    // be deleted during that time.
    const QPointer<HDC43FilesFrame> self(this);
    if (done) {
        end_of_run(true, true, started_at);
        context_.dialogs->information(this, SUCCESS_TITLE, RUN_SUCCEEDED_TEXT);
    } else {
        const QString error = done.error().text;
        log_msg(QStringLiteral("\n[ERROR] %1").arg(error));
        // The bar has to be reset through update_status, since update_fine_progress only moves it
        // forwards.
        update_status(RUN_STOPPED_TEXT, 0);
        // The note is filled only if this run computed nothing while an earlier report is still on
        // screen; the box then says whose results those are.
        const QString note = end_of_run(false, computed, started_at);
        context_.dialogs->error(this, ERROR_TITLE_TH,
                                note.isEmpty()
                                    ? run_failure_text(error)
                                    : run_failure_text(error) + QStringLiteral("\n\n") + note);
    }
    if (!self) return;  // a logout while the box was open
    // Needs no look at zip_filepaths_: the run could not have started without files, and a choice
    // is never replaced by an empty one.
    process_button_->setEnabled(true);
    browse_button_->setEnabled(true);
    worklist_button_->setEnabled(true);
    // An open outreach list follows what the run has added to the store.
    if (worklist_view_ && worklist_view_->isVisible()) show_worklist();
}

// insertPlainText writes at the cursor, which the user may have set anywhere in the text, so the
// cursor goes to the end first. The scroll bar is then moved down to keep the newest line in view.
void HDC43FilesFrame::log_msg(const QString& text) {
    log_view_->setReadOnly(false);
    log_view_->moveCursor(QTextCursor::End);
    log_view_->insertPlainText(text + QLatin1Char('\n'));
    log_view_->moveCursor(QTextCursor::End);
    log_view_->setReadOnly(true);
    log_view_->verticalScrollBar()->setValue(log_view_->verticalScrollBar()->maximum());
}

// Without a value only the text changes, and a value outside 0 to 100 leaves the bar alone. 37
// percent sets the bar to 370 of 1,000 steps. Unlike the fine progress, this may move the bar
// back.
void HDC43FilesFrame::update_status(const QString& text, std::optional<int> value) {
    status_label_->setText(text);
    if (value && *value >= 0 && *value <= 100)
        progress_bar_->setValue(*value * (PROGRESS_STEPS / 100));
}

void HDC43FilesFrame::update_fine_progress(int step) {
    // Never backwards: a late post must not undo an entry boundary already shown.
    if (step > progress_bar_->value() && step <= PROGRESS_STEPS) progress_bar_->setValue(step);
}

namespace {

// One format for the results line, the tooltip and the failure note, so that the same moment reads
// the same in each.
QString results_time(const QDateTime& at) {
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

// Records how the run ended. Success marks the report as sent, whatever `computed` says. A failure
// after computing marks it as unconfirmed. A failure before that leaves delivery_ alone, because
// it still describes the earlier report, and notes only the failed run. With no report on screen
// there is nothing to record, and the note stays empty.
QString HDC43FilesFrame::end_of_run(bool ok, bool computed, const QDateTime& started_at) {
    QString note;
    if (ok) {
        delivery_ = Delivery::Sent;
    } else if (computed) {
        // The results are this run's own, but the province has not said it has them.
        delivery_ = Delivery::Unconfirmed;
    } else if (shown_report_) {
        // The start time names this run, as it has no time of computation.
        failed_run_at_ = started_at;
        note = earlier_results_note(results_time(computed_at_));
    }
    refresh_results_when();
    return note;
}

// The two suffixes are independent. If a report of 10:00 was sent and a run started at 11:00 then
// failed early, the line gives 10:00 with the sent suffix, followed by the failed run of 11:00. A
// report still pending gets no delivery suffix.
QString HDC43FilesFrame::results_when_text() const {
    if (!shown_report_) return {};
    QString text = results_from_text(results_time(computed_at_));
    if (delivery_ == Delivery::Sent) {
        text += SENT_SUFFIX;
    } else if (delivery_ == Delivery::Unconfirmed) {
        text += UNCONFIRMED_SUFFIX;
    }
    if (failed_run_at_.isValid()) {
        text += failed_run_suffix(results_time(failed_run_at_));
    }
    return text;
}

void HDC43FilesFrame::refresh_results_when() {
    if (!shown_report_) {
        results_when_label_->clear();
        results_when_label_->hide();
        export_button_->setToolTip(QString());
        return;
    }
    // A pending report does not count as doubtful: its run is still going, and end_of_run settles
    // the state.
    const bool doubtful = failed_run_at_.isValid() || delivery_ == Delivery::Unconfirmed;
    results_when_label_->setText(results_when_text());
    results_when_label_->setStyleSheet(
        text_color_style(doubtful ? color::STATUS_BUSY : color::MUTED_TEXT));
    results_when_label_->show();
    export_button_->setToolTip(export_results_tip(results_time(computed_at_)));
}

// Makes this report the current one for the line, the chart, the table and the export. It arrives
// while the run is still going, before the outcome of the upload is known, hence Pending.
void HDC43FilesFrame::show_results(const KpiReport& report, const QDateTime& computed_at) {
    shown_report_ = report;
    computed_at_ = computed_at;
    delivery_ = Delivery::Pending;
    // The new results replace those the earlier failure was noted against, so its mention has to
    // go.
    failed_run_at_ = QDateTime();
    refresh_results_when();
    results_chart_->set_report(report);

    // The same layout as the exported sheet: the fiscal years across, three measures per indicator.
    const WorkbookSheet sheet = kpi_results_sheet(report, hospcode_, computed_at);
    // clear() removes the headings along with the cells, so both are filled again from the new
    // sheet.
    results_table_->clear();
    results_table_->setColumnCount(int(sheet.headings.size()));
    results_table_->setHorizontalHeaderLabels(sheet.headings);
    results_table_->setRowCount(int(sheet.rows.size()));
    for (int r = 0; r < int(sheet.rows.size()); ++r) {
        const auto& row = sheet.rows[std::size_t(r)];
        for (int c = 0; c < int(row.size()); ++c) {
            const WorkbookCell& cell = row[std::size_t(c)];
            // Stays empty for a cell that holds none of the three types below.
            QString text;
            if (const auto* t = std::get_if<QString>(&cell)) {
                text = *t;
            } else if (const auto* n = std::get_if<long long>(&cell)) {
                text = QString::number(*n);
            } else if (const auto* f = std::get_if<double>(&cell)) {
                // One decimal place: 45.678 is shown as 45.7.
                text = QString::number(*f, 'f', 1);
            }
            auto* item = new QTableWidgetItem(text);
            // The labels of a row stand in the first two columns; the figures after them are
            // aligned on the right so that they can be compared down a column.
            if (c >= 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            results_table_->setItem(r, c, item);
        }
    }
    // The indicator's name once for its three rows.
    const int measures = int(KPI_MEASURE_COUNT);
    // Only whole groups are merged. With three measures, six rows give spans at rows 0 and 3.
    for (int r = 0; r + measures <= int(sheet.rows.size()); r += measures)
        results_table_->setSpan(r, 0, measures, 1);
    // Done last, because the widths depend on the items just set.
    results_table_->resizeColumnsToContents();
    export_button_->setEnabled(true);
}

// Builds the sheet again from the kept report and its time, so the file matches the table even if
// other ZIPs have been chosen or a later run has failed since. The file name carries the day of
// the computation, not of the export.
void HDC43FilesFrame::export_results() {
    if (!shown_report_) return;
    const QString name = results_file_name(INDICATOR_COUNT, hospcode_,
                                           computed_at_.toString(QStringLiteral("yyyyMMdd")));
    save_workbook_dialog(this, *context_.dialogs, context_.work_file(name),
                         {kpi_results_sheet(*shown_report_, hospcode_, computed_at_)});
}

// Builds the outreach list on a worker and shows it from the callback. It is called by the button
// and also by finish_run, which uses it to refresh a list that is already open.
void HDC43FilesFrame::show_worklist() {
    if (worklist_running_ || !browse_button_->isEnabled())
        return;  // not while a run writes the store
    // Checked before any button is disabled, so this return has nothing to restore.
    if (!QFileInfo(db_path_).isFile()) {
        context_.dialogs->warning(this, WARNING_TITLE, EMPTY_STORE_TEXT);
        return;
    }
    worklist_running_ = true;
    worklist_button_->setEnabled(false);
    process_button_->setEnabled(false);
    browse_button_->setEnabled(false);
    // Copies for the worker, which must not reach into a panel that may be gone by then.
    const QString path = db_path_;
    const QString hospcode = hospcode_;
    // One moment serves both the fiscal year of the list and the time handed to the view, so they
    // cannot disagree around midnight.
    const QDateTime at = context_.clock();
    // Holding the shared pointer keeps the engine alive until the names are fetched, even if the
    // link drops it meanwhile. It is null without a connection.
    const std::shared_ptr<const DbEngine> engine = jhcis_.get();
    const std::shared_ptr<std::mutex> turn = store_turn(path);
    run_then_callback(
        TaskKind::Background, this,
        [path, hospcode, at, engine, turn] {
            // Not while a run of an earlier login still writes the store.
            std::unique_lock store_turn_held(*turn);
            // Opened only once the turn is held, and closed before the turn is given up, so the
            // next holder does not find it open. The names are fetched after that, so a slow JHCIS
            // query does not keep a run waiting for the store.
            HdcStore store(path);
            Worklist list = build_worklist(store, hospcode, fiscal_year_of(at.date()));
            store.close();
            store_turn_held.unlock();
            // The full names only when JHCIS is connected; nothing of the list leaves the unit.
            if (engine)
                apply_jhcis_names(
                    list, fetch_person_names(engine.get(), hospcode, worklist_unit_pids(list)));
            return list;
        },
        [this, at](Expected<Worklist> list) {
            // The panel is freed before the result is looked at, so a failed read does not leave
            // it locked.
            worklist_running_ = false;
            worklist_button_->setEnabled(true);
            browse_button_->setEnabled(true);
            // The list can be opened with no ZIP chosen, so this button comes back only if there
            // are files to process.
            process_button_->setEnabled(!zip_filepaths_.isEmpty());
            if (!list) {
                context_.dialogs->error(this, ERROR_TITLE_TH, run_failure_text(list.error().text));
                return;
            }
            // Created on first use and then kept: later calls fill the same view, and finish_run
            // can ask whether it is visible.
            if (!worklist_view_) worklist_view_ = new WorklistView(this, context_);
            worklist_view_->set_worklist(std::move(list).value(), at);
            worklist_view_->show();
            worklist_view_->raise();
        });
}

// Describes the tab; the panel is made only when the returned function is called, as a child of
// the given page. The JHCIS link is handed over after construction, which is early enough because
// the panel first reads it in show_worklist.
TabDef hdc_43_files_tab() {
    return {QStringLiteral("HDC 43 Files"), HDC_TAB_TEXT, [](const TabSetup& setup) {
                auto* panel = new HDC43FilesFrame(setup.page, setup.hospcode, *setup.context);
                panel->set_jhcis(setup.link->db_engine);
                return panel;
            }};
}

}  // namespace meridan
