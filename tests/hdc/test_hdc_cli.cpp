// meridan-link-cli's HDC commands as processes, against the HTTPS test server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "hdc/hdc_store.h"
#include "hdc/indicators.h"
#include "hdc_test_zip.h"
#include "server/server_client.h"
#include "support/test_cli.h"
#include "support/test_https.h"
#include "support/xlsx_readback.h"

namespace meridan {
namespace {

using test::Answer;
using test::CliResult;
using test::run_cli;

// Gives a test its own temporary folder, HTTPS server, deployment file and two small ZIPs, then
// runs the real command-line program through cli(). The process and the test share the files in
// the folder: a test reopens the store once the process has ended and reads what was really
// committed. Exit codes carry the outcome: 0 for success, 1 for a run that failed, 2 for a command
// line that cannot be used.
class HdcCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // write() gives back the text that cli() passes as the value of --deployment, which leads
        // the process to this test's server.
        deployment = https.deployment().write(dir.path());
        // Just a path so far; the first hdc-import of a test makes the file.
        store = dir.filePath("local_hdc.db");
        // Person 1 of unit 10669 has one visit, on 2025-01-01, and one OPD diagnosis. The
        // indicator tests count on that: this person is the single target and the single screened
        // case of colon cancer.
        test::write_zip(dir.filePath("a.zip"),
                        {{"PERSON.txt",
                          "HOSPCODE|PID|CID|BIRTH|SEX|TYPEAREA|DISCHARGE|NATION\n"
                          "10669|1|1100000000001|19700101|2|1|9|099\n"},
                         {"SPECIALPP.txt", "PID|SEQ|PPSPECIAL|DATE_SERV\n1|1|1B0060|20250101\n"},
                         {"DIAGNOSIS_OPD.txt", "PID|SEQ|DIAGCODE\n1|1|Z121\n"}});
        // x/EPI.txt lies in a folder on purpose: the table must still be called epi.
        test::write_zip(dir.filePath("b.zip"),
                        {{"SERVICE.txt", "PID|SEQ\n1|1\n"}, {"x/EPI.txt", "PID|SEQ\n1|1\n"}});
    }
    CliResult cli(QStringList args) {
        // Prepending turns the order round, so the value goes in before its flag: the process sees
        // --deployment, the path, then the command.
        args.prepend(deployment);
        args.prepend(QStringLiteral("--deployment"));
        return run_cli(args);
    }

    QTemporaryDir dir;
    test::TestHttpsServer https;
    QString deployment;
    QString store;
};

TEST_F(HdcCliTest, ImportWritesOneProgressLinePerEntry) {
    const CliResult r =
        cli({"hdc-import", "--store", store, dir.filePath("a.zip"), dir.filePath("b.zip")});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // Progress belongs on standard error, which leaves standard output free for a command's
    // result.
    EXPECT_TRUE(r.out.isEmpty());
    // Three entries of a.zip and two of b.zip make five lines.
    EXPECT_EQ(r.err.count(QStringLiteral("กำลังนำเข้าแฟ้ม")), 5) << r.err.toStdString();
    // 2/2 counts the ZIPs of the command line, not the entries within one.
    EXPECT_TRUE(r.err.contains(QStringLiteral("ไฟล์ 2/2 -> กำลังนำเข้าแฟ้ม: epi")));
    HdcStore s(store);
    for (const char* t : {"person", "specialpp", "diagnosis_opd", "service", "epi"})
        EXPECT_TRUE(table_exists(s, t)) << t;
}

