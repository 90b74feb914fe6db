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
    HdcRunInput input;
    ServerClient server;
    /// When the run was started: the results line names it if the run fails before it computes.
    QDateTime started_at;

    explicit HdcPanelRun(ServerClient s) : server(std::move(s)) {}
};

namespace {

template <class Fn>
void post_to_panel(const std::shared_ptr<HdcPanelRun>& run, Fn fn) {
    post_to_ui(run->panel, [run, fn = std::move(fn)] { fn(*run->panel); });
}

}  // namespace

HDC43FilesFrame::HDC43FilesFrame(QWidget* parent, const QString& hospcode,
                                 const AppContext& context)
    : QFrame(parent), current_hospcode(hospcode), context_(context) {
    setObjectName(QStringLiteral("HDC43FilesFrame"));
    setAttribute(Qt::WA_TranslucentBackground);
    db_path = context_.work_file(QStringLiteral("local_hdc.db"));
    setup_ui();
}

// A run still going at logout goes on to its end (the store and the upload are done); only its
// posts for this panel are dropped.
HDC43FilesFrame::~HDC43FilesFrame() = default;

void HDC43FilesFrame::setup_ui() {
    ScaffoldLook look;
    look.name = QStringLiteral("hdc");
    look.title = QStringLiteral("ระบบคำนวณ 4 ตัวชี้วัดจากข้อมูล 43 แฟ้ม (HDC) (หน่วยบริการ: %1)")
                     .arg(current_hospcode);
    look.title_centred = true;
    look.margins = QMargins(10, 10, 10, 10);
    look.spacing = 10;
    look.body_spacing = 10;
    const PanelScaffold parts = build_panel_scaffold(this, look);
    QFrame* controls = parts.controls;

    auto* cl = new QHBoxLayout(controls);
    cl->setContentsMargins(10, 10, 10, 10);
    auto* label = new QLabel(QStringLiteral("ไฟล์ ZIP 43 แฟ้ม:"), controls);
    QFont bold14 = FONT_MAIN_KTB(14);
    bold14.setBold(true);
    label->setFont(bold14);
    cl->addWidget(label);
    lbl_filename = new QLineEdit(controls);
    lbl_filename->setObjectName(QStringLiteral("lbl_filename"));
    lbl_filename->setFixedWidth(400);
    lbl_filename->setReadOnly(true);
    lbl_filename->setPlaceholderText(QStringLiteral("ยังไม่ได้เลือกไฟล์"));
    cl->addWidget(lbl_filename);
    btn_browse = new QPushButton(QStringLiteral("เลือกไฟล์ ZIP..."), controls);
    btn_browse->setObjectName(QStringLiteral("btn_browse"));
    btn_browse->setFixedWidth(120);
    btn_browse->setFont(bold14);
    fit_text(btn_browse, btn_browse->text(), 120 - 26);
    btn_browse->setStyleSheet(filled_button_style(color::BROWSE_BUTTON, color::BLACK));
    cl->addWidget(btn_browse);
    cl->addStretch(1);
    btn_worklist = new QPushButton(QStringLiteral("📋 รายชื่อที่ยังไม่ได้คัดกรอง"), controls);
    btn_worklist->setObjectName(QStringLiteral("btn_worklist"));
    btn_worklist->setFont(bold14);
    btn_worklist->setFixedHeight(40);
    btn_worklist->setStyleSheet(panel_button_style(color::NEUTRAL_BUTTON));
    // In the results' line below: the controls line holds the file, its button and the run.
    btn_process = new QPushButton(QStringLiteral("▶ เริ่มประมวลผล"), controls);
    btn_process->setObjectName(QStringLiteral("btn_process"));
    btn_process->setFixedSize(160, 40);
    btn_process->setFont(bold14);
    btn_process->setStyleSheet(filled_button_style(color::GO_BUTTON, color::WHITE));
    btn_process->setEnabled(false);
    cl->addWidget(btn_process);

    auto* status_area = new QWidget(this);
    auto* sl = new QVBoxLayout(status_area);
    sl->setContentsMargins(0, 10, 0, 0);
    lbl_status =
        new QLabel(QStringLiteral("รอรับไฟล์ ZIP 43 แฟ้ม (เลือกได้หลายไฟล์พร้อมกัน)..."), status_area);
    lbl_status->setObjectName(QStringLiteral("lbl_status"));
    lbl_status->setFont(FONT_MAIN_KTB(16));
    lbl_status->setStyleSheet(text_color_style(color::MUTED_TEXT));
    lbl_status->setAlignment(Qt::AlignCenter);
    sl->addWidget(lbl_status, 0, Qt::AlignHCenter);
    progress = new QProgressBar(status_area);
    progress->setObjectName(QStringLiteral("progress"));
    // Tenths of a percent, so that a long entry moves the bar; the text still shows whole percent.
    progress->setRange(0, PROGRESS_STEPS);
    progress->setValue(0);
    progress->setFixedWidth(500);
    sl->addWidget(progress, 0, Qt::AlignHCenter);
    // The log, and beside it the chart of the last computed report; the table below them.
    auto* log_row = new QHBoxLayout;
    log_row->addStretch(1);
    txt_log = new QPlainTextEdit(status_area);
    txt_log->setObjectName(QStringLiteral("txt_log"));
    txt_log->setFixedSize(700, 250);
    txt_log->setReadOnly(true);
    txt_log->setFont(make_font(QStringLiteral("Consolas"), 14));
    txt_log->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: %1; }").arg(color::SURFACE_DEEP));
    log_row->addWidget(txt_log);
    chart_results = new KpiChart(status_area);
    chart_results->setObjectName(QStringLiteral("chart_results"));
    chart_results->setFixedHeight(250);
    log_row->addWidget(chart_results, 1);
    log_row->addStretch(1);
    sl->addLayout(log_row);

    auto* results_bar = new QHBoxLayout;
    auto* results_title =
        new QLabel(QStringLiteral("ผลการคัดกรองตามปีงบประมาณ (คำนวณจากข้อมูลสะสมทั้งหมด)"), status_area);
    results_title->setFont(bold14);
    results_title->setStyleSheet(text_color_style(color::LABEL_TEXT));
    results_bar->addWidget(results_title);
    results_bar->addStretch(1);
    btn_export_results = new QPushButton(QStringLiteral("💾 บันทึกผลเป็น Excel"), status_area);
    btn_export_results->setObjectName(QStringLiteral("btn_export_results"));
    btn_export_results->setFont(bold14);
    btn_export_results->setStyleSheet(panel_button_style(color::NEUTRAL_BUTTON));
    btn_export_results->setEnabled(false);
    results_bar->addWidget(btn_worklist);
    results_bar->addWidget(btn_export_results);
    sl->addLayout(results_bar);
    // The table, the chart and the export button keep the last computed report through later
    // runs; without this line a run that failed would leave them looking like its own.
    lbl_results_when = new QLabel(status_area);
    lbl_results_when->setObjectName(QStringLiteral("lbl_results_when"));
    lbl_results_when->setFont(FONT_MAIN_KTB(13));
    lbl_results_when->setWordWrap(true);
    lbl_results_when->hide();
    sl->addWidget(lbl_results_when);

    tbl_results = new QTableWidget(status_area);
    tbl_results->setObjectName(QStringLiteral("tbl_results"));
    tbl_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tbl_results->setSelectionMode(QAbstractItemView::NoSelection);
    tbl_results->verticalHeader()->setVisible(false);
    tbl_results->verticalHeader()->setDefaultSectionSize(22);
    tbl_results->setFont(FONT_MAIN_KTB(13));
    tbl_results->setStyleSheet(
        QStringLiteral("QTableWidget { background-color: %1; }").arg(color::SURFACE_DEEP));
    tbl_results->setMinimumHeight(200);
    sl->addWidget(tbl_results, 1);
    parts.body->addWidget(status_area, 1);

    connect(btn_browse, &QPushButton::clicked, this, &HDC43FilesFrame::select_file);
    connect(btn_process, &QPushButton::clicked, this, &HDC43FilesFrame::process_and_send);
    connect(btn_export_results, &QPushButton::clicked, this, &HDC43FilesFrame::export_results);
    connect(btn_worklist, &QPushButton::clicked, this, &HDC43FilesFrame::show_worklist);
}

