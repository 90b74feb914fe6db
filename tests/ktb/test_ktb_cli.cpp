// meridan-link-cli ktb-convert and ktb-send, run as processes against the HTTPS test server.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "import/zip_maker.h"
#include "ktb/claim_table.h"
#include "ktb/report_fixtures.h"
#include "server/server_client.h"
#include "support/test_cli.h"
#include "support/test_https.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Runs the two commands as child processes and checks exit code, standard output and standard
// error, with a local HTTPS server recording what arrives. SetUp() writes a deployment file and an
// encrypted archive into a temporary directory, and run() hands both to the tool, passing the
// password through the environment. The first test pins the JSON that ktb-convert prints. The last
// test uses that output as the expected body of a ktb-send upload, so both commands must build the
// same bytes. The test between them checks that refused files never cause a request.
const std::string CLAIMS = SERVER_API_URL.toStdString();
// Ends in the unit's code, 12345, because the intake compares the password's ending with the
// hospcode. The refusal cases depend on it: "pw-10669" is reported as unit 10669, while
// "wrong-12345" passes that check and fails later, on decryption.
const QString PASSWORD = QStringLiteral("ktb-pw-12345");

class KtbCliTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    TestHttpsServer https;
    QString deployment;
    QString zip;

    // The two rows hold the awkward input the convert test relies on: a quoted amount with a
    // thousands comma, request numbers with leading zeros, and the same citizen ID twice, the
    // second time after a space.
    void SetUp() override {
        deployment = https.deployment().write(dir.path());
        zip = dir.filePath("claims.zip");
        make_zip(zip,
                 {{"report.csv", make_csv({"หมายเลขบัตรประชาชน,กิจกรรม,จำนวนเงิน,เลขที่ขอเบิกจ่าย",
                                           "1234567890123,ฉีดวัคซีน,\"1,250\",0012",
                                           " 1234567890123,ตรวจ,50,0013"})}},
                 PASSWORD);
    }
    CliResult run(const QString& command, const QString& hospcode, const QString& file,
                  const QString& password = PASSWORD) {
        CliOptions o;
        // A null QString leaves the variable unset, which is how the "no password" case is made.
        // An empty but non-null string would still be put into the environment.
        if (!password.isNull()) o.env.insert("MERIDAN_ZIP_PASSWORD", password);
        return run_cli({"--deployment", deployment, command, "--hospcode", hospcode, file}, o);
    }
};

}  // namespace

TEST_F(KtbCliTest, ConvertPrintsTheBodyTheTabWouldSend) {
    const CliResult r = run("ktb-convert", "12345", zip);
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // Compared as raw text because QJsonObject sorts its keys, so the order hospcode, auth_key,
    // data would be lost after parsing.
    EXPECT_TRUE(r.out.startsWith(R"({"hospcode":"12345","auth_key":"12345","data":[)"));
    EXPECT_TRUE(r.out.contains("ฉีดวัคซีน"));  // UTF-8, not escaped
    const QJsonArray data = QJsonDocument::fromJson(r.out).object().value("data").toArray();
    ASSERT_EQ(data.size(), 2);
    const QJsonObject first = data[0].toObject();
    // The cell "1,250" must become a JSON number, while 0012 below must stay text or its zeros
    // would be lost.
    EXPECT_EQ(first.value("จำนวนเงิน").toDouble(), 1250.0);
    EXPECT_EQ(first.value("เลขที่ขอเบิกจ่าย").toString(), "0012");
    EXPECT_FALSE(first.contains(CID_COLUMN));
    // Worked out here with the deployment's own salt, so the tool must have read the salt from the
    // file given with --deployment.
    const QString digest =
        *hash_cid(Cell(QStringLiteral("1234567890123")), https.deployment().cid_salt);
    EXPECT_EQ(first.value("cid_hash").toString(), digest);
    // The second row's ID starts with a space and still gives the same digest, so the space has to
    // go before hashing.
    EXPECT_EQ(data[1].toObject().value("cid_hash").toString(), digest);
    // Searches the whole output, so an ID left in some other field would be caught too.
    EXPECT_FALSE(r.out.contains("1234567890123"));
}

