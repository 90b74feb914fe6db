// The Export KTB panel driven as a user would: intake through scripted dialogs, the load on its
// worker, paging, and uploads to the HTTPS test server.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "common/tasks.h"
#include "import/zip_maker.h"
#include "ktb/claim_table.h"
#include "ktb/ktb_export_frame.h"
#include "ktb/report_fixtures.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"
#include "support/scripted_dialogs.h"
#include "support/test_https.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Drives the panel through its own methods and reads the result from its widgets and, by way of
// inside(), from its internal state. A file enters through browse_zip(), which takes queued dialog
// answers, or directly through accept_file(). A worker then loads it, and the table reaches the
// panel through the event loop, so tests call wait_idle() before looking at results. Uploads
// follow the same pattern, with the HTTPS server giving a prepared answer and recording the
// request. Several tests deliberately act before wait_idle(), to check the state between a start
// and its outcome.
const QString HOSPCODE = QStringLiteral("12345");
// Ends in HOSPCODE, which the intake needs to accept the file for this unit.
const QString PASSWORD = QStringLiteral("claims12345");
const std::string CLAIMS = SERVER_API_URL.toStdString();

// Builds a title line and `rows` lines whose values follow from the row number, so a test can tell
// which row it sees. Row 0 is 1100000000000,act0,"1,000.50",0070 and row 119 has act119 and
// "1,119.50". The amount repeats after 1000 rows, since it uses i % 1000 padded to three digits;
// the ID and activity do not.
QStringList report_lines(int rows) {
    QStringList lines{"หมายเลขบัตรประชาชน,กิจกรรม,จำนวนเงิน,เลขที่ขอเบิกจ่าย"};
    for (int i = 0; i < rows; ++i)
        lines << QStringLiteral("%1,act%2,\"1,%3.50\",007%2")
                     .arg(1100000000000LL + i)
                     .arg(i)
                     .arg(i % 1000, 3, 10, QLatin1Char('0'));
    return lines;
}

// Runs the event loop until no task is counted as running, or gives false on timeout. The count
// can reach 0 while a task's result still waits in the event queue, so two more rounds deliver it
// along with what the first round may queue. The default limit has to stay above the 4000 ms
// upload timeout, which one case waits out.
bool wait_idle(int timeout_ms = 15000) {
    const bool done = QTest::qWaitFor([] { return running_task_count() == 0; }, timeout_ms);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return done;
}

// Holds one panel with its server, temporary directory and scripted dialogs. The context points at
// `dialogs`, so `frame` is declared last and would be destroyed first even without TearDown().
// Tests queue dialog answers before they call the panel, because browse_zip() asks for them as it
// runs.
class KtbFrameTest : public ::testing::Test {
  protected:
    TestHttpsServer https;
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    AppContext context;
    std::unique_ptr<KTBExportFrame> frame;

    void SetUp() override {
        context.settings = https.deployment().settings();
        context.dialogs = &dialogs;
        // Long enough for a TLS handshake on a loaded machine; the silent server case waits it out.
        context.timeouts.claims_upload_ms = 4000;
        frame = std::make_unique<KTBExportFrame>(nullptr, HOSPCODE, context);
    }
    // The panel goes first and the tasks are waited for afterwards, so that workers still running
    // end while the server and the dialogs exist.
    void TearDown() override {
        frame.reset();
        wait_idle();
    }

    // The entry name matters as much as the bytes: report.csv and report.xls are taken as reports,
    // while notes.txt gives an archive without one.
    QString zip_of(const QString& name, const QByteArray& report,
                   const QString& entry = "report.csv") {
        const QString path = dir.filePath(name);
        make_zip(path, {{entry, report}}, PASSWORD);
        return path;
    }
    /// Picks `path` through the intake, typing the right password, and waits for the load.
    void pick(const QString& path) {
        dialogs.file_answers.push_back(path);
        dialogs.text_answers.push_back(PASSWORD);
        inside(frame).browse_zip();
        // A failed ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(wait_idle());
    }
    void answer(Answer a) { https.server().set_answer("POST", CLAIMS, std::move(a)); }
    // Returns once the upload has finished and its box has been shown. Without a loaded table no
    // upload starts, and the wait ends at once.
    void send_and_wait() {
        inside(frame).send_to_server();
        ASSERT_TRUE(wait_idle());
    }
    // Counts the rows of the page on display, not those of the table.
    int shown_rows() const { return widget<QTreeWidget>(frame.get(), "tree")->topLevelItemCount(); }
};

}  // namespace

