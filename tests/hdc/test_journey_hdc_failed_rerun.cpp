// A good HDC run, then one that fails, then a good one again, through the real main window and the
// HTTPS test server: after each, what the results table, the chart, the export button and the line
// that dates them say, and what the error box adds.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>

#include "common/tasks.h"
#include "common/theme.h"
#include "hdc/hdc43_files_frame.h"
#include "hdc/hdc_store.h"
#include "hdc/indicators.h"
#include "hdc/kpi_chart.h"
#include "hdc/kpi_results.h"
#include "hdc/unit_zip.h"
#include "server/server_client.h"
#include "shell/main_window.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"
#include "support/scripted_dialogs.h"
#include "support/test_https.h"
#include "support/xlsx_readback.h"

namespace meridan {
namespace {

using meridan::test::inside;
using test::Answer;
using test::widget;

// The three times differ from one another, so a date in the line, the box or the workbook shows
// which run it belongs to. They are whole seconds, which lets them pass through epoch milliseconds
// and back into the displayed text unchanged.
const QDateTime T1(QDate(2025, 10, 1), QTime(9, 30, 15));
const QDateTime T2(QDate(2025, 10, 1), QTime(10, 5, 0));
const QDateTime T3(QDate(2025, 10, 2), QTime(8, 0, 1));

// The kinds differ in how far the run gets. BrokenZip stops before new results exist, while
// Refused and NoAnswer fail at the upload, after the report has been computed. The test body
// branches on this difference.
enum class Failure { BrokenZip, Refused, NoAnswer };

struct FailedRun {
    const char* name;
    Failure failure;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of FailedRun. Without it a failing case would print the struct as raw bytes.
void PrintTo(const FailedRun& c, std::ostream* os) {
    *os << c.name;
}

// Drives one MainWindow through several runs on the same work directory, so the store file and the
// displayed results carry over from run to run. The server's answer and the clock are what a test
// changes between runs.
class HdcFailedRerun : public ::testing::TestWithParam<FailedRun> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        https.set_answer(QStringLiteral("GET"), SERVER_API_URL, Answer::json(200, "{}"));
        answer_kpi_with_success();
        AppContext ctx;
        ctx.settings = https.deployment().settings();
        ctx.dialogs = &dialogs;
        ctx.work_dir = dir.path();
        // The NoAnswer case ends through this limit. At 1.5 s it expires well inside the 20 s that
        // run() is ready to wait.
        ctx.timeouts.kpi_upload_ms = 1500;
        // Both background checks are put off by a day, so neither starts during the test and adds
        // requests or dialogs to those being counted.
        ctx.update_check_delay_ms = 24 * 3600 * 1000;
        ctx.db_check_delay_ms = 24 * 3600 * 1000;
        // The lambda holds its own shared_ptr copy instead of `this`, so the clock stays valid for
        // whoever keeps the context. Because the value is shared, a later set_time() is seen by a
        // window that already exists.
        auto clock_ms = now_ms;
        ctx.clock = [clock_ms] { return QDateTime::fromMSecsSinceEpoch(clock_ms->load()); };
        window = std::make_unique<MainWindow>(ctx);
        window->show();
        window->ent_hospcode->setText(QStringLiteral("10669"));
        window->validate_login();
        ASSERT_TRUE(window->hdc_frame);
        widget<QPushButton>(window->screen(), "nav_HDC_43_Files")->click();
        panel = window->hdc_frame;
    }
    // Waits for background tasks first and destroys the window second. The window works with
    // dialogs, the server and the directory, which are fixture members and are still alive at this
    // point.
    void TearDown() override {
        EXPECT_TRUE(QTest::qWaitFor([] { return running_task_count() == 0; }, 20000));
        window.reset();
    }

