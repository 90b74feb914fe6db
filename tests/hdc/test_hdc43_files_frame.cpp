// The HDC panel against a real HTTPS server on loopback: selection, the run with its progress,
// log and boxes, upload failures, and a run outliving its panel.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

#include "common/tasks.h"
#include "hdc/hdc43_files_frame.h"
#include "hdc/hdc_store.h"
#include "hdc/indicators.h"
#include "hdc/kpi_chart.h"
#include "hdc/kpi_results.h"
#include "hdc_test_zip.h"
#include "server/server_client.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"
#include "support/scripted_dialogs.h"
#include "support/test_https.h"
#include "support/xlsx_readback.h"

namespace meridan {
namespace {

using meridan::test::inside;
using test::Answer;
using test::ScriptedDialogs;
using test::widget;

// Requests record their path as a std::string, so the comparisons need this converted copy; the
// server's set_answer takes the QString form.
const std::string KPI = KPI_API_URL.toStdString();
// The first day of a Thai fiscal year: October 2025 belongs to fiscal 2026, which is 2569 in the
// Buddhist era (2026 + 543). So the last of the six report years is 2569, and index 4 is 2568, the
// year of the 2025 screenings.
const QDateTime NOW(QDate(2025, 10, 1), QTime(9, 30, 15));

/// Ten entries of a small unit; `unit` varies the people so two ZIPs add up.
std::vector<test::ZipEntry> ten_entries(int unit) {
    // The digit goes into the unit code, the CIDs and the PIDs: 1 gives unit 07001 with persons 11
    // and 12, 2 gives 07002 with 21 and 22. No person of one ZIP can therefore replace one of the
    // other when both are merged.
    const std::string u = std::to_string(unit);
    // The order matters to callers: tests append to entries 0, 2 and 3 (person, specialpp,
    // diagnosis_opd) or erase one by its index, so an entry inserted here shifts what they change.
    return {
        {"PERSON.txt",
         "HOSPCODE|CID|PID|NAME|LNAME|SEX|BIRTH|NATION|TYPEAREA|DISCHARGE\n"
         "0700" +
             u + "|110000000000" + u + "|" + u +
             "1|สมชาย|ใจดี|1|19700101|099|1|9\n"
             "0700" +
             u + "|220000000000" + u + "|" + u + "2|สมศรี|ใจดี|2|19800101|099|3|9\n"},
        {"SERVICE.txt", "HOSPCODE|PID|SEQ|DATE_SERV\n0700" + u + "|" + u + "1|1|20250101\n"},
        {"SPECIALPP.txt", "HOSPCODE|PID|SEQ|DATE_SERV|PPSPECIAL\n0700" + u + "|" + u +
                              "1|1|20250101|1B0060\n"
                              "0700" +
                              u + "|" + u + "2|2|20250102|1B0046\n"},
        {"DIAGNOSIS_OPD.txt", "HOSPCODE|PID|SEQ|DIAGCODE\n0700" + u + "|" + u + "1|1|Z121\n0700" +
                                  u + "|" + u + "2|2|Z014\n"},
        {"HOME.txt", "HOSPCODE|HID|HOUSE\n0700" + u + "|" + u + "|12\n"},
        {"VILLAGE.txt", "HOSPCODE|VID\n0700" + u + "|" + u + "\n"},
        {"CHRONIC.txt", "HOSPCODE|PID|CHRONIC\n0700" + u + "|" + u + "1|E119\n"},
        {"EPI.txt", "HOSPCODE|PID|SEQ|VACCINETYPE\n0700" + u + "|" + u + "1|1|010\n"},
        {"ANC.txt", "HOSPCODE|PID|GRAVIDA\n0700" + u + "|" + u + "2|1\n"},
        {"PROVIDER.txt", "HOSPCODE|PROVIDER|NAME\n0700" + u + "|" + u + "|หมอ\n"},
    };
}

/// Records the object name of a widget each time it becomes enabled.
class EnableRecorder : public QObject {
  public:
    // The parent owns the recorder, so it goes away with the button it watches. The vector stays
    // the caller's and has to live as long as the button can still be enabled.
    EnableRecorder(QObject* parent, std::vector<QString>* out) : QObject(parent), out_(out) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        // Qt sends EnabledChange for both directions, so the new state has to be asked for. The
        // cast requires that the filter is installed on widgets only.
        if (e->type() == QEvent::EnabledChange && static_cast<QWidget*>(o)->isEnabled())
            out_->push_back(o->objectName());
        // Returning false passes the event on, so the button still reacts to its own change of
        // state.
        return false;
    }