TEST_F(KtbFrameTest, FirstState) {
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_title")->text(),
              "ระบบส่งออกข้อมูลเคลม KTB เพื่อนำเข้าผลงาน Dashboard อบจ.เมริดาน (หน่วยบริการ: 12345)");
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_status")->text(), "สถานะ: รอไฟล์");
    EXPECT_EQ(inside(frame).status_color(), "gray");
    // Before the first load both numbers are 0; a loaded table without rows shows 1 / 0 instead.
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_page")->text(), "หน้า 0 / 0");
    EXPECT_FALSE(widget<QPushButton>(frame.get(), "btn_send")->isEnabled());
    EXPECT_EQ(widget<QPushButton>(frame.get(), "btn_send")->text(), "ยืนยันส่งข้อมูล (JSON)");
    EXPECT_EQ(inside(frame).send_color(), "gray");
    EXPECT_FALSE(widget<QPushButton>(frame.get(), "btn_prev")->isEnabled());
    EXPECT_FALSE(widget<QPushButton>(frame.get(), "btn_next")->isEnabled());
    EXPECT_TRUE(widget<QLineEdit>(frame.get(), "ent_path")->isReadOnly());
    EXPECT_EQ(inside(frame).api_url, https.base_url() + SERVER_API_URL);
    // A send without a table does nothing.
    inside(frame).send_to_server();
    EXPECT_FALSE(inside(frame).is_sending);
}

