// meridan-link-cli db-check, run as a process against the MariaDB of the test run.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "jhcis/connection_check.h"
#include "jhcis/jhcis_test_support.h"
#include "support/test_cli.h"
#include "support/test_https.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Runs the db-check command as its own process and compares its exit code, standard output and
// error output with what is expected. A test writes settings files into its temporary folder,
// which is also the working folder of the process, then starts the command through run(). The test
// process protects the password with the key folder registered here, and the command has to read
// that password back, so both must use the same folder. For failures, the expected text comes from
// the same check run inside the test process.
const auto* const secret_env = ::testing::AddGlobalTestEnvironment(new SecretDirEnvironment);

class DbCheckCli : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // SecretDirEnvironment fills its path in SetUp, after static initialisation, so the path is
    // fetched at call time. With another key folder the command could not read the password that
    // write_config_for protected.
    CliResult run(const QStringList& args) {
        CliOptions options;
        options.working_dir = dir.path();
        options.env.insert(QStringLiteral("MERIDAN_SECRET_DIR"), SecretDirEnvironment::path());
        return run_cli(args, options);
    }
};

TEST_F(DbCheckCli, PrintsTheProvidersInQueryOrder) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("cli providers"));
    // Inserted as nurse2, doc1, vol5, so output in insertion order would fail. 'gone' has a
    // markdelete value and must be left out; vol5 has no name and must come out as JSON null, not
    // as an empty string.
    exec_script(
        db, QStringLiteral("INSERT INTO user (username, fullname, markdelete, officertype) VALUES "
                           "('nurse2', 'สมศรี มีสุข', NULL, 4), ('doc1', 'Dr. One', NULL, 3), "
                           "('vol5', NULL, NULL, 5),"
                           "('gone', 'Deleted', '1', 3);"));
    // The working folder's config.ini, and one named by --config.
    write_config_for(path("config.ini"), db);
    // Both files hold the same settings, so one expected output covers the protected and the plain
    // password.
    write_legacy_config_for(path("other.ini"), db);
    for (const QStringList& args :
         {QStringList{"db-check"}, QStringList{"db-check", "--config", path("other.ini")}}) {
        const CliResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray("[{\"username\":\"doc1\",\"fullname\":\"Dr. One\"},"
                                    "{\"username\":\"nurse2\",\"fullname\":\"สมศรี มีสุข\"},"
                                    "{\"username\":\"vol5\",\"fullname\":null}]\n"));
        EXPECT_FALSE(r.out.contains(db.password.toUtf8()));
        EXPECT_FALSE(r.err.contains(db.password));
    }
}

TEST_F(DbCheckCli, NoProvidersPrintsAnEmptyArray) {
    write_config_for(path("config.ini"), create_database(QStringLiteral("cli empty")));
    const CliResult r = run({"db-check"});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "[]\n");
}

// A failed check prints the window's "ฐานข้อมูลล้มเหลว" box, title line first, with the check's
// own text in its last line: the very text the window's check puts there.
TEST_F(DbCheckCli, FailedChecksPrintTheWindowsBox) {
    JhcisConnectionSettings db = create_database(QStringLiteral("cli fail"));
    const QString real_password = db.password;
    // The suffix keeps this password non-empty and different from the real one even if that is
    // empty; `stopped` copies it below.
    db.password += QStringLiteral("-wrong");
    write_config_for(path("wrong.ini"), db);
    JhcisConnectionSettings stopped = db;
    stopped.port = closed_port();
    write_config_for(path("stopped.ini"), stopped);
    write_text_file(
        path("port.ini"),
        "[MYSQL]\nhost = 127.0.0.1\nport = abc\nuser = u\npassword = p\ndatabase = d\n");

    const struct {
        const char* name;
        QString file;
        QString error_has;  ///< what the check's text must say
    } cases[] = {
        {"wrong password", path("wrong.ini"), QStringLiteral("Access denied")},
        {"stopped database", path("stopped.ini"), QStringLiteral("Can't connect")},
        {"port not a number", path("port.ini"),
         QStringLiteral("ค่า 'port' ในไฟล์ port.ini ต้องเป็นเลขจำนวนเต็ม 1-65535 (พบ 'abc')")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check run here supplies the expected text, so the database client's wording is not
        // fixed beyond the fragment in error_has.
        const QString error = run_connection_check(c.file).error;
        EXPECT_TRUE(error.contains(c.error_has)) << error.toStdString();
        const CliResult r = run({"db-check", "--config", c.file});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(r.err, db_failure_output(error));
        EXPECT_FALSE(r.err.contains(db.password));
        // Every string contains the empty string, so this expectation would fail for a database
        // without a password.
        if (!real_password.isEmpty()) {
            EXPECT_FALSE(r.err.contains(real_password));
        }
    }
}

// Where the window's check stays silent, the command says which file lacks the settings.
TEST_F(DbCheckCli, MissingSettingsNameTheFile) {
    write_text_file(path("nosection.ini"), "[OTHER]\n");
    for (const QString& file : {path("nosection.ini"), path("missing.ini")}) {
        SCOPED_TRACE(file.toStdString());
        const CliResult r = run({"db-check", "--config", file});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(r.err, QStringLiteral("ไม่พบไฟล์ %1 หรือไม่มีส่วน [MYSQL] ในไฟล์\n")
                             .arg(QDir::toNativeSeparators(file)));
    }
}

TEST_F(DbCheckCli, WrongUsageExitsTwo) {
    // Exit code 2 sets a wrong command line (--config without its value, a stray argument) apart
    // from 1 for a failed check.
    EXPECT_EQ(run({"db-check", "--config"}).exit_code, 2);
    EXPECT_EQ(run({"db-check", "extra"}).exit_code, 2);
}

}  // namespace