void HDC43FilesFrame::select_file() {
    const QStringList chosen = context_.dialogs->open_files(
        this, QStringLiteral("เลือกไฟล์ ZIP 43 แฟ้ม"), QStringLiteral("Zip files (*.zip)"));
    if (chosen.isEmpty()) return;
    zip_filepaths = chosen;
    QStringList names;
    for (const auto& p : chosen) names << QFileInfo(p).fileName();
    lbl_filename->setText(QStringLiteral("เลือกแล้ว %1 ไฟล์: ").arg(chosen.size()) +
                          names.join(QStringLiteral(", ")));
    lbl_filename->setCursorPosition(0);  // show the count, not the end of a long list
    btn_process->setEnabled(true);
    txt_log->clear();
}

void HDC43FilesFrame::process_and_send() {
    if (zip_filepaths.isEmpty()) return;
    if (worklist_running_) return;  // the store is being read for the outreach list
    btn_process->setEnabled(false);
    btn_browse->setEnabled(false);
    btn_worklist->setEnabled(false);
    auto run = std::make_shared<HdcPanelRun>(server_client(context_));
    run->panel = this;
    run->input.zip_paths = zip_filepaths;
    run->input.db_path = db_path;
    run->input.hospcode = current_hospcode;
    run->input.clock = context_.clock;
    run->input.store_turn = store_turn(db_path);
    run->started_at = context_.clock();
    run_ = run;
    // Set by the worker once this run's report is shown; the callback comes after all its posts.
    auto computed = std::make_shared<std::atomic<bool>>(false);
    const QDateTime started_at = run->started_at;
    run_then_callback(
        TaskKind::Background, this, [run, computed] { run_processing_logic(run, *computed); },
        [this, computed, started_at](Expected<void> done) {
            finish_run(done, *computed, started_at);
        });
}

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
        computed = true;
        const QDateTime at = run->input.clock();
        post_to_panel(run, [report, at](HDC43FilesFrame& p) { p.show_results(report, at); });
    };
    // One post per visible step: the worker reports after every buffer it reads.
    int last_fine = -1;
    sinks.fine_progress = [&](double value) {
        const int step = int(value * (PROGRESS_STEPS / 100));
        if (step == last_fine) return;
        last_fine = step;
        post_to_panel(run, [step](HDC43FilesFrame& p) { p.update_fine_progress(step); });
    };
    run_hdc_chain(run->input, run->server, sinks);
}