  private:
    std::vector<QString>* out_;
};

// Fixture that drives the panel the way a user does: choose() queues a dialog answer and clicks
// browse, run() clicks process and spins the event loop until the buttons come back. Tests then
// compare widgets, recorded dialogs and received requests with a report recomputed from the same
// store file.
class HdcPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // directory.
        ASSERT_TRUE(dir.isValid());
        // The context has to be complete before the panel is built from it below: server settings,
        // dialogs, clock and folder all reach the panel through this one object.
        context.settings = https.deployment().settings();
        context.dialogs = &dialogs;
        context.clock = fixed_clock(NOW);
        context.work_dir = dir.path();
        // Short enough that the unanswered upload fails well inside the 15 s that run() waits, yet
        // longer than the 800 ms delayed answer used further down, which must still count as an
        // answer.
        context.timeouts.kpi_upload_ms = 1500;
        panel = std::make_unique<HDC43FilesFrame>(nullptr, QStringLiteral("07001"), context);
        // QProgressBar emits valueChanged only when the value differs from the one before, so
        // setting 0 on a bar already at 0 leaves no entry in the list.
        QObject::connect(widget<QProgressBar>(panel.get(), "progress"), &QProgressBar::valueChanged,
                         [this](int v) { progress_values.push_back(v); });
        // The default is an accepted upload; a test that needs another outcome replaces the answer
        // for this method and address before its run.
        https.set_answer(QStringLiteral("POST"), KPI_API_URL,
                         Answer::json(200, "{\"status\":\"success\"}"));
    }
    void TearDown() override {
        // The panel goes first, so that a task still running has no panel to report to while the
        // wait below spins the event loop.
        panel.reset();
        // Leave no worker behind for the next test.
        EXPECT_TRUE(QTest::qWaitFor([] { return running_task_count() == 0; }, 10000));
    }

    QString zip(const char* name, const std::vector<test::ZipEntry>& entries) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        test::write_zip(path, entries);
        return path;
    }
    void choose(const QStringList& files) {
        // The answer must be queued before the click, because the panel asks for files while it
        // handles the click. An empty list plays a cancelled dialog.
        dialogs.files_answers.push_back(files);
        QTest::mouseClick(widget<QPushButton>(panel.get(), "btn_browse"), Qt::LeftButton);
    }
    /// Presses process and waits for the run's final posts.
    void run() {
        // Leaves only this run's values for expect_progress(); values of an earlier run would
        // break its check that the bar never goes back.
        progress_values.clear();
        // A fatal assertion in a helper leaves only the helper, so the test body goes on after a
        // run that could not start.
        ASSERT_TRUE(widget<QPushButton>(panel.get(), "btn_process")->isEnabled());
        QTest::mouseClick(widget<QPushButton>(panel.get(), "btn_process"), Qt::LeftButton);
        // Checked straight after the click, before the event loop runs again: both buttons must
        // already be off, or a second click could start a second run.
        EXPECT_FALSE(widget<QPushButton>(panel.get(), "btn_process")->isEnabled());
        EXPECT_FALSE(widget<QPushButton>(panel.get(), "btn_browse")->isEnabled());
        // Waits for browse rather than process because browse is enabled last; waiting for process
        // could return before the final posts are through.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return widget<QPushButton>(panel.get(), "btn_browse")->isEnabled(); }, 15000));
    }
    // Opens the store file a second time and computes the report with the panel's clock, so it is
    // only meaningful once the run has finished writing. The unit code passed in does not decide
    // the report's hospcode: that follows the first person rows of the store.
    KpiReport expected_report() {
        HdcStore store(dir.filePath("local_hdc.db"));
        return calculate_indicators(
            store, QStringLiteral("07001"), [](const QString&) {}, context.clock);
    }
    QString log() const { return widget<QPlainTextEdit>(panel.get(), "txt_log")->toPlainText(); }
    /// The bar (in tenths of a percent) only went forward and stood at each of `percents`, in
    /// order, on the way; finer values within an entry may lie between them.
    void expect_progress(const std::vector<int>& percents) const {
        // Equal neighbours pass as sorted; only a step back fails.
        EXPECT_TRUE(std::is_sorted(progress_values.begin(), progress_values.end()))
            << testing::PrintToString(progress_values);
        auto at = progress_values.begin();
        for (int p : percents) {
            // Each search starts at the previous hit, which is what enforces the order: for {5,
            // 60} it finds 50 and then looks for 600 from there on. After a miss the position is
            // the end, so every later percentage is reported as missing too.
            at = std::find(at, progress_values.end(), p * 10);
            EXPECT_NE(at, progress_values.end())
                << p << " in " << testing::PrintToString(progress_values);
        }
        // back() on an empty vector is undefined, so this has to stop the helper first. The last
        // value must be the last percentage itself, with nothing after it.
        ASSERT_FALSE(progress_values.empty());
        EXPECT_EQ(progress_values.back(), percents.back() * 10);
    }

    // Declared first and so destroyed last: the store file and the ZIPs lie in it. In the same way
    // the dialogs outlive the context, which only points to them, and the context outlives the
    // panel.
    QTemporaryDir dir;
    test::TestHttpsServer https;
    ScriptedDialogs dialogs;
    AppContext context;
    std::unique_ptr<HDC43FilesFrame> panel;
    std::vector<int> progress_values;
};