// Refusals end the output with the intake's box, title line first; a failed load with the text of
// the tab's error box.
TEST_F(KtbCliTest, RefusalsAndFailuresExitWithTheTabsText) {
    const QString plain = dir.filePath("plain.zip");
    make_zip(plain, {{"report.csv", make_csv({"a", "1"}), ZipCipher::None}}, PASSWORD);
    const QString no_report = dir.filePath("none.zip");
    make_zip(no_report, {{"notes.txt", "x"}}, PASSWORD);
    // Encrypted with the very password the case supplies, so the refusal can only come from the
    // unit check and not from decryption.
    const QString other_unit = dir.filePath("other.zip");
    make_zip(other_unit, {{"report.csv", make_csv({"a", "1"})}}, "pw-10669");
    // A workbook that kills FreeXL with SIGSEGV: the tool reads it in its reader process and
    // ends with the message instead of the signal.
    QFile crasher(qEnvironmentVariable("MERIDAN_TEST_SOURCE_DIR") +
                  "/tests/ktb/fixtures/freexl-segv.xls");
    ASSERT_TRUE(crasher.open(QIODevice::ReadOnly));
    const QString crashing = dir.filePath("crashing.zip");
    make_zip(crashing, {{"report.xls", crasher.readAll()}}, PASSWORD);
    // Valid citizen IDs (check digits worked out by hand) under a title other than the ID title.
    const QString raw_ids = dir.filePath("raw-ids.zip");
    // The check digit is (11 - sum % 11) % 10, with weights 13 down to 2. For 1100000000008 the
    // sum is 13 + 12 = 25, 25 % 11 is 3, and 11 - 3 gives the final 8. For 1234567890121 the sum
    // is 352, the remainder 0, and 11 % 10 gives 1.
    make_zip(raw_ids,
             {{"report.csv", make_csv({"CID,กิจกรรม", "1234567890121,ตรวจ", "1100000000008,ตรวจ"})}},
             PASSWORD);
    // err_tail is matched against the end of standard error, so other lines may come before it.
    struct Case {
        const char* name;
        QString hospcode, file, password;
        int exit_code;
        QString err_tail;
    };
    // Exit code 1 stands for a refused or unreadable file, and 2 for a run that was given no
    // password. The "not a zip" case simply passes the deployment file as the archive.
    const std::vector<Case> cases = {
        {"unencrypted", "12345", plain, PASSWORD, 1,
         "Security Alert\nไฟล์นี้ไม่มีรหัสผ่าน (ไม่อนุญาตให้นำเข้า)\n"},
        {"other unit's password", "12345", other_unit, "pw-10669", 1,
         "Security Alert\nไม่อนุญาตให้นำเข้าไฟล์ข้ามหน่วยบริการ!\n\nหน่วยบริการที่ Login: 12345\n"
         "รหัสไฟล์ที่ระบุ: 10669\n"},
        {"wrong password", "12345", zip, "wrong-12345", 1, "ผิดพลาด\nรหัสผ่านไม่ถูกต้อง!\n"},
        {"not a zip", "12345", deployment, PASSWORD, 1, "Error\nไฟล์ ZIP เสียหายหรือเปิดไม่ได้\n"},
        {"no report", "12345", no_report, PASSWORD, 1, "ไม่พบไฟล์ Excel/CSV\n"},
        {"a workbook that crashes FreeXL", "12345", crashing, PASSWORD, 1,
#ifdef _WIN32
         "Error: อ่านไฟล์ Excel ไม่ได้: ไฟล์ .xls นี้ทำให้ตัวอ่านหยุดทำงานกลางคัน (รหัส 0xC0000005) "
#else
         "Error: อ่านไฟล์ Excel ไม่ได้: ไฟล์ .xls นี้ทำให้ตัวอ่านหยุดทำงานกลางคัน (สัญญาณ 11) "
#endif
         "ไฟล์อาจเสียหายหรือถูกดัดแปลง\n"},
        {"raw citizen IDs in another column", "12345", raw_ids, PASSWORD, 1,
         "Error: ไม่ส่งรายงานนี้: คอลัมน์ \"CID\" มีเลขบัตรประชาชน 2 จาก 2 ช่องที่มีข้อมูล "
         "ซึ่งจะถูกส่งออกไปโดยไม่เข้ารหัส โปรแกรมเข้ารหัสเฉพาะคอลัมน์ \"หมายเลขบัตรประชาชน\" "
         "กรุณาเปลี่ยนชื่อคอลัมน์นี้เป็น \"หมายเลขบัตรประชาชน\" หรือลบคอลัมน์นี้ออกจากรายงาน "
         "(column \"CID\" holds citizen IDs that would leave unhashed)\n"},
        {"no password", "12345", zip, QString(), 2, ""},
    };
    // Both commands must refuse alike, and standard output must stay empty so that a caller piping
    // it never gets part of a body.
    for (const char* command : {"ktb-convert", "ktb-send"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command) + ": " + c.name);
            const CliResult r = run(command, c.hospcode, c.file, c.password);
            EXPECT_EQ(r.exit_code, c.exit_code) << r.err.toStdString();
            EXPECT_TRUE(r.err.endsWith(c.err_tail)) << r.err.toStdString();
            EXPECT_TRUE(r.out.isEmpty());
        }
    }
    // Checked once after the 16 runs: ktb-send has to refuse before it contacts the server.
    EXPECT_TRUE(https.requests().empty());
}