// 120 rows in pages of 50 give three pages of 50, 50 and 20 rows. The checks before wait_idle()
// see the panel between acceptance and load, since no events are processed in that stretch.
TEST_F(KtbFrameTest, AcceptanceThenPagesOf50) {
    const QString path = zip_of("claims.zip", make_csv(report_lines(120)));
    dialogs.file_answers.push_back(path);
    dialogs.text_answers.push_back(PASSWORD);
    inside(frame).browse_zip();
    // The acceptance shows before the table arrives.
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_status")->text(), "กำลังประมวลผล...");
    EXPECT_EQ(inside(frame).status_color(), "#fbbf24");
    // The button opens on acceptance, before there is a table. That does no harm because a send
    // without a table returns without doing anything.
    EXPECT_TRUE(widget<QPushButton>(frame.get(), "btn_send")->isEnabled());
    EXPECT_EQ(inside(frame).send_color(), "#22c55e");
    // The field shows the bare file name, while zip_path keeps the full path.
    EXPECT_EQ(widget<QLineEdit>(frame.get(), "ent_path")->text(), "claims.zip");
    EXPECT_EQ(inside(frame).zip_path, path);
    ASSERT_TRUE(wait_idle());

    ASSERT_TRUE(inside(frame).current_table);
    // The key is the unit code from the end of the password "claims12345", not the password
    // itself.
    EXPECT_EQ(inside(frame).current_auth_key, HOSPCODE);
    EXPECT_EQ(inside(frame).total_pages, 3);
    EXPECT_EQ(shown_rows(), 50);
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_page")->text(), "หน้า 1/3");
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_status")->text(), "พร้อมส่ง (120 รายการ)");
    EXPECT_EQ(inside(frame).status_color(), "#4ade80");
    EXPECT_FALSE(widget<QPushButton>(frame.get(), "btn_prev")->isEnabled());
    EXPECT_TRUE(widget<QPushButton>(frame.get(), "btn_next")->isEnabled());
    const QTreeWidgetItem* head = widget<QTreeWidget>(frame.get(), "tree")->headerItem();
    // Still four columns, as in the report: the citizen ID column is dropped and cid_hash is added
    // at the end, so the activity moves to position 0.
    ASSERT_EQ(head->columnCount(), 4);
    EXPECT_EQ(head->text(0), "กิจกรรม");
    EXPECT_EQ(head->text(3), "cid_hash");
    EXPECT_EQ(widget<QTreeWidget>(frame.get(), "tree")->columnWidth(1), 120);
    const QTreeWidgetItem* first = widget<QTreeWidget>(frame.get(), "tree")->topLevelItem(0);
    // "1,000.50" has been read as a number and is shown without the comma or the final zero, while
    // 0070 beside it stayed text.
    EXPECT_EQ(first->text(1), "1000.5");
    EXPECT_EQ(first->text(2), "0070");
    EXPECT_EQ(first->text(3).size(), 64);

    inside(frame).next_page();
    inside(frame).next_page();
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_page")->text(), "หน้า 3/3");
    EXPECT_EQ(shown_rows(), 20);
    // Page 3 starts at row 2 * 50 = 100, counted from 0.
    EXPECT_EQ(widget<QTreeWidget>(frame.get(), "tree")->topLevelItem(0)->text(0), "act100");
    EXPECT_FALSE(widget<QPushButton>(frame.get(), "btn_next")->isEnabled());
    EXPECT_TRUE(widget<QPushButton>(frame.get(), "btn_prev")->isEnabled());
    // A step past the last page changes nothing; current_page stays at 3.
    inside(frame).next_page();
    EXPECT_EQ(inside(frame).current_page, 3);
    inside(frame).prev_page();
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_page")->text(), "หน้า 2/3");
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(KtbFrameTest, OnePageAndNoRows) {
    // Exactly 50 rows must give one page and not a second, empty one.
    pick(zip_of("fifty.zip", make_csv(report_lines(50))));
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_page")->text(), "หน้า 1/1");
    EXPECT_FALSE(widget<QPushButton>(frame.get(), "btn_prev")->isEnabled());
    EXPECT_FALSE(widget<QPushButton>(frame.get(), "btn_next")->isEnabled());

    // Neither a line of empty cells nor a blank line counts as a row, so this report loads with
    // titles and no data.
    pick(zip_of("empty.zip", make_csv({"หมายเลขบัตรประชาชน,จำนวนเงิน", ",", ""})));
    ASSERT_TRUE(inside(frame).current_table);
    EXPECT_EQ(inside(frame).total_pages, 0);
    // The current page starts at 1 even when there are no pages, hence 1 / 0 with both buttons
    // off.
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_page")->text(), "หน้า 1/0");
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_status")->text(), "พร้อมส่ง (0 รายการ)");
    EXPECT_FALSE(widget<QPushButton>(frame.get(), "btn_prev")->isEnabled());
    EXPECT_FALSE(widget<QPushButton>(frame.get(), "btn_next")->isEnabled());

    // A report without rows can still be sent. Its body carries an empty array, not a missing or
    // null "data".
    answer(Answer::json(200, R"({"status":"success","received_records":0})"));
    send_and_wait();
    const auto received = https.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body, R"({"hospcode":"12345","auth_key":"12345","data":[]})");
}

TEST_F(KtbFrameTest, CutTextsShowWholeInTheirTooltips) {
    pick(zip_of("claims.zip", make_csv(report_lines(3))));
    const QTreeWidget* tree = widget<QTreeWidget>(frame.get(), "tree");
    // Measured with the tree's own font, so the comparison with the column width holds whatever
    // font the machine uses.
    const QFontMetrics metrics(tree->font());
    const int hash = 3;
    ASSERT_EQ(tree->headerItem()->text(hash), "cid_hash");
    // A digest does not fit its 120 pixels; the tooltip holds it whole.
    EXPECT_GT(metrics.horizontalAdvance(tree->topLevelItem(0)->text(hash)),
              tree->columnWidth(hash));
    EXPECT_EQ(tree->textElideMode(), Qt::ElideRight);
    for (int r = 0; r < tree->topLevelItemCount(); ++r) {
        for (int c = 0; c < tree->columnCount(); ++c) {
            const QTreeWidgetItem* item = tree->topLevelItem(r);
            EXPECT_EQ(item->toolTip(c), item->text(c)) << r << "," << c;
        }
    }
    for (int c = 0; c < tree->columnCount(); ++c)
        EXPECT_EQ(tree->headerItem()->toolTip(c), tree->headerItem()->text(c)) << c;
}