TEST_F(HdcPanelTest, StartsWaitingForFiles) {
    EXPECT_EQ(panel->findChild<QLabel*>("lbl_title")->text(),
              QStringLiteral("ระบบคำนวณ 4 ตัวชี้วัดจากข้อมูล 43 แฟ้ม (HDC) (หน่วยบริการ: 07001)"));
    EXPECT_EQ(widget<QLabel>(panel.get(), "lbl_status")->text(),
              QStringLiteral("รอรับไฟล์ ZIP 43 แฟ้ม (เลือกได้หลายไฟล์พร้อมกัน)..."));
    EXPECT_EQ(widget<QLineEdit>(panel.get(), "lbl_filename")->placeholderText(),
              QStringLiteral("ยังไม่ได้เลือกไฟล์"));
    EXPECT_TRUE(widget<QLineEdit>(panel.get(), "lbl_filename")->text().isEmpty());
    EXPECT_EQ(widget<QProgressBar>(panel.get(), "progress")->value(), 0);
    EXPECT_TRUE(widget<QPushButton>(panel.get(), "btn_browse")->isEnabled());
    EXPECT_FALSE(widget<QPushButton>(panel.get(), "btn_process")->isEnabled());
    EXPECT_TRUE(widget<QPlainTextEdit>(panel.get(), "txt_log")->isReadOnly());
    EXPECT_EQ(inside(panel).db_path, dir.filePath("local_hdc.db"));
}

