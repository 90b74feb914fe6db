// The KPI upload against a server that takes the report and then breaks the connection, or that
// trickles its answer: through hdc-run as a process and through the HDC tab's process button.
// What the server received is counted, and what the user is told is read back.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "common/tasks.h"
#include "hdc/hdc43_files_frame.h"
#include "hdc_test_zip.h"
#include "server/server_client.h"
#include "support/find_widget.h"
#include "support/scripted_dialogs.h"
#include "support/test_cli.h"
#include "support/test_https.h"

namespace meridan {
namespace {

using test::Answer;
using test::CliResult;
using test::ScriptedDialogs;
using test::widget;

const std::string KPI = KPI_API_URL.toStdString();
const QString HOSPCODE = QStringLiteral("10669");
const std::string ACCEPTED = R"({"status":"success"})";
// Valid JSON that reports success, 28 + 120 + 2 = 150 bytes long. Read to its end it would count
// as accepted, so the trickle tests show that a partly received success is still reported as
// unknown.
const std::string LONG_ACCEPTED = R"({"status":"success","note":")" + std::string(120, 'x') + "\"}";
// Much shorter than the 3 s and 2.5 s limits used below. Data keeps arriving between them, so the
// limit has to cover the whole exchange and not just a silence.
constexpr int TRICKLE_MS = 400;

// Compared with startsWith, because the box goes on with details such as the time limit that was
// reached.
const QString ANSWER_UNKNOWN = QStringLiteral("พบปัญหา:\nส่งข้อมูล KPI ไปแล้ว แต่ไม่ได้รับคำตอบจากเซิร์ฟเวอร์");
// Asks the user to check with the receiving office before sending again: the report may have
// arrived even though no answer came back.
const QString CHECK_FIRST = QStringLiteral("กรุณาตรวจสอบกับ อบจ. ก่อนประมวลผลและส่งซ้ำ");

class KpiUploadFaultJourney : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    test::TestHttpsServer https;
    QString zip;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        zip = dir.filePath("a.zip");
        // One person with one service and one diagnosis is enough for a report to be computed and
        // sent, which is all the upload tests need.
        test::write_zip(zip,
                        {{"PERSON.txt",
                          "HOSPCODE|PID|CID|BIRTH|SEX|TYPEAREA|DISCHARGE|NATION\n"
                          "10669|1|1100000000001|19700101|2|1|9|099\n"},
                         {"SPECIALPP.txt", "PID|SEQ|PPSPECIAL|DATE_SERV\n1|1|1B0060|20250101\n"},
                         {"DIAGNOSIS_OPD.txt", "PID|SEQ|DIAGCODE\n1|1|Z121\n"}});
    }
    // Replaces the answer for the KPI address, so a test can switch from a fault to success
    // between two runs.
    void answer(Answer a) { https.server().set_answer("POST", KPI, std::move(a)); }
    // Counts from the start of the test and is not reset between runs, hence the expected 1 after
    // the fault and 2 after the rerun.
    std::size_t uploads() { return https.server().request_count("POST", KPI); }
};

// --- hdc-run -------------------------------------------------------------------------------

class HdcRunJourney : public KpiUploadFaultJourney {
  protected:
    QString deployment;
    QString store;
    void SetUp() override {
        // The base must run first, because the deployment file and the store path both lie in the
        // directory it checks.
        KpiUploadFaultJourney::SetUp();
        deployment = https.deployment().write(dir.path());
        store = dir.filePath("local_hdc.db");
    }
    CliResult run(const QStringList& extra = {}) {
        // --deployment precedes the command name, while the command's own options and then the ZIP
        // follow it. Every call names the same store, so a rerun imports into the file the failed
        // run left behind.
        QStringList args{"--deployment", deployment,   "hdc-run", "--store",
                         store,          "--hospcode", HOSPCODE};
        args << extra << zip;
        return test::run_cli(args);
    }
    /// The error box's text: the last two lines of standard error.
    static QString box_text(const CliResult& r) { return r.err.section(u'\n', -3, -2); }
};

TEST_F(HdcRunJourney, ResetAfterTheReportIsSentOnceThenTheUsersRerunOnceMore) {
    // The server has already counted the POST when it drops the connection, so the client cannot
    // tell whether the report was taken. Repeating it automatically could deliver it twice.
    answer(Answer::reset());
    const CliResult lost = run();
    EXPECT_EQ(lost.exit_code, 1) << lost.err.toStdString();
    EXPECT_EQ(uploads(), 1u) << "the report was sent again without the user";
    EXPECT_TRUE(box_text(lost).startsWith(ANSWER_UNKNOWN)) << lost.err.toStdString();
    EXPECT_TRUE(box_text(lost).contains(CHECK_FIRST)) << lost.err.toStdString();
    EXPECT_TRUE(lost.out.isEmpty());

    answer(Answer::json(200, ACCEPTED));
    const CliResult again = run();
    EXPECT_EQ(again.exit_code, 0) << again.err.toStdString();
    EXPECT_EQ(uploads(), 2u);
    const auto received = https.requests();
    ASSERT_EQ(received.size(), 2u);
    // Importing the same ZIP into the same store again must leave the numbers unchanged. Equal
    // bodies show that the rerun neither doubled any rows nor put anything specific to one run
    // into the report.
    EXPECT_EQ(received[0].body, received[1].body);
}