    // Called again before the last run to replace the failing answer that the middle run installed
    // for the same URL.
    void answer_kpi_with_success() {
        https.set_answer(QStringLiteral("POST"), KPI_API_URL,
                         Answer::json(200, R"({"status":"success"})"));
    }
    void set_time(const QDateTime& at) { now_ms->store(at.toMSecsSinceEpoch()); }
    QString zip(const char* name, const std::vector<test::ZipEntry>& entries) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        test::write_zip(path, entries);
        return path;
    }
    /// Chooses `files` and runs them; returns when the run's last post has enabled browse again.
    void run(const QStringList& files) {
        // The answer is queued before the click, because the browse button asks the scripted
        // dialogs for its files during that click.
        dialogs.files_answers.push_back(files);
        QTest::mouseClick(widget<QPushButton>(panel, "btn_browse"), Qt::LeftButton);
        // Clearing here drops the file dialog's call, so boxes() afterwards holds what this run
        // alone has shown. The counts of one box in the test rely on it.
        dialogs.calls.clear();
        QTest::mouseClick(widget<QPushButton>(panel, "btn_process"), Qt::LeftButton);
        // Processing must disable browse at once. Otherwise the wait below would be satisfied
        // immediately and the results would be read before the run had finished.
        ASSERT_FALSE(widget<QPushButton>(panel, "btn_browse")->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return widget<QPushButton>(panel, "btn_browse")->isEnabled(); }, 20000));
    }
    /// Every cell of the results table, row by row.
    QStringList table_texts() const {
        auto* t = widget<QTableWidget>(panel, "tbl_results");
        QStringList out;
        // A cell without an item becomes an empty string, so every position is kept and two
        // snapshots can be compared as plain lists.
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c)
                out << (t->item(r, c) ? t->item(r, c)->text() : QString());
        return out;
    }
    /// The chart's values, indicator after indicator.
    std::vector<std::optional<double>> chart_values() const {
        // The values stay optional, so a missing point differs from a zero when two snapshots are
        // compared.
        auto* chart = widget<KpiChart>(panel, "chart_results");
        std::vector<std::optional<double>> out;
        for (int i = 0; i < 4; ++i)
            out.insert(out.end(), chart->series(i).begin(), chart->series(i).end());
        return out;
    }
    QLabel* when_line() const { return widget<QLabel>(panel, "lbl_results_when"); }
    // Recomputes the report straight from the store file the panel uses, with the clock fixed at
    // `at`. This gives an expected value that does not pass through the panel, and it matches only
    // when the panel used the same data and the same time.
    KpiReport store_report(const QDateTime& at) {
        HdcStore store(dir.filePath("local_hdc.db"));
        return calculate_indicators(
            store, QStringLiteral("10669"), [](const QString&) {}, fixed_clock(at));
    }
    /// The title lines of the workbook the export button saves now.
    QStringList exported_title() {
        const QString out = dir.filePath("results.xlsx");
        // Removing the earlier file makes sure that what is read back comes from this click and is
        // not left over from a previous export.
        QFile::remove(out);
        dialogs.save_answers.push_back(out);
        QTest::mouseClick(widget<QPushButton>(panel, "btn_export_results"), Qt::LeftButton);
        const test::ReadBack wb = test::read_xlsx_with_openpyxl(out);
        QStringList lines;
        // Reads the first column of the first sheet and stops at the table's header cell, so the
        // indicator rows below it are not taken for title lines.
        for (const QJsonValue& row : wb.rows(wb.sheet_names.value(0))) {
            const QString first = row.toArray().at(0).toString();
            if (first == QStringLiteral("ตัวชี้วัด")) break;
            lines << first;
        }
        return lines;
    }

    QTemporaryDir dir;
    test::TestHttpsServer https;
    test::ScriptedDialogs dialogs;
    // Starts at T1, so the clock has a defined value while the window is being built. The atomic
    // lets another thread read the time while the test changes it.
    std::shared_ptr<std::atomic<qint64>> now_ms =
        std::make_shared<std::atomic<qint64>>(T1.toMSecsSinceEpoch());
    std::unique_ptr<MainWindow> window;
    // The window owns the frame. A QPointer turns null when the frame is destroyed, so it cannot
    // dangle after TearDown() resets the window.
    QPointer<HDC43FilesFrame> panel;
};