void HDC43FilesFrame::finish_run(const Expected<void>& done, bool computed,
                                 const QDateTime& started_at) {
    const QPointer<HDC43FilesFrame> self(this);
    if (done) {
        end_of_run(true, true, started_at);
        context_.dialogs->information(this, QStringLiteral("สำเร็จ"),
                                      QStringLiteral("ประมวลผลและอัปเดตข้อมูล 43 แฟ้มสะสมสำเร็จแล้ว!"));
    } else {
        const QString error = done.error().text;
        log_msg(QStringLiteral("\n[ERROR] %1").arg(error));
        update_status(QStringLiteral("หยุดทำงานเนื่องจากข้อผิดพลาด"), 0);
        const QString note = end_of_run(false, computed, started_at);
        context_.dialogs->error(this, QStringLiteral("ข้อผิดพลาด"),
                                note.isEmpty()
                                    ? run_failure_text(error)
                                    : run_failure_text(error) + QStringLiteral("\n\n") + note);
    }
    if (!self) return;  // a logout while the box was open
    btn_process->setEnabled(true);
    btn_browse->setEnabled(true);
    btn_worklist->setEnabled(true);
    // An open outreach list follows what the run has added to the store.
    if (worklist_view_ && worklist_view_->isVisible()) show_worklist();
}