TEST_F(KtbFrameTest, AcceptedUploadSendsEveryRowFromAnyPage) {
    pick(zip_of("claims.zip", make_csv(report_lines(120))));
    // Moves to page 2 first, so that an upload built from the visible rows would fail the checks
    // for 120 rows and for act0.
    inside(frame).next_page();
    answer(Answer::json(200, R"({"status":"success","received_records":120})"));
    QStringList logged;
    // A message handler is a plain function pointer, so the lambda can't capture. It reaches
    // `logged` through this static pointer, which must be set before the handler is installed.
    static QStringList* sink = nullptr;
    sink = &logged;
    auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { sink->append(m); });
    inside(frame).send_to_server();
    // The button and is_sending change inside send_to_server() itself, before any event is
    // processed. That is what makes a second click harmless.
    EXPECT_FALSE(widget<QPushButton>(frame.get(), "btn_send")->isEnabled());
    EXPECT_EQ(widget<QPushButton>(frame.get(), "btn_send")->text(), "กำลังส่งข้อมูล...");
    EXPECT_TRUE(inside(frame).is_sending);
    inside(frame).send_to_server();  // ignored while one runs
    ASSERT_TRUE(wait_idle());
    qInstallMessageHandler(previous);

    // One request for two calls shows that the second send was dropped and not queued.
    ASSERT_EQ(https.requests().size(), 1u);
    const auto received = https.requests();
    const auto& req = received[0];
    EXPECT_EQ(req.header("X-Api-Key").value_or(""), context.settings.api_key.toStdString());
    EXPECT_EQ(req.header("Content-Type").value_or(""), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
    // keys() comes back sorted, so this proves which keys exist but not their order. The first 39
    // bytes, up to the comma after auth_key, are compared as raw text for that.
    EXPECT_EQ(body.keys(), QStringList({"auth_key", "data", "hospcode"}));
    EXPECT_EQ(QByteArray::fromStdString(req.body).left(39),
              QByteArray(R"({"hospcode":"12345","auth_key":"12345",)"));
    const QJsonArray data = body.value("data").toArray();
    ASSERT_EQ(data.size(), 120);
    EXPECT_EQ(data[0].toObject().value("กิจกรรม").toString(), "act0");
    // The last row's "1,119.50" arrives as the number 1119.5.
    EXPECT_EQ(data[119].toObject().value("จำนวนเงิน").toDouble(), 1119.5);
    // No citizen ID leaves the panel.
    EXPECT_FALSE(QByteArray::fromStdString(req.body).contains("1100000000000"));
    // The upload carries the API key in a header, and no message logged meanwhile may repeat it.
    for (const QString& m : logged)
        EXPECT_FALSE(m.contains(context.settings.api_key)) << m.toStdString();

    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].kind, "information");
    EXPECT_EQ(dialogs.boxes()[0].title, "Success");
    EXPECT_EQ(dialogs.boxes()[0].text, "ส่งสำเร็จ!\nรับ: 120 รายการ");
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_status")->text(), "ส่งสำเร็จ");
    EXPECT_EQ(widget<QPushButton>(frame.get(), "btn_send")->text(), "ส่งเรียบร้อย");
    EXPECT_FALSE(widget<QPushButton>(frame.get(), "btn_send")->isEnabled());
    EXPECT_FALSE(inside(frame).is_sending);

    // Paging shows the count again; the button stays sent until a file is accepted again.
    inside(frame).next_page();
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_status")->text(), "พร้อมส่ง (120 รายการ)");
    EXPECT_EQ(widget<QPushButton>(frame.get(), "btn_send")->text(), "ส่งเรียบร้อย");
    // Accepting the same file again is enough to make the panel ready for another upload; it need
    // not be a different one.
    pick(*inside(frame).zip_path);
    send_and_wait();
    EXPECT_EQ(https.requests().size(), 2u);
}

