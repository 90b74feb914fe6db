// The claims upload against a server that takes the body and then breaks the connection, or that
// trickles its answer: through ktb-send as a process and through the Export KTB tab's send button.
// What the server received is counted, and what the user is told is read back.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "common/tasks.h"
#include "import/zip_maker.h"
#include "ktb/ktb_export_frame.h"
#include "ktb/report_fixtures.h"
#include "server/server_client.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"
#include "support/scripted_dialogs.h"
#include "support/test_cli.h"
#include "support/test_https.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// The same key scripts the answer and counts the requests, so uploads() counts exactly the route
// that answer() controls.
const std::string CLAIMS = SERVER_API_URL.toStdString();
const QString HOSPCODE = QStringLiteral("12345");
const QString PASSWORD = QStringLiteral("ktb-pw-12345");
// The 2 matches the two data rows in the zip from SetUp, and the tab's success text is expected to
// show it.
const std::string ACCEPTED = R"({"status":"success","received_records":2})";
/// An accepted answer long enough that, one byte every 400 ms, it takes far longer than the
/// deadlines below.
const std::string LONG_ACCEPTED =
    R"({"status":"success","received_records":2,"message":")" + std::string(120, 'x') + "\"}";
// LONG_ACCEPTED is 52 + 120 + 2 = 174 bytes, so a full trickle takes about 70 s against deadlines
// of 3 s and 2.5 s.
constexpr int TRICKLE_MS = 400;

/// What the user must read when the body went out and no answer came back.
const QString ANSWER_UNKNOWN = QStringLiteral("ส่งข้อมูลไปแล้ว แต่ไม่ได้รับคำตอบจากเซิร์ฟเวอร์");
// Expected where the body may have reached the server, and checked to be absent where no
// connection was made.
const QString CHECK_FIRST = QStringLiteral("กรุณาตรวจสอบกับ อบจ. ก่อนส่งซ้ำ");

// Pumps the event loop until no background task runs and returns false on timeout. The two extra
// rounds let events run that a finishing task left queued, including those posted by the first
// round, before a test reads the widgets.
bool wait_idle(int timeout_ms = 60000) {
    const bool done = QTest::qWaitFor([] { return running_task_count() == 0; }, timeout_ms);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return done;
}

// GoogleTest builds a new fixture for each test, so the server and its request count start fresh
// and tests can compare uploads() with absolute numbers.
class UploadFaultJourney : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    TestHttpsServer https;
    QString zip;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        zip = dir.filePath("claims.zip");
        // The quoted "1,250" holds a comma inside one field, and 0012 has leading zeros. The zip
        // is protected with PASSWORD, which both routes must supply.
        make_zip(zip,
                 {{"report.csv", make_csv({"หมายเลขบัตรประชาชน,กิจกรรม,จำนวนเงิน,เลขที่ขอเบิกจ่าย",
                                           "1234567890123,ฉีดวัคซีน,\"1,250\",0012",
                                           "1234567890124,ตรวจ,50,0013"})}},
                 PASSWORD);
    }
    // May be called again within a test: the resend helpers use it to replace the fault with a
    // normal answer.
    void answer(Answer a) { https.server().set_answer("POST", CLAIMS, std::move(a)); }
    std::size_t uploads() { return https.server().request_count("POST", CLAIMS); }
};

// --- ktb-send ------------------------------------------------------------------------------

class KtbSendJourney : public UploadFaultJourney {
  protected:
    QString deployment;
    void SetUp() override {
        UploadFaultJourney::SetUp();
        deployment = https.deployment().write(dir.path());
    }
    // Each call is a new process, so a resend carries nothing over in memory from the failed one.
    // The password goes through the environment, and extra options are placed before the zip path.
    CliResult send(const QStringList& extra = {}) {
        CliOptions o;
        o.env.insert("MERIDAN_ZIP_PASSWORD", PASSWORD);
        QStringList args{"--deployment", deployment, "ktb-send", "--hospcode", HOSPCODE};
        args << extra << zip;
        return run_cli(args, o);
    }
    /// The box's text: what follows the line that announces the upload and the title line.
    static QString box_text(const CliResult& r) { return r.err.section(u'\n', 2); }
    /// The server works again and the user sends once more: exactly one more upload, accepted.
    void expect_the_users_resend_lands(std::size_t uploads_after) {
        // uploads_after is the running total for the test, not an increment: after one failed
        // send, 2 means exactly one more upload.
        answer(Answer::json(200, ACCEPTED));
        const CliResult again = send();
        EXPECT_EQ(again.exit_code, 0) << again.err.toStdString();
        EXPECT_EQ(uploads(), uploads_after);
        EXPECT_EQ(again.out.trimmed(), QByteArray::fromStdString(ACCEPTED));
    }
};