void HDC43FilesFrame::log_msg(const QString& text) {
    txt_log->setReadOnly(false);
    txt_log->moveCursor(QTextCursor::End);
    txt_log->insertPlainText(text + QLatin1Char('\n'));
    txt_log->moveCursor(QTextCursor::End);
    txt_log->setReadOnly(true);
    txt_log->verticalScrollBar()->setValue(txt_log->verticalScrollBar()->maximum());
}

void HDC43FilesFrame::update_status(const QString& text, std::optional<int> value) {
    lbl_status->setText(text);
    if (value && *value >= 0 && *value <= 100) progress->setValue(*value * (PROGRESS_STEPS / 100));
}

void HDC43FilesFrame::update_fine_progress(int step) {
    // Never backwards: a late post must not undo an entry boundary already shown.
    if (step > progress->value() && step <= PROGRESS_STEPS) progress->setValue(step);
}

namespace {

QString results_time(const QDateTime& at) {
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

QString HDC43FilesFrame::end_of_run(bool ok, bool computed, const QDateTime& started_at) {
    QString note;
    if (ok) {
        delivery_ = Delivery::Sent;
    } else if (computed) {
        // The results are this run's own, but the province has not said it has them.
        delivery_ = Delivery::Unconfirmed;
    } else if (shown_report_) {
        failed_run_at_ = started_at;
        note = QStringLiteral(
                   "ผลที่แสดงอยู่ในตาราง กราฟ และที่บันทึกเป็น Excel ได้ "
                   "เป็นผลจากการประมวลผลเมื่อ %1 ไม่ใช่ของการประมวลผลครั้งนี้")
                   .arg(results_time(computed_at_));
    }
    refresh_results_when();
    return note;
}

QString HDC43FilesFrame::results_when_text() const {
    if (!shown_report_) return {};
    QString text = QStringLiteral("ผลจากการประมวลผลเมื่อ %1").arg(results_time(computed_at_));
    if (delivery_ == Delivery::Sent) {
        text += QStringLiteral(" · ส่งถึง อบจ. แล้ว");
    } else if (delivery_ == Delivery::Unconfirmed) {
        text += QStringLiteral(" · ยังไม่ได้รับการยืนยันว่าส่งถึง อบจ.");
    }
    if (failed_run_at_.isValid()) {
        text += QStringLiteral(" · ⚠ การประมวลผลเมื่อ %1 ไม่สำเร็จ ผลนี้เป็นของครั้งก่อน")
                    .arg(results_time(failed_run_at_));
    }
    return text;
}

void HDC43FilesFrame::refresh_results_when() {
    if (!shown_report_) {
        lbl_results_when->clear();
        lbl_results_when->hide();
        btn_export_results->setToolTip(QString());
        return;
    }
    const bool doubtful = failed_run_at_.isValid() || delivery_ == Delivery::Unconfirmed;
    lbl_results_when->setText(results_when_text());
    lbl_results_when->setStyleSheet(
        text_color_style(doubtful ? color::STATUS_BUSY : color::MUTED_TEXT));
    lbl_results_when->show();
    btn_export_results->setToolTip(
        QStringLiteral("บันทึกผลจากการประมวลผลเมื่อ %1").arg(results_time(computed_at_)));
}

void HDC43FilesFrame::show_results(const KpiReport& report, const QDateTime& computed_at) {
    shown_report_ = report;
    computed_at_ = computed_at;
    delivery_ = Delivery::Pending;
    failed_run_at_ = QDateTime();
    refresh_results_when();
    chart_results->set_report(report);

    // The same layout as the exported sheet: the fiscal years across, three measures per indicator.
    const WorkbookSheet sheet = kpi_results_sheet(report, current_hospcode, computed_at);
    tbl_results->clear();
    tbl_results->setColumnCount(int(sheet.headings.size()));
    tbl_results->setHorizontalHeaderLabels(sheet.headings);
    tbl_results->setRowCount(int(sheet.rows.size()));
    for (int r = 0; r < int(sheet.rows.size()); ++r) {
        const auto& row = sheet.rows[std::size_t(r)];
        for (int c = 0; c < int(row.size()); ++c) {
            const WorkbookCell& cell = row[std::size_t(c)];
            QString text;
            if (const auto* t = std::get_if<QString>(&cell)) {
                text = *t;
            } else if (const auto* n = std::get_if<long long>(&cell)) {
                text = QString::number(*n);
            } else if (const auto* f = std::get_if<double>(&cell)) {
                text = QString::number(*f, 'f', 1);
            }
            auto* item = new QTableWidgetItem(text);
            if (c >= 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            tbl_results->setItem(r, c, item);
        }
    }
    // The indicator's name once for its three rows.
    for (int r = 0; r + 2 < int(sheet.rows.size()); r += 3) tbl_results->setSpan(r, 0, 3, 1);
    tbl_results->resizeColumnsToContents();
    btn_export_results->setEnabled(true);
}

void HDC43FilesFrame::export_results() {
    if (!shown_report_) return;
    const QString name =
        QStringLiteral("ผล4ตัวชี้วัด_%1_%2.xlsx")
            .arg(current_hospcode, computed_at_.toString(QStringLiteral("yyyyMMdd")));
    save_workbook_dialog(this, *context_.dialogs, context_.work_file(name),
                         {kpi_results_sheet(*shown_report_, current_hospcode, computed_at_)});
}

void HDC43FilesFrame::show_worklist() {
    if (worklist_running_ || !btn_browse->isEnabled()) return;  // not while a run writes the store
    if (!QFileInfo(db_path).isFile()) {
        context_.dialogs->warning(this, QStringLiteral("แจ้งเตือน"),
                                  QStringLiteral("ยังไม่มีข้อมูลในคลัง local_hdc.db\n"
                                                 "กรุณานำเข้าไฟล์ ZIP 43 แฟ้มก่อน"));
        return;
    }
    worklist_running_ = true;
    btn_worklist->setEnabled(false);
    btn_process->setEnabled(false);
    btn_browse->setEnabled(false);
    const QString path = db_path;
    const QString hospcode = current_hospcode;
    const QDateTime at = context_.clock();
    const std::shared_ptr<const DbEngine> engine = jhcis_.get();
    const std::shared_ptr<std::mutex> turn = store_turn(path);
    run_then_callback(
        TaskKind::Background, this,
        [path, hospcode, at, engine, turn] {
            // Not while a run of an earlier login still writes the store.
            std::unique_lock store_turn_held(*turn);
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
            worklist_running_ = false;
            btn_worklist->setEnabled(true);
            btn_browse->setEnabled(true);
            btn_process->setEnabled(!zip_filepaths.isEmpty());
            if (!list) {
                context_.dialogs->error(this, QStringLiteral("ข้อผิดพลาด"),
                                        run_failure_text(list.error().text));
                return;
            }
            if (!worklist_view_) worklist_view_ = new WorklistView(this, context_);
            worklist_view_->set_worklist(std::move(list).value(), at);
            worklist_view_->show();
            worklist_view_->raise();
        });
}

TabDef hdc_43_files_tab() {
    return {QStringLiteral("HDC 43 Files"), QStringLiteral("📊  ประมวลผล 43 แฟ้ม"),
            [](const TabSetup& setup) {
                auto* panel = new HDC43FilesFrame(setup.page, setup.hospcode, *setup.context);
                panel->set_jhcis(setup.link->db_engine);
                return panel;
            }};
}

}  // namespace meridan