TEST_P(HdcFailedRerun, TheResultsShownSayWhichRunTheyComeFrom) {
    const FailedRun c = GetParam();
    // The first run takes own.zip alone, and later runs that compute results take both ZIPs. Their
    // numbers therefore have to differ from the first run's, which the inequality checks further
    // down depend on.
    const QString own = zip("own.zip", test::unit_entries("10669", 4));
    const QString more = zip("more.zip", test::unit_entries("10669", 3, 101));

    // A good run: its results, dated and confirmed.
    set_time(T1);
    run({own});
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    ASSERT_EQ(dialogs.boxes()[0].kind, QStringLiteral("information"));
    ASSERT_TRUE(inside(panel).shown_report());
    // The report, the table and the chart are recorded separately, because the broken ZIP case has
    // to prove that none of the three views changed.
    const QString first_report = inside(panel).shown_report()->to_json();
    const QStringList first_table = table_texts();
    const auto first_chart = chart_values();
    ASSERT_EQ(widget<QTableWidget>(panel, "tbl_results")->rowCount(), 12);
    EXPECT_TRUE(when_line()->isVisible());
    EXPECT_EQ(when_line()->text(),
              QStringLiteral("ผลจากการประมวลผลเมื่อ 2025-10-01 09:30:15 · ส่งถึง อบจ. แล้ว"));
    EXPECT_TRUE(when_line()->styleSheet().contains(color::MUTED_TEXT));

    // The failing run.
    set_time(T2);
    QStringList second{own, more};
    // The server still answers with success in this case, so the file is the only cause of the
    // failure. The other two cases keep valid ZIPs and change the server's answer instead.
    if (c.failure == Failure::BrokenZip) {
        QFile broken(dir.filePath("broken.zip"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a zip at all");
        broken.close();
        second = {broken.fileName()};
    } else if (c.failure == Failure::Refused) {
        https.set_answer(QStringLiteral("POST"), KPI_API_URL,
                         Answer::json(500, R"({"status":"error","message":"db down"})"));
    } else {
        https.set_answer(QStringLiteral("POST"), KPI_API_URL, Answer::silent());
    }
    run(second);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    const test::DialogCall box = dialogs.boxes()[0];
    EXPECT_EQ(box.kind, QStringLiteral("error"));
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("พบปัญหา:\n"))) << box.text.toStdString();
    EXPECT_EQ(widget<QLabel>(panel, "lbl_status")->text(),
              QStringLiteral("หยุดทำงานเนื่องจากข้อผิดพลาด"));
    auto* export_btn = widget<QPushButton>(panel, "btn_export_results");
    // Export stays available after each kind of failure, since there are results to save either
    // way: the first run's or this run's own.
    EXPECT_TRUE(export_btn->isEnabled());
    EXPECT_TRUE(when_line()->isVisible());
    EXPECT_TRUE(when_line()->styleSheet().contains(color::STATUS_BUSY));

    if (c.failure == Failure::BrokenZip) {
        // Nothing new was computed: the first run's results stay, and everything says so.
        EXPECT_EQ(inside(panel).shown_report()->to_json(), first_report);
        EXPECT_EQ(table_texts(), first_table);
        EXPECT_EQ(chart_values(), first_chart);
        // The line carries both times: T1 with its confirmation for the results on show, then T2
        // for the attempt that failed.
        EXPECT_EQ(
            when_line()->text(),
            QStringLiteral("ผลจากการประมวลผลเมื่อ 2025-10-01 09:30:15 · ส่งถึง อบจ. แล้ว"
                           " · ⚠ การประมวลผลเมื่อ 2025-10-01 10:05:00 ไม่สำเร็จ ผลนี้เป็นของครั้งก่อน"));
        EXPECT_TRUE(box.text.endsWith(
            QStringLiteral("\n\nผลที่แสดงอยู่ในตาราง กราฟ และที่บันทึกเป็น Excel ได้ "
                           "เป็นผลจากการประมวลผลเมื่อ 2025-10-01 09:30:15 ไม่ใช่ของการประมวลผลครั้งนี้")))
            << box.text.toStdString();
        EXPECT_TRUE(export_btn->toolTip().contains(QStringLiteral("2025-10-01 09:30:15")));
        EXPECT_TRUE(exported_title().contains(QStringLiteral("คำนวณเมื่อ 2025-10-01 09:30:15")));
    } else {
        // This run computed its own results before the upload failed: they are shown, dated with
        // this run, and not claimed as received.
        const KpiReport expected = store_report(T2);
        EXPECT_EQ(inside(panel).shown_report()->to_json(), expected.to_json());
        // Guards the comparison above: if the second run gave the same report as the first, a
        // panel that never updated would pass unnoticed.
        EXPECT_NE(expected.to_json(), first_report);
        EXPECT_NE(table_texts(), first_table);
        EXPECT_EQ(
            when_line()->text(),
            QStringLiteral("ผลจากการประมวลผลเมื่อ 2025-10-01 10:05:00 · ยังไม่ได้รับการยืนยันว่าส่งถึง อบจ."));
        // The note about older results must be absent here, because the table, chart and workbook
        // already belong to the run that failed.
        EXPECT_FALSE(box.text.contains(QStringLiteral("ผลที่แสดงอยู่"))) << box.text.toStdString();
        EXPECT_TRUE(exported_title().contains(QStringLiteral("คำนวณเมื่อ 2025-10-01 10:05:00")));
    }

    // The next run that succeeds replaces the results and clears every doubt.
    set_time(T3);
    answer_kpi_with_success();
    // Forgets the uploads of the first two runs, so the single request counted below is the one
    // made at T3.
    https.server().clear_requests();
    run({own, more});
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].kind, QStringLiteral("information"));
    EXPECT_EQ(when_line()->text(),
              QStringLiteral("ผลจากการประมวลผลเมื่อ 2025-10-02 08:00:01 · ส่งถึง อบจ. แล้ว"));
    EXPECT_TRUE(when_line()->styleSheet().contains(color::MUTED_TEXT));
    ASSERT_EQ(https.requests().size(), 1u);
    // The body sent must equal the displayed report byte for byte, so the user sees exactly what
    // the server received.
    EXPECT_EQ(https.requests()[0].body, inside(panel).shown_report()->to_json().toStdString());
    EXPECT_EQ(inside(panel).shown_report()->to_json(), store_report(T3).to_json());
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Failures, HdcFailedRerun,
                         ::testing::Values(FailedRun{"broken_zip", Failure::BrokenZip},
                                           FailedRun{"upload_refused", Failure::Refused},
                                           FailedRun{"no_answer", Failure::NoAnswer}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace meridan