TEST_F(HdcPanelTest, SelectionReplacesOnlyWhenFilesAreChosen) {
    // Cancelling with nothing selected yet: the dialog is asked for once and process stays off.
    choose({});
    EXPECT_FALSE(widget<QPushButton>(panel.get(), "btn_process")->isEnabled());
    ASSERT_EQ(dialogs.of_kind("open_files").size(), 1u);
    EXPECT_EQ(dialogs.of_kind("open_files")[0].text, QStringLiteral("Zip files (*.zip)"));

    // Planted so that the empty log further down proves that a new selection clears it.
    inside(panel).log_msg(QStringLiteral("old line"));
    // These files do not exist; selecting must not open them. The line edit shows bare names,
    // while the stored list keeps the full paths, as b/b.zip shows.
    choose({"/data/a.zip", "/data/b/b.zip", "/data/c.zip"});
    EXPECT_EQ(widget<QLineEdit>(panel.get(), "lbl_filename")->text(),
              QStringLiteral("เลือกแล้ว 3 ไฟล์: a.zip, b.zip, c.zip"));
    EXPECT_EQ(inside(panel).zip_filepaths,
              (QStringList{"/data/a.zip", "/data/b/b.zip", "/data/c.zip"}));
    EXPECT_TRUE(widget<QPushButton>(panel.get(), "btn_process")->isEnabled());
    EXPECT_TRUE(log().isEmpty());

    inside(panel).log_msg(QStringLiteral("kept"));
    // A cancelled dialog after a selection changes nothing: names, paths, button and log all stay.
    choose({});
    EXPECT_EQ(widget<QLineEdit>(panel.get(), "lbl_filename")->text(),
              QStringLiteral("เลือกแล้ว 3 ไฟล์: a.zip, b.zip, c.zip"));
    EXPECT_EQ(inside(panel).zip_filepaths.size(), 3);
    EXPECT_TRUE(widget<QPushButton>(panel.get(), "btn_process")->isEnabled());
    EXPECT_EQ(log(), QStringLiteral("kept\n"));
}

TEST_F(HdcPanelTest, RunImportsComputesUploadsAndReports) {
    const QString a = zip("a.zip", ten_entries(1)), b = zip("b.zip", ten_entries(2));
    choose({a, b});
    // The recorders are installed after choose(), which itself enables process; installed earlier
    // they would record that change as well.
    std::vector<QString> enabled_order;
    for (QPushButton* btn : {widget<QPushButton>(panel.get(), "btn_process"),
                             widget<QPushButton>(panel.get(), "btn_browse")}) {
        btn->installEventFilter(new EnableRecorder(btn, &enabled_order));
    }
    run();

    // The twenty entries of both ZIPs share the stretch from 5 to 50: each stands at 5 + 45 * k /
    // 20, rounded down, for k = 0 to 19. So k = 1 gives 7.25 and 7, k = 4 gives 14, and k = 19
    // gives 47.75 and 47. The stages after the import stand at 60, 85 and 100.
    expect_progress(
        {5, 7, 9, 11, 14, 16, 18, 20, 23, 25, 27, 29, 32, 34, 36, 38, 41, 43, 45, 47, 60, 85, 100});
    EXPECT_EQ(widget<QLabel>(panel.get(), "lbl_status")->text(), QStringLiteral("เสร็จสิ้น!"));
    EXPECT_EQ(enabled_order, (std::vector<QString>{"btn_process", "btn_browse"}));

    ASSERT_EQ(https.requests().size(), 1u);
    // Taken as a copy, because the second run below adds another request and its body is compared
    // with this one.
    const auto req = https.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, KPI);
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("X-Api-Key"), context.settings.api_key.toStdString());
    EXPECT_EQ(req.header("X-App-Version"), "2.2");
    const KpiReport expected = expected_report();
    EXPECT_EQ(req.body, expected.to_json().toStdString());
    // The expected body comes from the same calculation that the panel runs, so equality alone
    // would hide an error common to both. The fixed figures from here on pin the calculation
    // itself.
    EXPECT_EQ(expected.hospcode, QStringLiteral("07001"));
    EXPECT_EQ(expected.data.back().b_year, QStringLiteral("2569"));
    EXPECT_EQ(expected.data[4].colon_cancer,
              (KpiIndicator{2, 2}));  // fiscal 2025: one FIT per unit
    EXPECT_EQ(expected.data[4].cervical_cancer_5y, (KpiIndicator{2, 2}));

    const QString text = log();
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("เริ่มการทำงาน: 09:30:15\n\n[ไฟล์ 1/2]: a.zip\n\n[ไฟล์ 2/2]: b.zip\n"
                       "\nกำลังรันเงื่อนไขประชากรและผลงาน (ประมวลผลจากข้อมูลสะสมทั้งหมด)...\n"
                       "กำลังดึงและทำความสะอาดข้อมูล (Data Cleansing)...\n")))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains(QStringLiteral("✅ ปี 2568 คำนวณเสร็จสิ้น (FIT: 2, HPV: 2, HepB: 0, HepC: 0)\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n[Server Response] {\"status\":\"success\"}\n")))
        << text.toStdString();

    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].kind, QStringLiteral("information"));
    EXPECT_EQ(dialogs.boxes()[0].title, QStringLiteral("สำเร็จ"));
    EXPECT_EQ(dialogs.boxes()[0].text, QStringLiteral("ประมวลผลและอัปเดตข้อมูล 43 แฟ้มสะสมสำเร็จแล้ว!"));

    // The same selection again: the store stays as it was and the same report goes out again.
    run();
    ASSERT_EQ(https.requests().size(), 2u);
    EXPECT_EQ(https.requests()[1].body, req.body);
    // A run appends to the log; the old text stays until files are chosen again.
    EXPECT_EQ(log().count(QStringLiteral("เริ่มการทำงาน")), 2);
}

