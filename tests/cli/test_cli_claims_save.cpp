// meridan-link-cli claims-save as a process: a protected claims ZIP made at test time, loaded and
// saved into the test run's MariaDB.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

// Runs claims-save as a process against a MariaDB database created for the test, and judges it by
// exit code, stdout, stderr, the rows in the tables and error_log.txt. The fixture seeds the
// database and writes deployment.ini and config.ini into a temporary folder that is also the
// working folder of the process, so the command and the assertions look at the same files. A test
// prepares one special condition, such as a constraint, a limited account or a left-over journal,
// then builds the ZIP, calls save() and reads the results back. Preparation must come before
// save(), which returns the finished run's result.
const QString HOSPCODE = QStringLiteral("12345");
// Comes out as "claims-12345". It must stay below HOSPCODE, because globals of one source file are
// initialised from top to bottom. The same value protects the ZIP and goes to the command.
const QString PASSWORD = QStringLiteral("claims-") + HOSPCODE;
// The two CIDs are typed again as literals in the SQL of SetUp, where A is pid 1 and B is pid 2.
// Change both places together, or the load no longer finds the persons.
const QString CID_A = QStringLiteral("3100000000011");
const QString CID_B = QStringLiteral("3100000000022");

// GoogleTest builds a new object of this class for each test, so neither the folder nor the
// database carries over from one test to the next.
class CliClaimsSave : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = create_database(QStringLiteral("cli_save"));
        // Person A starts without a visit, so a save has to create one. Person B already has visit
        // 10 with screening 1B0101 on 2024-03-09, the same person, day and screening as B's line
        // in the ZIP, which makes that line the duplicate.
        exec_script(
            db, QStringLiteral(
                    "INSERT INTO user (username, fullname, officertype) VALUES "
                    "('nurse1', 'สมหญิง ใจดี', 3);\n"
                    "INSERT INTO person (pcucodeperson, pid, idcard, rightcode) VALUES "
                    "('12345', 1, '3100000000011', 'UC'), ('12345', 2, '3100000000022', 'UC');\n"
                    "INSERT INTO visit (pcucode, visitno, visitdate, pid) VALUES "
                    "('12345', 10, '2024-03-09', 2);\n"
                    "INSERT INTO f43specialpp (pcucode, visitno, ppspecial, pid, dateserv) "
                    "VALUES ('12345', 10, '1B0101', 2, '2024-03-09');\n"));
        TestDeployment deployment;
        // This fixture starts no server, so the address needs only the form that deployment.ini
        // accepts: https, a host and a port, without a path.
        deployment.server_url = QStringLiteral("https://127.0.0.1:9");
        deployment.write(dir.path());
        // Tests that pass no --config rely on this name in the working folder. The refused starts
        // write their own files under other names, so this one keeps pointing at the seeded
        // database.
        config_file(QStringLiteral("config.ini"), db);
    }
    void TearDown() override { drop_database(db); }

    /// A claims ZIP: person A with two screenings, person B's screening already in JHCIS ("dup"),
    /// and a CID JHCIS does not know.
    QString make_claims_zip(const std::vector<XRow>& extra = {}) {
        // Of these four lines a load chooses two, both of person A: B's is a duplicate and the
        // last CID has no person row. That is where the "saved":2 in the tests comes from.
        std::vector<XRow> rows{
            claims_header(),
            claims_line(XCell::str(CID_A), "ก", XCell::date_cell(2024, 3, 9), ACT_HBV),
            claims_line(XCell::str(CID_A), "ก", XCell::date_cell(2024, 3, 9), ACT_HCV),
            claims_line(XCell::str(CID_B), "ข", XCell::date_cell(2024, 3, 9), ACT_HBV),
            claims_line(XCell::str("3999999999999"), "ค", XCell::date_cell(2024, 3, 9), ACT_HPV)};
        // Extra rows go to the end so that the four fixed lines keep their positions, which the
        // row number expected in the log depends on.
        rows.insert(rows.end(), extra.begin(), extra.end());
        const QString path = QDir(dir.path()).filePath(QStringLiteral("claims.zip"));
        make_zip(path, {{QStringLiteral("claims.xlsx"), make_xlsx(rows)}}, PASSWORD);
        return path;
    }

    // Puts the fixed arguments first, then the options under test, then the ZIP as the positional
    // argument. Tests can therefore add --config through `options` without touching the rest.
    CliResult save(const QStringList& options, const QString& zip) {
        CliOptions o;
        o.working_dir = dir.path();
        // The password travels in the environment because the command line refuses one given as an
        // argument.
        o.env.insert(QStringLiteral("MERIDAN_ZIP_PASSWORD"), PASSWORD);
        return run_cli(
            QStringList{QStringLiteral("claims-save"), QStringLiteral("--hospcode"), HOSPCODE} +
                options + QStringList{zip},
            o);
    }

    /// Writes a config.ini for `target` under `name` in the working folder; returns its path.
    QString config_file(const QString& name, const JhcisConnectionSettings& target) const {
        const QString path = QDir(dir.path()).filePath(name);
        QFile config(path);
        // EXPECT and not ASSERT, since the fatal assertions return without a value and cannot be
        // used in a method that returns one.
        EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        // The first two arg() calls fill %1 and %2 one after the other. The last one fills %3 to
        // %5 in a single pass, so a user or password that itself contains something like %4 is not
        // taken for a place marker. The file is flushed and closed when `config` goes out of
        // scope, before a process reads it.
        config.write(QStringLiteral("[MYSQL]\nhost = %1\nport = %2\nuser = %3\npassword = %4\n"
                                    "database = %5\n")
                         .arg(target.host)
                         .arg(target.port)
                         .arg(target.user, target.password, target.database)
                         .toUtf8());
        return path;
    }

    QString log_path() const { return QDir(dir.path()).filePath(QStringLiteral("error_log.txt")); }
    // Asks the fixture's own database only; a test with a second database has to call query_value
    // itself.
    int count(const QString& sql) const { return query_value(db, sql).toInt(); }
    bool log_exists() const { return QFile::exists(QDir(dir.path()).filePath("error_log.txt")); }

    // Deletes the folder with its ini files, ZIP and logs when the fixture object is destroyed,
    // which is after TearDown.
    QTemporaryDir dir;
    JhcisConnectionSettings db;
};

