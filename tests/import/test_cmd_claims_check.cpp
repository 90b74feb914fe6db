// meridan-link-cli claims-check, run as a program against the test run's MariaDB.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "import/claims_load.h"
#include "import/qt_print.h"
#include "import/workbook_maker.h"
#include "import/zip_maker.h"
#include "jhcis/connection_check.h"
#include "jhcis/db_failure_box.h"
#include "support/test_cli.h"
#include "support/test_https.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Runs the claims-check command as a program of its own and compares its exit code, JSON output
// and error text with what a prepared ZIP and database should give. Each test gets a fresh folder
// holding a deployment file and an encrypted workbook of three claims. A test that needs JHCIS
// first creates and fills a database and calls config_for, then run. The folder is the program's
// working directory, which is how config.ini reaches it. The password travels in the environment,
// and its last digits name the hospital unit the file belongs to.
class ClaimsCheck : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString zip = dir.filePath("claims.zip");

    void SetUp() override {
        // Both units are on the allowed list, so the "other unit" case is refused for differing
        // from --hospcode and not for being absent from this list.
        write("deployment.ini",
              "server_url = https://127.0.0.1:9\napi_key = k\ncid_salt = s\nallowed_hospcodes = "
              "10953, 10954\n");
        // Rows one and three share CID and date and differ only in the act, so one stored service
        // can make the first a duplicate and leave the third new. Row two has no name and a text
        // date in the Buddhist calendar: 2567 - 543 = 2024.
        make_zip(zip,
                 {{"claims.xlsx", make_xlsx({claims_header(),
                                             claims_line(XCell::num(1100000000001.0), "หนึ่ง",
                                                         XCell::date_cell(2024, 3, 5), ACT_HBV),
                                             claims_line(XCell::num(1100000000002.0), QString(),
                                                         XCell::str("06/03/2567"), ACT_FLU),
                                             claims_line(XCell::num(1100000000001.0), "หนึ่ง",
                                                         XCell::date_cell(2024, 3, 5), ACT_HCV)})}},
                 "key10953");
    }
    void write(const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        // A fatal assertion in a helper returns from the helper alone; the calling test runs on
        // with the failure recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    void config_for(const JhcisConnectionSettings& db) {
        // User, password and database go in with a single arg call, so a "%5" inside a password is
        // not taken for the next placeholder.
        write("config.ini",
              QStringLiteral(
                  "[MYSQL]\nhost = %1\nport = %2\nuser = %3\npassword = %4\ndatabase = %5\n")
                  .arg(db.host)
                  .arg(db.port)
                  .arg(db.user, db.password, db.database)
                  .toUtf8());
    }
    CliResult run(const QStringList& args, const QString& password) {
        CliOptions options;
        options.working_dir = dir.path();
        options.env.insert("MERIDAN_ZIP_PASSWORD", password);
        return run_cli(args, options);
    }
};

}  // namespace

TEST_F(ClaimsCheck, PrintsTheClassifiedRows) {
    const JhcisConnectionSettings db = create_database("cli");
    // The one visit of person 4 carries one service, which matches the first claim. The second CID
    // has no person row. The third claim is another act on the same day, so it stays new although
    // the visit exists: duplicates are judged by act, not by visit.
    exec_script(
        db,
        "INSERT INTO person (pcucodeperson, pid, idcard) VALUES ('10953', 4, '1100000000001');\n"
        "INSERT INTO visit (pcucode, visitno, visitdate, pid) VALUES ('10953', 1, '2024-03-05', "
        "4);\n"
        "INSERT INTO f43specialpp (pcucode, visitno, ppspecial) VALUES ('10953', 1, '1B0100');\n");
    config_for(db);
    const CliResult r = run({"claims-check", "--hospcode", "10953", zip}, "key10953");
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // The whole text is compared, so the key order, the compact form and null for a missing name
    // are all fixed by this test.
    EXPECT_EQ(
        r.out.trimmed(),
        QStringLiteral(
            "[{\"cid\":\"1100000000001\",\"name\":\"หนึ่ง\",\"date\":\"2024-03-05\",\"act\":\"%1\","
            "\"status_code\":\"dup\",\"selected\":false},"
            "{\"cid\":\"1100000000002\",\"name\":null,\"date\":\"2024-03-06\",\"act\":\"%2\","
            "\"status_code\":\"no_person\",\"selected\":false},"
            "{\"cid\":\"1100000000001\",\"name\":\"หนึ่ง\",\"date\":\"2024-03-05\",\"act\":\"%3\","
            "\"status_code\":\"add\",\"selected\":true}]")
            .arg(ACT_HBV, ACT_FLU, ACT_HCV)
            .toUtf8());
    // Three rows give a count of 2 here, because the first and third share one CID and date.
    EXPECT_TRUE(r.err.contains(QStringLiteral("⏳ 3/4: ตรวจสอบ 2 รายการ...")));
    drop_database(db);
}