TEST_F(HdcPanelTest, UploadFailuresEndInTheErrorBoxAndKeepTheStore) {
    struct Case {
        const char* what;
        Answer answer;
    };
    const std::vector<Case> cases = {
        {"404 with a web page", Answer::text(404, "<html>Not Found</html>")},
        {"success status, body not JSON", Answer::text(200, "OK, thanks")},
        {"no answer", Answer::silent()},
    };
    const QString a = zip("a.zip", ten_entries(1));
    // Chosen once for all cases, so each further round also shows that a failed run leaves the
    // selection usable.
    choose({a});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Forgets the dialogs of the round before, so that the count of one box refers to this
        // run.
        dialogs.calls.clear();
        https.set_answer(QStringLiteral("POST"), KPI_API_URL, c.answer);
        run();
        EXPECT_EQ(widget<QLabel>(panel.get(), "lbl_status")->text(),
                  QStringLiteral("หยุดทำงานเนื่องจากข้อผิดพลาด"));
        // A failed run puts the bar back to 0, which also lets the next run start its progress
        // from there.
        EXPECT_EQ(widget<QProgressBar>(panel.get(), "progress")->value(), 0);
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        const auto box = dialogs.boxes()[0];
        EXPECT_EQ(box.kind, QStringLiteral("error"));
        EXPECT_EQ(box.title, QStringLiteral("ข้อผิดพลาด"));
        ASSERT_TRUE(box.text.startsWith(QStringLiteral("พบปัญหา:\n"))) << box.text.toStdString();
        // The expected log line is built from the message in the box, so the test demands the same
        // text in both places without fixing its wording.
        const QString error = box.text.mid(QStringLiteral("พบปัญหา:\n").size());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(log().endsWith(QStringLiteral("\n[ERROR] %1\n").arg(error)))
            << log().toStdString();
        EXPECT_TRUE(widget<QPushButton>(panel.get(), "btn_process")->isEnabled());
        EXPECT_EQ(inside(panel).zip_filepaths, QStringList{a});
    }
    // The data stay in the store; a run of ZIPs without text entries computes from them.
    const QString empty = zip("empty.zip", {{"readme.pdf", "x"}});
    choose({empty});
    https.set_answer(QStringLiteral("POST"), KPI_API_URL, Answer::json(200, "[1,2]"));
    dialogs.calls.clear();
    run();
    // With no text entries there are no entry steps to expect between 5 and 60.
    expect_progress({5, 60, 85, 100});
    EXPECT_EQ(dialogs.boxes().at(0).kind, QStringLiteral("information"));
    EXPECT_EQ(https.requests().back().body, expected_report().to_json().toStdString());
    EXPECT_TRUE(log().endsWith(QStringLiteral("[Server Response] [1,2]\n")));

    // A bare JSON value is JSON too: the receiver has taken the report.
    for (const char* body : {"\"ok\"", "true", "null", " 7 "}) {
        SCOPED_TRACE(body);
        https.set_answer(QStringLiteral("POST"), KPI_API_URL, Answer::json(200, body));
        dialogs.calls.clear();
        run();
        EXPECT_EQ(widget<QLabel>(panel.get(), "lbl_status")->text(), QStringLiteral("เสร็จสิ้น!"));
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].kind, QStringLiteral("information"));
        EXPECT_TRUE(log().endsWith(
            QStringLiteral("[Server Response] %1\n").arg(QString::fromLatin1(body).trimmed())))
            << log().toStdString();
    }
    // Two values, or none, are not one JSON answer.
    for (const char* body : {"1,2", ""}) {
        SCOPED_TRACE(body);
        https.set_answer(QStringLiteral("POST"), KPI_API_URL, Answer::json(200, body));
        dialogs.calls.clear();
        run();
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].kind, QStringLiteral("error"));
    }
}