TEST_F(KtbFrameTest, UploadOutcomes) {
    // Texts are UTF-8 literals. box_text is matched as a prefix because a failure may add its own
    // technical text after it, while the status and button texts must match in full.
    struct Case {
        const char* name;
        Answer answer;
        const char* box_kind;
        const char* box_title;
        const char* box_text;  // a prefix
        const char* status;
        const char* status_color;
        const char* button;
        bool button_enabled;
    };
    // For a 4xx answer the JSON body decides: 422 with "success" counts as sent, and 400 with
    // "error" as rejected. For 503 the status decides, even though the body says "success". The
    // first case also gives received_records as the string "7", which must read like a number.
    // Outcomes other than success leave the button enabled for another try.
    const std::vector<Case> cases = {
        {"4xx saying success", Answer::json(422, R"({"status":"success","received_records":"7"})"),
         "information", "Success", "ส่งสำเร็จ!\nรับ: 7 รายการ", "ส่งสำเร็จ", "#4ade80", "ส่งเรียบร้อย",
         false},
        {"rejected", Answer::json(400, R"({"status":"error","message":"รหัสไม่ถูกต้อง"})"), "warning",
         "Rejected", "รหัสไม่ถูกต้อง", "ถูกปฏิเสธ", "#f87171", "ยืนยันส่งข้อมูล (JSON)", true},
        {"html 404", Answer::text(404, "<html><body>Not Found</body></html>"), "error", "Timeout",
         "คำตอบของเซิร์ฟเวอร์อ่านไม่ได้ ส่งข้อมูลไม่สำเร็จ (สถานะ 404)\n\nanswer is not JSON", "ล้มเหลว", "red",
         "ยืนยันส่งข้อมูล (JSON)", true},
        // A page in place of the receiver's answer, with a status of success: the server's side
        // is unknown.
        {"html 200", Answer::text(200, "<html>maintenance</html>"), "error", "Timeout",
         "เซิร์ฟเวอร์ตอบกลับ แต่อ่านคำตอบไม่ได้ จึงไม่ทราบว่า อบจ. ได้รับข้อมูลไว้หรือไม่\n"
         "กรุณาตรวจสอบกับ อบจ. ก่อนส่งซ้ำ\n\nanswer is not JSON",
         "ล้มเหลว", "red", "ยืนยันส่งข้อมูล (JSON)", true},
        {"503", Answer::json(503, R"({"status":"success"})"), "error", "Timeout",
         "เซิร์ฟเวอร์ขัดข้อง ส่งข้อมูลไม่สำเร็จ (สถานะ 503)\n\nHTTP status 503", "ล้มเหลว", "red",
         "ยืนยันส่งข้อมูล (JSON)", true},
        // The body went out and nothing came back: the server may have it.
        {"no answer", Answer::silent(), "error", "Timeout", "ส่งข้อมูลไปแล้ว แต่ไม่ได้รับคำตอบจากเซิร์ฟเวอร์",
         "ล้มเหลว", "red", "ยืนยันส่งข้อมูล (JSON)", true},
    };
    const QString path = zip_of("claims.zip", make_csv(report_lines(3)));
    for (const Case& c : cases) {
        // Loads the file anew for each case, because a successful upload leaves the button
        // disabled until the next acceptance.
        pick(path);
        // Removes the calls recorded by the intake and by earlier cases, so that the single box
        // counted below belongs to this upload.
        dialogs.calls.clear();
        answer(c.answer);
        send_and_wait();
        const auto boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].kind, c.box_kind) << c.name;
        EXPECT_EQ(boxes[0].title, c.box_title) << c.name;
        EXPECT_TRUE(boxes[0].text.startsWith(QString::fromUtf8(c.box_text)))
            << c.name << ": " << boxes[0].text.toStdString();
        EXPECT_FALSE(boxes[0].text.isEmpty()) << c.name;
        EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_status")->text(), c.status) << c.name;
        EXPECT_EQ(inside(frame).status_color(), c.status_color) << c.name;
        EXPECT_EQ(widget<QPushButton>(frame.get(), "btn_send")->text(), c.button) << c.name;
        EXPECT_EQ(widget<QPushButton>(frame.get(), "btn_send")->isEnabled(), c.button_enabled)
            << c.name;
        EXPECT_FALSE(inside(frame).is_sending) << c.name;
    }
}