// A valid provider and place, so that a refusal in a test has another cause. nurse1 is the user
// seeded in SetUp, and place 1 ends up as servicetype "1" in the new visit.
const QStringList NURSE_IN_UNIT{QStringLiteral("--provider"), QStringLiteral("nurse1"),
                                QStringLiteral("--place"), QStringLiteral("1")};

TEST_F(CliClaimsSave, SavesTheRowsTheLoadSelected) {
    const CliResult r = save(NURSE_IN_UNIT, make_claims_zip());
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out_text().trimmed(), QStringLiteral("{\"saved\":2,\"failed\":0}"));
    // Leaves out the seeded visit 10. Exactly one new row is expected, because A's two screenings
    // of the same day share a visit, and its number is 11, the next after the highest present.
    EXPECT_EQ(query_rows(db, QStringLiteral("SELECT visitno, pid, username, servicetype FROM visit "
                                            "WHERE visitno <> 10")),
              (QList<QVariantList>{{11, 1, "nurse1", "1"}}));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM f43specialpp WHERE pid = 1")), 2);
    // This one row is the seeded one; a second would mean that the duplicate had been saved again.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM f43specialpp WHERE pid = 2")), 1);
    QFile log(QDir(dir.path()).filePath(QStringLiteral("error_log.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().startsWith("Start Saving: "));
    // The tab's closing box.
    EXPECT_TRUE(r.err.endsWith(QStringLiteral("เสร็จสิ้น\nสำเร็จ: 2\nล้มเหลว: 0\n")))
        << r.err.toStdString();
}

// A save that cannot start writes nothing and ends with the window's words: the save's warning box
// with its title, the "ฐานข้อมูลล้มเหลว" box, or why there is no connection to save into.
TEST_F(CliClaimsSave, RefusedStartsWriteNothing) {
    // A JHCIS that knows the provider but none of the persons: the load chooses no row.
    const JhcisConnectionSettings strangers = create_database(QStringLiteral("cli_save_none"));
    // With the provider present, this database cannot trigger the unknown-provider refusal, which
    // leaves the empty selection as the reason to stop.
    exec_sql(strangers, QStringLiteral("INSERT INTO user (username, fullname, officertype) VALUES "
                                       "('nurse1', 'สมหญิง ใจดี', 3)"));
    const QString no_persons = config_file(QStringLiteral("strangers.ini"), strangers);
    // Only the port differs from the working settings, so the connection fails because nothing
    // listens there and not because of the account or the database name.
    JhcisConnectionSettings stopped_db = db;
    stopped_db.port = closed_port();
    const QString stopped = config_file(QStringLiteral("stopped.ini"), stopped_db);
    // The expected text is obtained by running the connection check on the same file, as its
    // wording comes from the database client and need not be the same on each system. The
    // assertion after it makes sure that it is a connection failure at all.
    const QString stopped_error = run_connection_check(stopped).error;
    ASSERT_TRUE(stopped_error.contains("Can't connect")) << stopped_error.toStdString();
    const QString missing = QDir(dir.path()).filePath(QStringLiteral("missing.ini"));

    // err_tail is compared with the end of stderr, so earlier output does not matter. An empty
    // tail matches whatever was printed, which leaves the "place 3" case to be judged by its exit
    // code, stdout and the untouched tables.
    struct Case {
        const char* name;
        QStringList options;
        std::vector<XRow> extra;
        int exit_code;
        QString err_tail;
    };
    // Exit code 1 stands for a start refused because of data or connection, 2 for an option value
    // that is wrong in itself, such as place 3. In the vaccination case a single row without Lot
    // stops the whole save, although A's two screenings could have been saved.
    const QList<Case> cases = {
        {"unknown provider",
         {"--provider", "nobody", "--place", "2"},
         {},
         1,
         QStringLiteral("เตือน\nไม่พบผู้ให้บริการ \"nobody\" ในรายชื่อ กรุณาเลือกผู้ให้บริการจากรายการ\n")},
        {"vaccination without Lot",
         NURSE_IN_UNIT,
         {claims_line(XCell::str(CID_A), "ก", XCell::date_cell(2024, 3, 10), ACT_FLU)},
         1,
         QStringLiteral("ข้อมูลไม่ครบ\nรายการวัคซีนต้องระบุ Lot และ วันหมดอายุ (Exp) ให้ครบถ้วน\n")},
        {"nothing chosen",
         NURSE_IN_UNIT + QStringList{"--config", no_persons},
         {},
         1,
         QStringLiteral("เตือน\nไม่มีรายการที่เลือก\n")},
        {"stopped database",
         NURSE_IN_UNIT + QStringList{"--config", stopped},
         {},
         1,
         db_failure_output(stopped_error)},
        {"no config.ini",
         NURSE_IN_UNIT + QStringList{"--config", missing},
         {},
         1,
         QStringLiteral("ไม่พบไฟล์ %1 หรือไม่มีส่วน [MYSQL] ในไฟล์\n")
             .arg(QDir::toNativeSeparators(missing))},
        {"place 3", {"--provider", "nurse1", "--place", "3"}, {}, 2, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult r = save(c.options, make_claims_zip(c.extra));
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_TRUE(r.err.endsWith(c.err_tail)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        // The one visit is the seeded one. The cases share both databases and the folder, so a
        // case that wrote something would also make the later ones fail here.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 1);
        EXPECT_EQ(query_value(strangers, QStringLiteral("SELECT COUNT(*) FROM visit")).toInt(), 0);
        EXPECT_FALSE(log_exists());
    }
    // TearDown drops only `db`, so the second database has to go here.
    drop_database(strangers);
}

TEST_F(CliClaimsSave, AFailedRowExitsOneWithTheCounts) {
    // Makes MariaDB refuse one insert while the others pass. B's seeded HBV screening is 1B0101,
    // so the refused 1B0111 is A's other screening, HCV.
    exec_sql(
        db, QStringLiteral(
                "ALTER TABLE f43specialpp ADD CONSTRAINT no_1b0111 CHECK (ppspecial <> '1B0111')"));
    const CliResult r = save(NURSE_IN_UNIT, make_claims_zip());
    // One failed row is enough for exit code 1, even though the other row was saved and stays.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out_text().trimmed(), QStringLiteral("{\"saved\":1,\"failed\":1}"));
    QFile log(QDir(dir.path()).filePath(QStringLiteral("error_log.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The HCV line is the second claims line of the workbook and is logged as row 1, so the
    // numbering starts at 0.
    EXPECT_TRUE(log.readAll().contains("] Row 1 Failed: "));
    // The tab's closing box, then where the failure is told.
    EXPECT_TRUE(r.err.endsWith(QStringLiteral("เสร็จสิ้น\nสำเร็จ: 1\nล้มเหลว: 1\nดูรายละเอียดใน %1\n")
                                   .arg(QDir::toNativeSeparators(log_path()))))
        << r.err.toStdString();
}

// Without a reviewer, a load that could not check every row saves nothing: the rows it left
// unchecked might already be in JHCIS, and the others are better saved together with them later.
TEST_F(CliClaimsSave, ALookupThatFailsWritesNothing) {
    // The account is limited to these four tables. They are enough to get as far as the lookup of
    // earlier visits, which then fails. A longer list could let that lookup succeed, and the test
    // would no longer reach the case it is about.
    const JhcisConnectionSettings reader =
        create_reader_account(db, {"user", "person", "visit", "f43specialpp"});
    const QString config = config_file(QStringLiteral("reader.ini"), reader);
    const CliResult r =
        save(NURSE_IN_UNIT + QStringList{QStringLiteral("--config"), config}, make_claims_zip());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("ตรวจสอบกับ JHCIS ไม่ครบ\n"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("ค้นหาบริการเดิม (visit) ล้มเหลว: ")))
        << r.err.toStdString();
    EXPECT_FALSE(log_exists());
    // Counted through the fixture's own account, not the limited one the command used.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 1);
    // An account belongs to the server and not to the database, so dropping the database in
    // TearDown would leave it behind.
    drop_account(reader);
}

// What a save that died in the middle of a row left in tables without transactions goes before
// this save writes anything, and the log says what went.
TEST_F(CliClaimsSave, FirstRemovesWhatAnUnfinishedRowLeft) {
    exec_sql(db, QStringLiteral("INSERT INTO visit (pcucode, visitno, visitdate, pid, dateupdate, "
                                "username) VALUES ('12345', 20, '2024-03-01', 1, "
                                "'2024-03-19 08:00:00', 'nurse1')"));
    const QString identity =
        query_value(db, QStringLiteral("SELECT CONCAT(@@hostname, ':', @@port, '/', DATABASE())"))
            .toString();
    {
        QFile journal(QDir(dir.path()).filePath(QStringLiteral("save_journal.txt")));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        journal.write(QStringLiteral("{\"db\":\"%1\",\"row\":3,\"table\":\"visit\",\"key\":"
                                     "[[\"visitno\",\"20\"],[\"pid\",\"1\"],[\"dateupdate\","
                                     "\"2024-03-19 08:00:00\"]]}\n")
                          .arg(identity)
                          .toUtf8());
        // The next record it was about to insert never arrived: the row never committed. (With
        // every named record there, an older journal could not tell a cut row from a whole one.)
        journal.write(QStringLiteral("{\"db\":\"%1\",\"row\":3,\"table\":\"visitdiag\",\"key\":"
                                     "[[\"visitno\",\"20\"],[\"diagcode\",\"Z11.5\"],"
                                     "[\"dateupdate\",\"2024-03-19 08:00:00\"]]}\n")
                          .arg(identity)
                          .toUtf8());
    }
    const CliResult r = save(NURSE_IN_UNIT, make_claims_zip());
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out_text().trimmed(), QStringLiteral("{\"saved\":2,\"failed\":0}"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit WHERE visitno = 20")), 0);
    QFile log(log_path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(
        "] Unfinished row 3 of an earlier save: removed visit (visitno 20, pid 1)"));
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("save_journal.txt"))));
}

// A run that fails as a whole ends with its failure's text, the one the log's "CRITICAL ERROR" line
// and the tab's error box carry, after the counts of the rows it went through (none here).
TEST_F(CliClaimsSave, ASaveThatFailsAsAWholeSaysWhy) {
    // The load does not need visitdiag but the save does, so the run gets past its checks and then
    // fails as a whole. That differs from a constraint, which fails a single row and lets the run
    // continue.
    exec_sql(db, QStringLiteral("RENAME TABLE visitdiag TO visitdiag_gone"));
    const CliResult r = save(NURSE_IN_UNIT, make_claims_zip());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out_text().trimmed(), QStringLiteral("{\"saved\":0,\"failed\":0}"));
    QFile log(log_path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const qsizetype at = text.indexOf(QStringLiteral("] CRITICAL ERROR: "));
    ASSERT_GE(at, 0) << text.toStdString();
    // 18 is the length of "] CRITICAL ERROR: ". The rest of the log is taken as the message, so
    // this line has to be the last one written; trimmed() removes its line end.
    const QString error = text.mid(at + 18).trimmed();
    // With an empty text the check of stderr below would be satisfied by a mere line end.
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(r.err.endsWith(error + u'\n')) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("เสร็จสิ้น")));
}

}  // namespace