TEST_F(HdcPanelTest, ImportAndCalculationFailuresStopBeforeTheUpload) {
    const QString bad = dir.filePath("bad.zip");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a zip");
    // Closing flushes the bytes to disk; the panel opens the file by its path.
    f.close();
    // The two ZIPs fail at different stages: the first cannot be read at all, while this one
    // imports its service table and then fails in the calculation for want of a person table.
    const QString no_person = zip("np.zip", {{"SERVICE.txt", "PID|SEQ\n1|1\n"}});
    for (const QString& z : {bad, no_person}) {
        dialogs.calls.clear();
        choose({z});
        run();
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].kind, QStringLiteral("error"));
        EXPECT_EQ(widget<QProgressBar>(panel.get(), "progress")->value(), 0);
    }
    // The dialogs are cleared at the start of each round, so this box belongs to the ZIP without
    // persons.
    EXPECT_TRUE(dialogs.boxes()[0].text.contains(QStringLiteral("person")));
    EXPECT_TRUE(https.requests().empty());
    HdcStore store(dir.filePath("local_hdc.db"));
    // What was imported before the calculation failed is kept.
    EXPECT_TRUE(table_exists(store, "service"));
}

/// The figure of the results table at (indicator, measure, year): measure 0 target, 1 screened,
/// 2 the percentage as shown.
QString results_cell(QTableWidget* t, int indicator, int measure, int year) {
    // Each indicator takes three rows, and two label columns stand before the years: indicator 1,
    // measure 2, year 4 is row 5, column 6. A cell without an item gives a null string, which
    // equals no expected figure.
    const QTableWidgetItem* item = t->item(indicator * 3 + measure, 2 + year);
    return item ? item->text() : QString();
}