TEST_F(HdcCliTest, ImportFailuresAndUsage) {
    QFile bad(dir.filePath("bad.zip"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("no zip");
    bad.close();
    // The good ZIP comes first, so that the failure of the second can show whether the first one's
    // work is kept.
    const CliResult fail =
        cli({"hdc-import", "--store", store, dir.filePath("a.zip"), bad.fileName()});
    EXPECT_EQ(fail.exit_code, 1);
    EXPECT_TRUE(fail.err.contains(QStringLiteral("bad.zip"))) << fail.err.toStdString();
    HdcStore s(store);
    EXPECT_TRUE(table_exists(s, "person"));  // the first ZIP stays imported
    // Usage errors give 2 rather than 1: here no ZIP is named, and in the next call the store
    // option is missing.
    EXPECT_EQ(cli({"hdc-import", "--store", store}).exit_code, 2);
    EXPECT_EQ(cli({"hdc-import", dir.filePath("a.zip")}).exit_code, 2);
}

TEST_F(HdcCliTest, IndicatorsPrintTheReportOfTheStore) {
    ASSERT_EQ(cli({"hdc-import", "--store", store, dir.filePath("a.zip")}).exit_code, 0);
    const CliResult r =
        cli({"hdc-indicators", "--store", store, "--hospcode", "10669", "--date", "2025-10-01"});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    HdcStore s(store);
    // The expected report is calculated in this process from the same store, with the clock fixed
    // to the day given by --date. Without a fixed day the fiscal years would move with the
    // calendar.
    const KpiReport expected = calculate_indicators(
        s, "10669", [](const QString&) {}, fixed_clock(QDateTime(QDate(2025, 10, 1), QTime(8, 0))));
    // Compared byte for byte, so the single newline after the JSON is part of the contract.
    EXPECT_EQ(r.out, expected.to_json() + '\n');
    // Years are Buddhist-era fiscal years, oldest first. With 2564 at index 0, index 4 is 2568,
    // which is 2025 + 543, and the visit of January 2025 falls in it.
    EXPECT_EQ(expected.data.front().b_year, "2564");
    EXPECT_EQ(expected.data[4].colon_cancer, (KpiIndicator{1, 1}));
    EXPECT_TRUE(r.err.contains(QStringLiteral("✅ ปี 2569")));

    // There is no month 13, so the value is refused as a usage error.
    EXPECT_EQ(
        cli({"hdc-indicators", "--store", store, "--hospcode", "10669", "--date", "2025-13-01"})
            .exit_code,
        2);
    // The command line is well formed here, but the store has no rows of unit 99999, so it is a
    // failed run: 1, not 2.
    EXPECT_EQ(cli({"hdc-indicators", "--store", store, "--hospcode", "99999"}).exit_code, 1);
    const QString absent = dir.filePath("absent.db");
    EXPECT_EQ(cli({"hdc-indicators", "--store", absent, "--hospcode", "10669"}).exit_code, 1);
    // SQLite by default creates a database it is asked to open. A mistyped path must not leave an
    // empty store behind.
    EXPECT_FALSE(QFile::exists(absent));
}

TEST_F(HdcCliTest, RunUploadsAndPrintsTheAnswer) {
    https.set_answer("POST", KPI_API_URL,
                     Answer::json(200, "{\"status\":\"success\",\"ข้อความ\":\"รับแล้ว\"}"));
    const CliResult r =
        cli({"hdc-run", "--store", store, "--hospcode", "10669", dir.filePath("a.zip")});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value("ข้อความ").toString(),
              QStringLiteral("รับแล้ว"));
    // The JSON parser above would accept escaped characters as well, so the raw text is checked
    // too.
    EXPECT_TRUE(r.out_text().contains(QStringLiteral("รับแล้ว")));  // UTF-8, not escaped
    // An assertion rather than an expectation, because the next line indexes the first request.
    ASSERT_EQ(https.requests().size(), 1u);
    const auto req = https.requests()[0];
    EXPECT_EQ(req.header("X-App-Version"), "2.2");
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
    EXPECT_EQ(body.value("hospcode").toString(), "10669");
    EXPECT_TRUE(r.err.contains(QStringLiteral("เสร็จสิ้น!")));

    // Replaces the answer set above; the second run goes to the same store with another ZIP.
    https.set_answer("POST", KPI_API_URL, Answer::text(404, "<html>no</html>"));
    const CliResult fail =
        cli({"hdc-run", "--store", store, "--hospcode", "10669", dir.filePath("b.zip")});
    EXPECT_EQ(fail.exit_code, 1);
    EXPECT_TRUE(fail.out.isEmpty());
    EXPECT_TRUE(fail.err.contains(QStringLiteral("404"))) << fail.err.toStdString();
    HdcStore s(store);
    EXPECT_TRUE(table_exists(s, "epi"));  // imported before the upload failed
}

TEST_F(HdcCliTest, RunRefusesAReportUnderAnotherUnitsCode) {
    // The store begins with unit 10669's rows; 12345 is logged in.
    ASSERT_EQ(cli({"hdc-import", "--store", store, dir.filePath("a.zip")}).exit_code, 0);
    // A good answer is ready, so the run can fail only through the check of the unit code.
    https.set_answer("POST", KPI_API_URL, Answer::json(200, "{}"));
    const CliResult r =
        cli({"hdc-run", "--store", store, "--hospcode", "12345", dir.filePath("b.zip")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.isEmpty());
    // Standard error ends with a newline, so field -1 is empty and field -2 is the last line.
    const QString last = r.err.section(u'\n', -2, -2);
    EXPECT_TRUE(last.contains(QStringLiteral("\"10669\""))) << r.err.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("\"12345\""))) << r.err.toStdString();
    // The refusal has to come before anything is sent, not after the server has answered.
    EXPECT_TRUE(https.requests().empty());
    HdcStore s(store);
    EXPECT_TRUE(table_exists(s, "epi"));  // the import of the run stays
}