// A file can pass the intake and still fail to load. The panel then drops the path and the table,
// shows one error box and remains usable, which the loop tests by loading the next bad file into
// the same panel.
TEST_F(KtbFrameTest, FailedLoadsEjectTheFile) {
    // The status line is "Error: " followed by the box's text. When that text itself begins with
    // "Error: ", the status shows the word twice.
    struct Case {
        const char* name;
        QString zip;
        const char* status;  // a prefix
        const char* box;     // a prefix
    };
    QFile crasher(qEnvironmentVariable("MERIDAN_TEST_SOURCE_DIR") +
                  "/tests/ktb/fixtures/freexl-segv.xls");
    ASSERT_TRUE(crasher.open(QIODevice::ReadOnly));
    const QByteArray crashing_xls = crasher.readAll();
    // Swaps the title's UTF-8 bytes for others inside the finished CSV. The first, 0xAA, can't
    // start a UTF-8 character, and it is the byte the expected message names.
    const QString thai = [&] {
        QByteArray bytes = make_csv({"ชื่อ", "a"});
        bytes.replace(QStringLiteral("ชื่อ").toUtf8(), QByteArray("\xAA\xD7\xE8\xCD"));
        return zip_of("thai.zip", bytes);
    }();
    const std::vector<Case> cases = {
        {"no report", zip_of("none.zip", "text", "notes.txt"), "Error: ไม่พบไฟล์ Excel/CSV",
         "ไม่พบไฟล์ Excel/CSV"},
        {"too many fields", zip_of("wide.zip", make_csv({"a", "1,2"})), "Error: Error: CSV line 9",
         "Error: CSV line 9"},
        {"Thai code page", thai, "Error: Error: 'utf-8' codec can't decode byte 0xaa",
         "Error: 'utf-8' codec"},
        // FreeXL dies of this workbook in its reader process; the tab shows why and goes on.
        {"a workbook that crashes FreeXL", zip_of("crash.zip", crashing_xls, "report.xls"),
         "Error: Error: อ่านไฟล์ Excel ไม่ได้: ไฟล์ .xls นี้ทำให้ตัวอ่านหยุดทำงานกลางคัน",
         "Error: อ่านไฟล์ Excel ไม่ได้: ไฟล์ .xls นี้ทำให้ตัวอ่านหยุดทำงานกลางคัน"},
    };
    for (const Case& c : cases) {
        dialogs.calls.clear();
        pick(c.zip);
        EXPECT_TRUE(widget<QLabel>(frame.get(), "lbl_status")
                        ->text()
                        .startsWith(QString::fromUtf8(c.status)))
            << c.name << ": " << widget<QLabel>(frame.get(), "lbl_status")->text().toStdString();
        EXPECT_EQ(inside(frame).status_color(), "#f87171");
        ASSERT_EQ(dialogs.boxes().size(), 1u) << c.name;
        EXPECT_EQ(dialogs.boxes()[0].kind, "error");
        EXPECT_EQ(dialogs.boxes()[0].title, "Error");
        EXPECT_TRUE(dialogs.boxes()[0].text.startsWith(QString::fromUtf8(c.box))) << c.name;
        // The path is cleared along with the table, so nothing of the failed file is left to send.
        EXPECT_FALSE(inside(frame).zip_path);
        EXPECT_TRUE(widget<QLineEdit>(frame.get(), "ent_path")->text().isEmpty());
        EXPECT_FALSE(inside(frame).current_table);
        EXPECT_EQ(shown_rows(), 0);
        // The send button keeps the acceptance's state, and a send does nothing.
        EXPECT_TRUE(widget<QPushButton>(frame.get(), "btn_send")->isEnabled());
        inside(frame).send_to_server();
        EXPECT_FALSE(inside(frame).is_sending);
    }
    EXPECT_TRUE(https.requests().empty());
}