TEST_F(KtbSendJourney, ResetAfterTheBodyIsSentOnceThenTheUsersResendOnceMore) {
    answer(Answer::reset());
    const CliResult lost = send();
    EXPECT_EQ(lost.exit_code, 1) << lost.err.toStdString();
    EXPECT_EQ(uploads(), 1u) << "the upload was sent again without the user";
    // Section 0 is the announcement, section 1 the title, and box_text() takes everything from
    // section 2 on.
    EXPECT_EQ(lost.err.section(u'\n', 1, 1), QStringLiteral("Timeout")) << lost.err.toStdString();
    EXPECT_TRUE(box_text(lost).startsWith(ANSWER_UNKNOWN)) << lost.err.toStdString();
    EXPECT_TRUE(box_text(lost).contains(CHECK_FIRST)) << lost.err.toStdString();
    EXPECT_TRUE(lost.out.isEmpty());

    // The province says nothing arrived; the server works again and the user sends once more.
    expect_the_users_resend_lands(2u);
    // The size check guards the indexing below. Equal bodies show that the resend carries the same
    // claims as the lost upload.
    const auto received = https.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].body, received[1].body);
}

TEST_F(KtbSendJourney, ATricklingAnswerEndsByTheDeadline) {
    answer(Answer::trickle(200, LONG_ACCEPTED, TRICKLE_MS));
    // About 7 of the 174 bytes can arrive in 3 s, so a 200 status with an unfinished body must
    // still count as no answer.
    const CliResult r = send({"--deadline", "3"});
    EXPECT_EQ(r.exit_code, 1) << r.err.toStdString();
    EXPECT_EQ(uploads(), 1u);
    EXPECT_TRUE(box_text(r).startsWith(ANSWER_UNKNOWN)) << r.err.toStdString();
    EXPECT_TRUE(box_text(r).contains(QStringLiteral("3 s"))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

TEST_F(KtbSendJourney, AnEndlessAnswerStopsAtItsBoundThenTheUsersResendOnceMore) {
    // Here the size bound has to end the read, since the answer never does. The body has already
    // gone out, so the user is still told to check before resending.
    answer(Answer::generated(200, Answer::ENDLESS, true));
    const CliResult flood = send();
    EXPECT_EQ(flood.exit_code, 1) << flood.err.toStdString();
    EXPECT_EQ(uploads(), 1u);
    EXPECT_TRUE(box_text(flood).contains(QStringLiteral("คำตอบใหญ่เกินกว่าจะอ่านได้")))
        << flood.err.toStdString();
    EXPECT_TRUE(box_text(flood).contains(CHECK_FIRST)) << flood.err.toStdString();
    EXPECT_TRUE(box_text(flood).contains(size_limit_text(UPLOAD_ANSWER_LIMIT)))
        << flood.err.toStdString();
    EXPECT_TRUE(flood.out.isEmpty());

    expect_the_users_resend_lands(2u);
}

TEST_F(KtbSendJourney, ADeadlineMustBeSecondsAboveZero) {
    // Covers zero, a negative, a non-number and an empty value. Exit code 2 sets a rejected
    // argument apart from a failed upload, which gives 1.
    for (const char* bad : {"0", "-3", "soon", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(send({"--deadline", bad}).exit_code, 2);
    }
    // Checked once after the loop, so it shows that none of the four calls got as far as
    // uploading.
    EXPECT_EQ(uploads(), 0u);
}

TEST_F(KtbSendJourney, AServerThatIsNotThereIsAnOrdinaryFailure) {
    TestDeployment away = https.deployment();
    away.server_url = QStringLiteral("https://127.0.0.1:%1").arg(closed_port());
    // Must stay alive until send() returns, because QTemporaryDir deletes its directory, and the
    // deployment written there, when destroyed.
    QTemporaryDir other;
    deployment = away.write(other.path());
    const CliResult r = send();
    EXPECT_EQ(r.exit_code, 1) << r.err.toStdString();
    EXPECT_TRUE(box_text(r).startsWith(QStringLiteral("เชื่อมต่อเซิร์ฟเวอร์ไม่ได้ ข้อมูลยังไม่ถูกส่ง")))
        << r.err.toStdString();
    // No connection means no claims left the machine, so a resend cannot duplicate them and the
    // warning would mislead.
    EXPECT_FALSE(box_text(r).contains(CHECK_FIRST));
}

// --- the Export KTB tab --------------------------------------------------------------------

class KtbTabJourney : public UploadFaultJourney {
  protected:
    ScriptedDialogs dialogs;
    AppContext context;
    std::unique_ptr<KTBExportFrame> frame;

    void SetUp() override {
        UploadFaultJourney::SetUp();
        context.settings = https.deployment().settings();
        context.dialogs = &dialogs;
        context.timeouts.claims_upload_ms = 8000;
        // Shorter than the 8000 ms above, so this limit is the one that ends the trickled answer;
        // the message shows it as "2.5 s".
        context.timeouts.claims_upload_deadline_ms = 2500;
        frame = std::make_unique<KTBExportFrame>(nullptr, HOSPCODE, context);
        frame->show();
        // The answers are queued before the click because opening the zip asks for the file and
        // its password while it runs.
        dialogs.file_answers.push_back(zip);
        dialogs.text_answers.push_back(PASSWORD);
        QTest::mouseClick(widget<QPushButton>(frame.get(), "btn_browse"), Qt::LeftButton);
        ASSERT_TRUE(wait_idle());
        ASSERT_TRUE(inside(frame).current_table);
        // Drops the calls made while loading, so later box counts cover only the upload.
        dialogs.calls.clear();
    }
    void TearDown() override {
        // The frame goes first, while the dialogs and context it was given still exist; then
        // remaining tasks are drained before those members are destroyed.
        frame.reset();
        wait_idle();
    }
    void press_send() {
        QPushButton* send = widget<QPushButton>(frame.get(), "btn_send");
        // On a resend this also proves that the failed upload left the button usable.
        ASSERT_TRUE(send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton);
        ASSERT_TRUE(wait_idle());
    }
    QString status() const { return widget<QLabel>(frame.get(), "lbl_status")->text(); }
    /// The server works again and the user presses send once more: exactly one more upload,
    /// answered by one box titled "Success", which is returned.
    DialogCall expect_the_users_resend_lands(std::size_t uploads_after) {
        // Forgets the failure box, so the count below covers only this send.
        dialogs.calls.clear();
        answer(Answer::json(200, ACCEPTED));
        press_send();
        EXPECT_EQ(uploads(), uploads_after);
        const auto boxes = dialogs.boxes();
        EXPECT_EQ(boxes.size(), 1u);
        // ASSERT macros cannot be used in a function that returns a value, so this early return
        // guards boxes[0] instead.
        if (boxes.empty()) return {};
        EXPECT_EQ(boxes[0].title, "Success");
        return boxes[0];
    }
};

TEST_F(KtbTabJourney, ResetAfterTheBodyShowsOneBoxThenTheUsersResendOnceMore) {
    answer(Answer::reset());
    press_send();
    EXPECT_EQ(uploads(), 1u) << "the upload was sent again without the user";
    auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].title, "Timeout");
    EXPECT_TRUE(boxes[0].text.startsWith(ANSWER_UNKNOWN)) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(CHECK_FIRST)) << boxes[0].text.toStdString();
    EXPECT_EQ(status(), "ล้มเหลว");
    // The button must carry its send label again after the failure, ready for the resend.
    EXPECT_EQ(widget<QPushButton>(frame.get(), "btn_send")->text(), "ยืนยันส่งข้อมูล (JSON)");

    EXPECT_EQ(expect_the_users_resend_lands(2u).text, "ส่งสำเร็จ!\nรับ: 2 รายการ");
    EXPECT_EQ(status(), "ส่งสำเร็จ");
}

TEST_F(KtbTabJourney, ATricklingAnswerEndsByTheDeadlineThenTheUsersResendOnceMore) {
    answer(Answer::trickle(200, LONG_ACCEPTED, TRICKLE_MS));
    // Reading the whole answer would take about 70 s and outlast the 60 s limit in wait_idle(), so
    // press_send() passes only if the upload is cut short.
    press_send();
    EXPECT_EQ(uploads(), 1u);
    auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Timeout");
    EXPECT_TRUE(boxes[0].text.startsWith(ANSWER_UNKNOWN)) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("2.5 s"))) << boxes[0].text.toStdString();
    EXPECT_EQ(status(), "ล้มเหลว");

    expect_the_users_resend_lands(2u);
}

}  // namespace