TEST_F(HdcPanelTest, ResultsTableChartAndWorkbookHoldTheReportsFigures) {
    auto* table = widget<QTableWidget>(panel.get(), "tbl_results");
    auto* chart = widget<KpiChart>(panel.get(), "chart_results");
    auto* export_btn = widget<QPushButton>(panel.get(), "btn_export_results");
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_FALSE(export_btn->isEnabled());

    // Two units' rows, the logged-in one first; a third person of this unit is screened twice.
    auto one = ten_entries(1);
    // A woman, PID 13, added to unit 07001. Her two screenings are dated March 2025 and March
    // 2024, so they fall into different fiscal years, and each has its diagnosis row under the
    // same SEQ.
    one[0].data += "07001|3300000000001|13|สมหญิง|ใจดี|2|19700505|099|1|9\n";
    one[2].data += "07001|13|7|20250303|1B0046\n07001|13|8|20240303|1B0046\n";
    one[3].data += "07001|13|7|Z014\n07001|13|8|Z014\n";
    choose({zip("a.zip", one), zip("b.zip", ten_entries(2))});
    run();
    ASSERT_EQ(dialogs.boxes().at(0).kind, QStringLiteral("information"));
    const KpiReport expected = expected_report();
    ASSERT_EQ(expected.data.size(), 6u);
    ASSERT_TRUE(inside(panel).shown_report());
    EXPECT_EQ(inside(panel).shown_report()->to_json(), expected.to_json());

    // Four indicators with three measures each make 12 rows; two label columns and six fiscal
    // years make 8 columns.
    ASSERT_EQ(table->rowCount(), 12);
    ASSERT_EQ(table->columnCount(), 8);
    for (int y = 0; y < 6; ++y) {
        const KpiYear& year = expected.data[std::size_t(y)];
        EXPECT_EQ(table->horizontalHeaderItem(2 + y)->text(),
                  QStringLiteral("ปีงบ %1").arg(year.b_year));
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << "year " << y << " indicator " << i);
            const KpiIndicator& k = kpi_indicator(year, i);
            EXPECT_EQ(results_cell(table, i, 0, y), QString::number(k.target));
            EXPECT_EQ(results_cell(table, i, 1, y), QString::number(k.screened));
            // The table rounds to one decimal and shows a dash when the target is 0, where a
            // percentage would divide by zero. The chart is compared with the unrounded value
            // instead.
            EXPECT_EQ(results_cell(table, i, 2, y),
                      k.target
                          ? QString::number(100.0 * double(k.screened) / double(k.target), 'f', 1)
                          : QStringLiteral("-"));
            EXPECT_EQ(chart->series(i)[std::size_t(y)], kpi_percent(k));
        }
        EXPECT_EQ(chart->years()[y], year.b_year);
    }
    // Fiscal 2025: the three women of both units in the cervical target, all three screened.
    EXPECT_EQ(results_cell(table, 1, 0, 4), QStringLiteral("3"));
    EXPECT_EQ(results_cell(table, 1, 1, 4), QStringLiteral("3"));
    EXPECT_EQ(results_cell(table, 1, 2, 4), QStringLiteral("100.0"));
    // 0.0 rather than a dash: there are people in the target, but none counts as screened.
    EXPECT_EQ(results_cell(table, 1, 2, 5), QStringLiteral("0.0"));
    EXPECT_EQ(results_cell(table, 2, 2, 0), QStringLiteral("0.0"));

    // Export: cancelled first, then saved; openpyxl reads the same figures.
    ASSERT_TRUE(export_btn->isEnabled());
    dialogs.calls.clear();
    // No save answer is queued, so the dialog counts as cancelled: it is asked for once and no box
    // follows.
    QTest::mouseClick(export_btn, Qt::LeftButton);
    ASSERT_EQ(dialogs.of_kind("save_file").size(), 1u);
    EXPECT_TRUE(dialogs.boxes().empty());
    const QString out = dir.filePath("ผล 07001");  // the suffix is added
    dialogs.save_answers.push_back(out);
    QTest::mouseClick(export_btn, Qt::LeftButton);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].kind, QStringLiteral("information"));
    // Index 1 is the second dialog, since the calls were last cleared before the cancelled one.
    EXPECT_TRUE(dialogs.of_kind("save_file")[1].suggested.endsWith(".xlsx"));
    const QString file = out + ".xlsx";
    test::expect_private_workbook(file);
    const test::ReadBack wb = test::read_xlsx_with_openpyxl(file);
    ASSERT_EQ(wb.sheet_names.size(), 1);
    const QJsonArray rows = wb.rows(wb.sheet_names[0]);
    EXPECT_TRUE(rows[0].toArray()[0].toString().contains(QStringLiteral("07001")));
    // Title lines precede the table in the sheet, so its heading row is found by the text of its
    // first cell instead of a fixed number.
    int heading = -1;
    for (int r = 0; r < rows.size(); ++r)
        if (rows[r].toArray()[0].toString() == QStringLiteral("ตัวชี้วัด")) heading = r;
    ASSERT_GE(heading, 0);
    // The heading and its 12 figure rows end the sheet; any row after them would fail here.
    ASSERT_EQ(rows.size(), heading + 13);
    for (int i = 0; i < 4; ++i) {
        for (int y = 0; y < 6; ++y) {
            const KpiIndicator& k = kpi_indicator(expected.data[std::size_t(y)], i);
            // Same layout as on screen, counted from the heading: indicator 2 has its target,
            // screened and percentage in rows heading + 7, + 8 and + 9.
            const QJsonArray target = rows[heading + 1 + i * 3].toArray();
            const QJsonArray screened = rows[heading + 2 + i * 3].toArray();
            const QJsonArray pct = rows[heading + 3 + i * 3].toArray();
            EXPECT_EQ(target[0].toString(), kpi_indicator_titles()[std::size_t(i)]);
            EXPECT_EQ(target[2 + y].toDouble(), double(k.target));
            EXPECT_EQ(screened[2 + y].toDouble(), double(k.screened));
            if (const auto p = kpi_percent(k)) {
                // A percentage is stored as a number in full precision; only a missing one is the
                // text dash.
                EXPECT_DOUBLE_EQ(pct[2 + y].toDouble(), *p);
            } else {
                EXPECT_EQ(pct[2 + y].toString(), QStringLiteral("-"));
            }
        }
    }
}