// Refusals happen before acceptance, so the table, status and file name of the earlier load must
// survive both a cancelled dialog and a refused archive.
TEST_F(KtbFrameTest, RefusedOrCancelledIntakeLeavesThePanelAsItWas) {
    pick(zip_of("claims.zip", make_csv(report_lines(5))));
    const QString before = widget<QLabel>(frame.get(), "lbl_status")->text();
    dialogs.calls.clear();
    inside(frame).browse_zip();  // file dialog cancelled
    const QString plain = dir.filePath("plain.zip");
    // The entry is stored unencrypted and no text answer is queued, since the refusal must come
    // without asking for a password.
    make_zip(plain, {{"r.csv", make_csv(report_lines(1)), ZipCipher::None}}, PASSWORD);
    dialogs.file_answers.push_back(plain);
    inside(frame).browse_zip();
    // The cancelled dialog shows no box, so the one found here comes from the refused archive.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Security Alert");
    EXPECT_EQ(dialogs.boxes()[0].text, "ไฟล์นี้ไม่มีรหัสผ่าน (ไม่อนุญาตให้นำเข้า)");
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_status")->text(), before);
    EXPECT_EQ(widget<QLineEdit>(frame.get(), "ent_path")->text(), "claims.zip");
    // The five rows loaded at the start are still there, ready to send.
    EXPECT_EQ(inside(frame).current_table->row_count, 5);
}

// Three files are accepted back to back without processing events, so the results of the first two
// arrive when they are already outdated. The big one would show 30000 rows and the broken one an
// error box; neither may appear, however the loads finish.
TEST_F(KtbFrameTest, OnlyTheFileAcceptedLastCounts) {
    const QString big = zip_of("big.zip", make_csv(report_lines(30000)));
    const QString small = zip_of("small.zip", make_csv(report_lines(2)));
    const QString broken = zip_of("broken.zip", make_csv({"a", "1,2"}));
    inside(frame).accept_file(big, PASSWORD);
    inside(frame).accept_file(broken, PASSWORD);
    inside(frame).accept_file(small, PASSWORD);
    ASSERT_TRUE(wait_idle());
    ASSERT_TRUE(inside(frame).current_table);
    EXPECT_EQ(inside(frame).current_table->row_count, 2);
    EXPECT_EQ(widget<QLineEdit>(frame.get(), "ent_path")->text(), "small.zip");
    EXPECT_TRUE(dialogs.boxes().empty());
}

// An upload and a newer acceptance overlap. The box still tells the user how the upload ended, but
// the status line and the button belong to the newer file and must not turn to "sent".
TEST_F(KtbFrameTest, OutcomeOfAnOlderFileLeavesTheNewerFilesState) {
    const QString path = zip_of("claims.zip", make_csv(report_lines(3)));
    pick(path);
    Answer slow = Answer::json(200, R"({"status":"success","received_records":3})");
    // Holds the answer back long enough for the second acceptance to come while the upload is
    // running.
    slow.delay_ms = 600;
    answer(slow);
    inside(frame).send_to_server();
    // The same path counts as a newer file, because what matters is the acceptance and not the
    // name.
    inside(frame).accept_file(path, PASSWORD);
    inside(frame).send_to_server();  // still sending: nothing happens
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(https.requests().size(), 1u);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Success");
    // The flag has to be cleared even for an outdated outcome, or the newer file could not be
    // sent.
    EXPECT_FALSE(inside(frame).is_sending);
    EXPECT_EQ(widget<QLabel>(frame.get(), "lbl_status")->text(), "พร้อมส่ง (3 รายการ)");
    EXPECT_EQ(widget<QPushButton>(frame.get(), "btn_send")->text(), "ยืนยันส่งข้อมูล (JSON)");
    EXPECT_TRUE(widget<QPushButton>(frame.get(), "btn_send")->isEnabled());
}

// The panel is destroyed while its load may still be running. The task must finish without
// touching the panel, and its result must be dropped.
TEST_F(KtbFrameTest, PostsForADestroyedPanelAreDropped) {
    // 20000 rows keep the worker busy, so the load is likely still going when the panel is
    // destroyed.
    const QString path = zip_of("claims.zip", make_csv(report_lines(20000)));
    inside(frame).accept_file(path, PASSWORD);
    frame.reset();
    EXPECT_TRUE(wait_idle());
    // accept_file() opens no dialog itself, so a recorded call could only come from a result
    // delivered after the panel was gone.
    EXPECT_TRUE(dialogs.calls.empty());
}