// Each refusal or failure ends the output with the words of the window's box: the intake's boxes
// with their titles, the "ฐานข้อมูลล้มเหลว" box of a failed check, the text of a failed load.
TEST_F(ClaimsCheck, FailuresEndWithTheWindowsWords) {
    // The member is not a real workbook. The refusal for missing encryption has to come before its
    // content matters.
    const QString plain = dir.filePath("plain.zip");
    make_zip(plain, {{"claims.xlsx", "x", ZipCipher::None}}, "key10953");
    const QString no_workbook = dir.filePath("notes.zip");
    make_zip(no_workbook, {{"notes.txt", "x"}}, "key10953");
    // Header and CID are good and just the date text is unreadable, so the load gets past finding
    // the workbook and fails for want of a date.
    const QString no_dates = dir.filePath("nodates.zip");
    make_zip(
        no_dates,
        {{"claims.xlsx", make_xlsx({claims_header(), claims_line(XCell::num(1100000000001.0), "หนึ่ง",
                                                                 XCell::str("เมื่อวาน"), ACT_HBV)})}},
        "key10953");
    const QString stopped = dir.filePath("stopped.ini");
    write("stopped.ini",
          QStringLiteral("[MYSQL]\nhost = 127.0.0.1\nport = %1\nuser = u\npassword = p\n"
                         "database = jhcisdb\n")
              .arg(closed_port())
              .toUtf8());
    // The expected words come from a check against the same closed port, since the database client
    // phrases them. The assertion below makes sure it is a failure to connect, so another error on
    // both sides cannot pass.
    const QString stopped_error = run_connection_check(stopped).error;
    ASSERT_TRUE(stopped_error.contains("Can't connect")) << stopped_error.toStdString();

    struct Case {
        const char* label;
        QStringList args;
        QString password;
        int status;
        QString err_tail;
    };
    const QStringList check = {"claims-check", "--hospcode", "10953"};
    // key10954 does not open this ZIP either, yet the unit refusal is expected, so the unit is
    // compared before the password is tried. nope10953 ends in the right unit and gets as far as
    // the wrong password. No config.ini is written in this test, so the workbook and date failures
    // are reached without a database.
    const std::vector<Case> cases = {
        {"wrong password", check + QStringList{zip}, "nope10953", 1, "ผิดพลาด\nรหัสผ่านไม่ถูกต้อง!\n"},
        {"other unit", check + QStringList{zip}, "key10954", 1,
         "Security Alert\nไม่อนุญาตให้นำเข้าไฟล์ข้ามหน่วยบริการ!\n\nหน่วยบริการที่ Login: 10953\n"
         "รหัสไฟล์ที่ระบุ: 10954\n"},
        {"not a zip", check + QStringList{dir.filePath("deployment.ini")}, "key10953", 1,
         "Error\nไฟล์ ZIP เสียหายหรือเปิดไม่ได้\n"},
        {"unencrypted", check + QStringList{plain}, "key10953", 1,
         "Security Alert\nไฟล์นี้ไม่มีการล็อครหัสผ่าน!\n\nระบบไม่อนุญาตให้นำเข้าไฟล์ที่ไม่ปลอดภัย\n"},
        {"stopped database", check + QStringList{"--config", stopped, zip}, "key10953", 1,
         db_failure_output(stopped_error)},
        {"no workbook", check + QStringList{no_workbook}, "key10953", 1, "ไม่พบไฟล์ Excel\n"},
        {"no usable date", check + QStringList{no_dates}, "key10953", 1, "ไม่พบวันที่ที่ถูกต้อง\n"},
        {"no zip given", check, "key10953", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CliResult r = run(c.args, c.password);
        EXPECT_EQ(r.exit_code, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        // Progress lines may come first, so only the end is compared.
        EXPECT_TRUE(r.err.endsWith(c.err_tail)) << r.err.toStdString();
    }
}

TEST_F(ClaimsCheck, WithoutConfigEveryRowIsNoPerson) {
    const CliResult r = run({"claims-check", "--hospcode", "10953", zip}, "key10953");
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
    // Output that is not JSON parses to an empty array. Without this check the loop would run over
    // nothing and the test would pass.
    ASSERT_EQ(rows.size(), 3);
    for (const auto& row : rows) {
        EXPECT_EQ(row.toObject().value("status_code").toString(), "no_person");
        EXPECT_FALSE(row.toObject().value("selected").toBool());
    }
}

// An account that may read the providers and persons but not the visits: the rows of known
// persons are printed as "unchecked", and the run exits 1 saying which lookup failed.
TEST_F(ClaimsCheck, ALookupThatFailsPrintsTheRowsAndExitsOne) {
    const JhcisConnectionSettings db = create_database("cli gaps");
    exec_script(
        db,
        "INSERT INTO user (username, fullname, officertype) VALUES ('doc1', 'Dr. One', 3);\n"
        "INSERT INTO person (pcucodeperson, pid, idcard) VALUES ('10953', 4, '1100000000001');\n");
    // The grant on user lets the run get past its connection check to the lookups, where reading
    // visit is refused.
    const JhcisConnectionSettings reader = create_reader_account(db, {"user", "person"});
    config_for(reader);
    const CliResult r = run({"claims-check", "--hospcode", "10953", zip}, "key10953");
    EXPECT_EQ(r.exit_code, 1) << r.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
    ASSERT_EQ(rows.size(), 3) << r.out.toStdString();
    // Rows one and three belong to the known person, whose earlier visits cannot be read. Row two
    // has no person, which is settled without the visits.
    const QStringList expected{"unchecked", "no_person", "unchecked"};
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].toObject().value("status_code").toString(), expected[i]) << i;
        EXPECT_FALSE(rows[i].toObject().value("selected").toBool()) << i;
    }
    EXPECT_TRUE(r.err.contains(LOOKUP_FAILED_TITLE + u'\n')) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("ค้นหาบริการเดิม (visit) ล้มเหลว: ")))
        << r.err.toStdString();
    // This counts rows: both claims of the known person are in it, although they share CID and
    // date.
    EXPECT_TRUE(r.err.contains(QStringLiteral("2 รายการตรวจสอบไม่ได้"))) << r.err.toStdString();
    drop_account(reader);
    drop_database(db);
}