TEST_F(HdcRunJourney, AnEndlessAnswerStopsAtItsBoundThenTheUsersRerunOnceMore) {
    // The status is 200 but the body has no end, so reading stops at UPLOAD_ANSWER_LIMIT. The
    // message names that limit and differs from the no-answer text, yet it still tells the user to
    // check first.
    answer(Answer::generated(200, Answer::ENDLESS, true));
    const CliResult flood = run();
    EXPECT_EQ(flood.exit_code, 1) << flood.err.toStdString();
    EXPECT_EQ(uploads(), 1u);
    EXPECT_TRUE(box_text(flood).contains(QStringLiteral("ใหญ่เกินกว่าจะอ่านได้")))
        << flood.err.toStdString();
    EXPECT_TRUE(box_text(flood).contains(CHECK_FIRST)) << flood.err.toStdString();
    EXPECT_TRUE(box_text(flood).contains(size_limit_text(UPLOAD_ANSWER_LIMIT)))
        << flood.err.toStdString();

    answer(Answer::json(200, ACCEPTED));
    const CliResult again = run();
    EXPECT_EQ(again.exit_code, 0) << again.err.toStdString();
    EXPECT_EQ(uploads(), 2u);
}

TEST_F(HdcRunJourney, ATricklingAnswerEndsByTheDeadline) {
    answer(Answer::trickle(200, LONG_ACCEPTED, TRICKLE_MS));
    // The limit given here has to come back in the message as "3 s", which proves that the option
    // reached the upload.
    const CliResult r = run({"--deadline", "3"});
    EXPECT_EQ(r.exit_code, 1) << r.err.toStdString();
    EXPECT_EQ(uploads(), 1u);
    EXPECT_TRUE(box_text(r).startsWith(ANSWER_UNKNOWN)) << r.err.toStdString();
    EXPECT_TRUE(box_text(r).contains(QStringLiteral("3 s"))) << r.err.toStdString();
}

// --- the HDC tab ---------------------------------------------------------------------------

class HdcTabJourney : public KpiUploadFaultJourney {
  protected:
    // Declared before the panel, because the context hands the panel a pointer to it and members
    // are destroyed in reverse order.
    ScriptedDialogs dialogs;
    AppContext context;
    std::unique_ptr<HDC43FilesFrame> panel;

    void SetUp() override {
        KpiUploadFaultJourney::SetUp();
        context.settings = https.deployment().settings();
        context.dialogs = &dialogs;
        context.work_dir = dir.path();
        // Appears to the user as "2.5 s", which the trickle test looks for in the box.
        context.timeouts.kpi_upload_ms = 2500;
        // Without a parent widget, the unique_ptr is the frame's sole owner.
        panel = std::make_unique<HDC43FilesFrame>(nullptr, HOSPCODE, context);
        panel->show();
        dialogs.files_answers.push_back({zip});
        QTest::mouseClick(widget<QPushButton>(panel.get(), "btn_browse"), Qt::LeftButton);
        dialogs.calls.clear();
    }
    void TearDown() override {
        // The panel goes first, so tasks still running have to end without it. The wait then keeps
        // the dialogs and the server alive until they have.
        panel.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return running_task_count() == 0; }, 30000));
    }
    /// Presses process and waits for the run's final posts.
    void press_process() {
        dialogs.calls.clear();
        QPushButton* process = widget<QPushButton>(panel.get(), "btn_process");
        // A click on a disabled button does nothing, so this check stops the test here instead of
        // letting it read the state of an earlier run.
        ASSERT_TRUE(process->isEnabled());
        QTest::mouseClick(process, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return widget<QPushButton>(panel.get(), "btn_browse")->isEnabled(); }, 60000));
    }
    QString status() const { return widget<QLabel>(panel.get(), "lbl_status")->text(); }
};

TEST_F(HdcTabJourney, ResetAfterTheReportShowsOneBoxThenTheUsersRerunOnceMore) {
    answer(Answer::reset());
    press_process();
    EXPECT_EQ(uploads(), 1u) << "the report was sent again without the user";
    auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].title, "ข้อผิดพลาด");
    EXPECT_TRUE(boxes[0].text.startsWith(ANSWER_UNKNOWN)) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(CHECK_FIRST)) << boxes[0].text.toStdString();
    EXPECT_EQ(status(), "หยุดทำงานเนื่องจากข้อผิดพลาด");

    answer(Answer::json(200, ACCEPTED));
    // The ZIP chosen in SetUp() is still selected, so the rerun needs no new file dialog.
    press_process();
    EXPECT_EQ(uploads(), 2u);
    boxes = dialogs.boxes();
    // press_process() clears the recorded calls, so this one box belongs to the rerun and the
    // earlier error box is not counted.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "สำเร็จ");
    EXPECT_EQ(status(), "เสร็จสิ้น!");
}

TEST_F(HdcTabJourney, ATricklingAnswerEndsByTheDeadline) {
    answer(Answer::trickle(200, LONG_ACCEPTED, TRICKLE_MS));
    press_process();
    EXPECT_EQ(uploads(), 1u);
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "ข้อผิดพลาด");
    EXPECT_TRUE(boxes[0].text.startsWith(ANSWER_UNKNOWN)) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("2.5 s"))) << boxes[0].text.toStdString();
}

}  // namespace
}  // namespace meridan