TEST_F(HdcPanelTest, AReportUnderAnotherUnitsCodeIsNotSent) {
    // The store's first person rows are another unit's: the report would carry that unit's code.
    choose({zip("other.zip", ten_entries(2)), zip("own.zip", ten_entries(1))});
    run();
    EXPECT_TRUE(https.requests().empty());
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].kind, QStringLiteral("error"));
    const QString text = dialogs.boxes()[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("พบปัญหา:\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"07002\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"07001\""))) << text.toStdString();
    EXPECT_EQ(widget<QLabel>(panel.get(), "lbl_status")->text(),
              QStringLiteral("หยุดทำงานเนื่องจากข้อผิดพลาด"));
    EXPECT_FALSE(progress_values.empty());
    EXPECT_EQ(std::count(progress_values.begin(), progress_values.end(), 85), 0);
    // The store and the computed report stay: the results show what was not sent.
    const KpiReport kept = expected_report();
    EXPECT_EQ(kept.hospcode, QStringLiteral("07002"));
    ASSERT_TRUE(inside(panel).shown_report());
    EXPECT_EQ(inside(panel).shown_report()->to_json(), kept.to_json());
    EXPECT_EQ(widget<QTableWidget>(panel.get(), "tbl_results")->rowCount(), 12);
}

TEST_F(HdcPanelTest, RunOutlivingItsPanelPostsNothing) {
    https.set_answer(QStringLiteral("POST"), KPI_API_URL, [] {
        Answer a = Answer::json(200, "{}");
        a.delay_ms = 800;
        return a;
    }());
    choose({zip("a.zip", ten_entries(1))});
    // Clicked directly, because run() waits for a button of the panel and this test destroys the
    // panel during the run.
    QTest::mouseClick(widget<QPushButton>(panel.get(), "btn_process"), Qt::LeftButton);
    // Makes sure that the request has reached the server, so the panel goes away between request
    // and answer. The 800 ms delay keeps that gap open.
    ASSERT_TRUE(https.wait_for_requests(1, 10000));
    panel.reset();  // logout while the upload waits for its answer
    ASSERT_TRUE(QTest::qWaitFor([] { return running_task_count() == 0; }, 10000));
    // Gives events still queued when the task ended a chance to be delivered; a box shown late
    // would otherwise escape the check.
    QTest::qWait(50);
    EXPECT_TRUE(dialogs.boxes().empty());

    // Gone before the first entry: the run still goes on to its end and uploads; nothing is shown.
    https.server().clear_requests();
    panel = std::make_unique<HDC43FilesFrame>(nullptr, QStringLiteral("07001"), context);
    auto entries = ten_entries(2);
    // 200,000 rows in the first entry keep the import busy while the panel is destroyed right
    // after the click.
    std::string big = "PID|SEQ|DIAGCODE\n";
    for (int i = 0; i < 200000; ++i) big += std::to_string(i) + "|1|Z000\n";
    entries.insert(entries.begin(), {"DIAGNOSIS_OPD.txt", big});
    // The insertion moved the small diagnosis_opd entry from index 3 to 4; removing it leaves one
    // entry for that table.
    entries.erase(entries.begin() + 4);
    // These persons belong to 07002, but the store still begins with those of 07001 from the first
    // half, so the report keeps the logged-in unit's code and is sent.
    choose({zip("b.zip", entries)});
    QTest::mouseClick(widget<QPushButton>(panel.get(), "btn_process"), Qt::LeftButton);
    panel.reset();
    ASSERT_TRUE(QTest::qWaitFor([] { return running_task_count() == 0; }, 10000));
    QTest::qWait(50);
    EXPECT_TRUE(dialogs.boxes().empty());
    ASSERT_EQ(https.requests().size(), 1u);
    EXPECT_EQ(https.requests()[0].path, KPI_API_URL.toStdString());
}

}  // namespace
}  // namespace meridan