TEST_F(HdcCliTest, IndicatorsWriteTheResultsWorkbook) {
    ASSERT_EQ(cli({"hdc-import", "--store", store, dir.filePath("a.zip")}).exit_code, 0);
    const QString out = dir.filePath("results");
    const CliResult r = cli({"hdc-indicators", "--store", store, "--hospcode", "10669", "--date",
                             "2025-10-01", "--xlsx", out});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // With --xlsx the report goes into the workbook and standard output stays empty.
    EXPECT_TRUE(r.out.isEmpty());
    // The path was given without a suffix, and the command adds it.
    const QString file = out + ".xlsx";
    test::expect_private_workbook(file);
    HdcStore s(store);
    const KpiReport expected = calculate_indicators(
        s, "10669", [](const QString&) {}, fixed_clock(QDateTime(QDate(2025, 10, 1), QTime(8, 0))));
    const test::ReadBack wb = test::read_xlsx_with_openpyxl(file);
    const QJsonArray rows = wb.rows(wb.sheet_names.value(0));
    // The table is found by the first cell of its heading row, so lines above it may change
    // without breaking the test. -1 means not found.
    int heading = -1;
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].toArray()[0].toString() == QStringLiteral("ตัวชี้วัด")) heading = i;
    ASSERT_GE(heading, 0);
    const QJsonArray head = rows[heading].toArray();
    // Two leading cells and six years: cells 2 to 7 are 2564 to 2569, so cell 6 is 2568 and
    // matches data[4] of the report.
    ASSERT_EQ(head.size(), 8);
    EXPECT_EQ(head[2].toString(), QStringLiteral("ปีงบ 2564"));
    EXPECT_EQ(head[7].toString(), QStringLiteral("ปีงบ 2569"));
    // Colon cancer, fiscal 2025: one target person, screened: 100 %.
    EXPECT_EQ(rows[heading + 1].toArray()[6].toDouble(),
              double(expected.data[4].colon_cancer.target));
    // The rows below the heading are target, screened and percentage: 1 of 1 gives 100. In 2569,
    // the next cell, the percentage is 0.
    EXPECT_EQ(rows[heading + 2].toArray()[6].toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(rows[heading + 3].toArray()[6].toDouble(), 100.0);
    EXPECT_EQ(rows[heading + 3].toArray()[7].toDouble(), 0.0);

    // A file there already is replaced as a whole, and becomes private too.
    QFile::remove(file);
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    ASSERT_TRUE(QFile::setPermissions(
        file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    // This path already ends in .xlsx and must be used as it is, without a second suffix.
    ASSERT_EQ(
        cli({"hdc-indicators", "--store", store, "--hospcode", "10669", "--xlsx", file}).exit_code,
        0);
    test::expect_private_workbook(file);
    EXPECT_NO_THROW(test::read_xlsx_with_openpyxl(file));
    // A folder that does not exist: exit 1, nothing left behind.
    const CliResult bad = cli({"hdc-indicators", "--store", store, "--hospcode", "10669", "--xlsx",
                               dir.filePath("no/such/dir/r.xlsx")});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_FALSE(bad.err.isEmpty());
}

// A failure of any step of the tab's run ends the output with the text of its error box:
// "พบปัญหา:", then the reason on the next line.
TEST_F(HdcCliTest, FailuresEndWithTheTabsErrorBox) {
    QFile bad(dir.filePath("bad.zip"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("no zip");
    bad.close();
    const QString empty_store = dir.filePath("empty.db");
    // Creates a store file with no tables and closes it, so that the command gets past the check
    // for a missing file and fails at the query for persons.
    HdcStore(empty_store).close();
    https.set_answer("POST", KPI_API_URL, Answer::text(404, "<html>no</html>"));
    const QString absent = dir.filePath("absent.db");

    struct Case {
        const char* name;
        QStringList args;
        QString ending;           ///< how the last lines of standard error begin
        // Left out where the ending already spells the reason.
        QString reason_has = {};  ///< what the last line says besides
    };
    const std::vector<Case> cases = {
        {"import of a file that is no ZIP",
         {"hdc-import", "--store", store, bad.fileName()},
         QStringLiteral("พบปัญหา:\n"),
         QStringLiteral("bad.zip")},
        {"run with a file that is no ZIP",
         {"hdc-run", "--store", store, "--hospcode", "10669", bad.fileName()},
         QStringLiteral("พบปัญหา:\n"),
         QStringLiteral("bad.zip")},
        {"indicators of a store without persons",
         {"hdc-indicators", "--store", empty_store, "--hospcode", "10669"},
         QStringLiteral("พบปัญหา:\nฐานข้อมูล local_hdc.db ผิดพลาด: no such table: person")},
        {"upload answered 404",
         {"hdc-run", "--store", store, "--hospcode", "10669", dir.filePath("a.zip")},
         QStringLiteral(
             "พบปัญหา:\nส่งข้อมูล KPI ไม่สำเร็จ: เซิร์ฟเวอร์ตอบกลับด้วยสถานะ 404 (HTTP status 404)")},
        // Not a step of the tab's run: the tab always has its store.
        {"indicators of a missing store",
         {"hdc-indicators", "--store", absent, "--hospcode", "10669"},
         QStringLiteral("ไม่พบไฟล์ฐานข้อมูล %1").arg(absent)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // As many lines as expected, from the end; the reason a ZIP cannot be opened is in the
        // import's own words.
        const QString last = r.err.section(u'\n', -int(c.ending.count(u'\n')) - 2, -2);
        EXPECT_TRUE(last.startsWith(c.ending)) << r.err.toStdString();
        EXPECT_TRUE(r.err.section(u'\n', -2, -2).contains(c.reason_has)) << r.err.toStdString();
        // The field numbers above hold only if the output ends with a newline.
        EXPECT_TRUE(r.err.endsWith(u'\n'));
    }
}

}  // namespace
}  // namespace meridan