// The outcome's box goes to standard error as the tab shows it: "Success", "Rejected" with the
// server's message, "Timeout" with why in Thai and the failure's own text after.
TEST_F(KtbCliTest, SendPrintsTheAnswerAndFailsOnRejectionOrFailure) {
    const CliResult converted = run("ktb-convert", "12345", zip);
    ASSERT_EQ(converted.exit_code, 0);
    struct Case {
        const char* name;
        Answer answer;
        int exit_code;
        bool prints_answer;
        QString err_box;  ///< the box's title and text (a failure's text may go on after it)
    };
    // The 503 answer says "success" in its body and must still fail, so a server error is decided
    // by status before the body counts. A rejection is a readable answer: it is printed, yet the
    // exit code is 1.
    const std::vector<Case> cases = {
        {"accepted", Answer::json(200, R"({"status":"success","received_records":2})"), 0, true,
         "Success\nส่งสำเร็จ!\nรับ: 2 รายการ\n"},
        {"rejected", Answer::json(400, R"({"status":"error","message":"รหัสไม่ถูกต้อง"})"), 1, true,
         "Rejected\nรหัสไม่ถูกต้อง\n"},
        {"server error", Answer::json(503, R"({"status":"success"})"), 1, false,
         "Timeout\nเซิร์ฟเวอร์ขัดข้อง ส่งข้อมูลไม่สำเร็จ (สถานะ 503)\n\nHTTP status 503\n"},
        {"web page", Answer::text(404, "<html>not here</html>"), 1, false,
         "Timeout\nคำตอบของเซิร์ฟเวอร์อ่านไม่ได้ ส่งข้อมูลไม่สำเร็จ (สถานะ 404)\n\n"
         "answer is not JSON: "},
    };
    // The server keeps its requests across the loop, so the expected total grows by one with each
    // case.
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        https.server().set_answer("POST", CLAIMS, c.answer);
        const CliResult r = run("ktb-send", "12345", zip);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err.toStdString();
        EXPECT_EQ(r.out.trimmed(),
                  c.prints_answer ? QByteArray::fromStdString(c.answer.body) : QByteArray());
        // After the line that announces the upload comes the box, and nothing else.
        EXPECT_TRUE(r.err.section(u'\n', 1).startsWith(c.err_box)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(https.deployment().api_key));
        const auto received = https.requests();
        ASSERT_EQ(received.size(), ++sent);
        // Ties the two commands together: what ktb-convert shows is byte for byte what ktb-send
        // uploads, apart from surrounding whitespace.
        EXPECT_EQ(QByteArray::fromStdString(received.back().body), converted.out.trimmed());
        EXPECT_EQ(received.back().header("X-Api-Key").value_or(""),
                  https.deployment().api_key.toStdString());
    }
}
