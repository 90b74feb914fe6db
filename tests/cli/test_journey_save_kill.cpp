// Journey: `claims-save` killed at each point where its journal is written, synced or cleared
// (and between the inserts of a row), the program itself or its database server, on tables with
// and without transactions; then the next `claims-save` of the same ZIP, with its own load. What
// JHCIS holds afterwards must be what a clean save of that ZIP writes into a fresh database: every
// claim whole, exactly once.
//
// The program is stopped at the chosen point by its own seam (MERIDAN_SAVE_PAUSE, see
// jhcis/save_pause.h); the test then kills it, or kills the server and lets the program go on into
// the dead connection.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

#include "import/workbook_maker.h"
#include "import/zip_maker.h"
#include "support/test_cli.h"
#include "support/test_https.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

const QString HOSPCODE = QStringLiteral("12345");
const QString PASSWORD = QStringLiteral("claims-") + HOSPCODE;
const char* const TABLES[] = {"visit", "visitdiag", "visitepi", "visitdrug", "f43specialpp"};

const QString PERSONS = QStringLiteral(
    "INSERT INTO user (username, fullname, officertype) VALUES ('nurse1', 'สมหญิง ใจดี', 3);\n"
    "INSERT INTO person (pcucodeperson, pid, idcard, rightcode) VALUES "
    "('12345', 1, '3100000000011', 'UC'), ('12345', 2, '3100000000022', 'UC'), "
    "('12345', 3, '3100000000033', 'UC')");

/// The rows in the order the save writes them: a screening (a new visit: four inserts), a
/// vaccination (a new visit: diagnosis, vaccination, two drug lines), a second screening on the
/// first visit, and another person's sample.
std::vector<XRow> claims_rows() {
    return {claims_header(),
            claims_line(XCell::str("3100000000011"), "ก", XCell::date_cell(2024, 3, 9), ACT_HBV),
            claims_line(XCell::str("3100000000022"), "ข", XCell::date_cell(2024, 3, 9), ACT_FLU),
            claims_line(XCell::str("3100000000011"), "ก", XCell::date_cell(2024, 3, 9), ACT_HCV),
            claims_line(XCell::str("3100000000033"), "ค", XCell::date_cell(2024, 3, 10), ACT_HPV)};
}

/// A table's records as comparable texts, sorted: every column but the time of writing and the
/// visit number, which stands as its visit's person and day.
QStringList contents(const JhcisConnectionSettings& db, const QString& table) {
    QStringList columns;
    for (const QVariantList& c :
         query_rows(db,
                    QStringLiteral("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE "
                                   "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = :t ORDER BY "
                                   "ORDINAL_POSITION"),
                    {{QStringLiteral("t"), table}})) {
        const QString name = c.value(0).toString();
        if (name == QLatin1String("dateupdate") || name == QLatin1String("timestart") ||
            name == QLatin1String("timeend") || name == QLatin1String("visitno"))
            continue;
        columns << QStringLiteral("IFNULL(CAST(t.`%1` AS CHAR), 'NULL')").arg(name);
    }
    columns << QStringLiteral(
        "IFNULL((SELECT CONCAT(v.pid, '/', DATE(v.visitdate)) FROM visit v WHERE v.visitno = "
        "t.visitno), 'no visit')");
    QStringList out;
    for (const QVariantList& r :
         query_rows(db, QStringLiteral("SELECT CONCAT_WS(' | ', %1) FROM `%2` t")
                            .arg(columns.join(QStringLiteral(", ")), table)))
        out << r.value(0).toString();
    std::sort(out.begin(), out.end());
    return out;
}

/// Whether the process `pid` is stopped (SIGSTOP), from its state in /proc.
bool stopped(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "T";
}

struct KillCase {
    const char* engine;
    const char* point;  ///< MERIDAN_SAVE_PAUSE
    bool kill_server;   ///< else the program
    /// What the next save's log says of the row left unfinished ("Unfinished row {row} of an
    /// earlier save: {verdict}"), nothing when no row was left so.
    const char* verdict;
    int row = 1;
};

std::string case_name(const ::testing::TestParamInfo<KillCase>& info) {
    std::string name = std::string(info.param.engine) + "_" + info.param.point +
                       (info.param.kill_server ? "_server" : "_program");
    std::replace(name.begin(), name.end(), ':', '_');
    return name;
}

PrivateMariaDb* server = nullptr;
QTemporaryDir* shared_dir = nullptr;
QString zip_path;
QMap<QString, QStringList>* reference = nullptr;

class JourneySaveKill : public ::testing::TestWithParam<KillCase> {
  protected:
    static void SetUpTestSuite() {
        shared_dir = new QTemporaryDir;
        server = new PrivateMariaDb(shared_dir->filePath(QStringLiteral("mariadb")));
        zip_path = shared_dir->filePath(QStringLiteral("claims.zip"));
        make_zip(zip_path, {{QStringLiteral("claims.xlsx"), make_xlsx(claims_rows())}}, PASSWORD);

        // The clean save of the same ZIP into a fresh database of the shared server.
        const JhcisConnectionSettings clean = create_database(QStringLiteral("journey_clean"));
        exec_script(clean, PERSONS);
        QTemporaryDir work;
        const CliResult r = claims_save(work.path(), clean, {});
        EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
        reference = new QMap<QString, QStringList>;
        for (const char* t : TABLES) {
            reference->insert(QLatin1String(t), contents(clean, QLatin1String(t)));
        }
        // Three visits with a diagnosis each (both screenings take Z11.5); one vaccination; the
        // drug lines of a screening on the first and third visits and the two of the vaccine; the
        // three special-prevention records.
        const QList<qsizetype> sizes = {3, 3, 1, 4, 3};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(reference->value(QLatin1String(TABLES[i])).size(), sizes[i]) << TABLES[i];
        }
        drop_database(clean);
    }
    static void TearDownTestSuite() {
        delete reference;
        delete server;
        delete shared_dir;
        reference = nullptr;
        server = nullptr;
    }

    static QStringList arguments() {
        return {
            QStringLiteral("claims-save"), QStringLiteral("--hospcode"), HOSPCODE,
            QStringLiteral("--provider"),  QStringLiteral("nurse1"),     QStringLiteral("--place"),
            QStringLiteral("1"),           QStringLiteral("--lot"),      QStringLiteral("L7"),
            QStringLiteral("--exp"),       QStringLiteral("2026-12-31"), zip_path};
    }

    static void write_setup(const QString& dir, const JhcisConnectionSettings& db) {
        TestDeployment deployment;
        deployment.server_url = QStringLiteral("https://127.0.0.1:9");
        deployment.write(dir);
        QFile config(QDir(dir).filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("[MYSQL]\nhost = %1\nport = %2\nuser = %3\npassword = %4\n"
                                    "database = %5\n")
                         .arg(db.host)
                         .arg(db.port)
                         .arg(db.user, db.password, db.database)
                         .toUtf8());
    }

    static CliResult claims_save(const QString& dir, const JhcisConnectionSettings& db,
                                 const QMap<QString, QString>& env) {
        write_setup(dir, db);
        CliOptions o;
        o.working_dir = dir;
        o.env = env;
        o.env.insert(QStringLiteral("MERIDAN_ZIP_PASSWORD"), PASSWORD);
        return run_cli(arguments(), o);
    }

    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        db = server->settings();
        db.read_timeout = 4;
        exec_sql(db, QStringLiteral("DELETE FROM user"));
        exec_sql(db, QStringLiteral("DELETE FROM person"));
        for (const char* t : TABLES) {
            exec_sql(db, QStringLiteral("TRUNCATE TABLE %1").arg(QLatin1String(t)));
            exec_sql(db, QStringLiteral("ALTER TABLE %1 ENGINE=%2")
                             .arg(QLatin1String(t), QLatin1String(GetParam().engine)));
        }
        exec_script(db, PERSONS);
    }

    QTemporaryDir work;
    JhcisConnectionSettings db;
};

TEST_P(JourneySaveKill, TheNextSaveLeavesEveryClaimWholeOnce) {
    const KillCase& c = GetParam();
    write_setup(work.path(), db);

    // The first save, stopped at the point.
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MERIDAN_ZIP_PASSWORD"), PASSWORD);
    env.insert(QStringLiteral("MERIDAN_SAVE_PAUSE"), QLatin1String(c.point));
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(work.path());
    first.start(cli_path(), arguments());
    ASSERT_TRUE(first.waitForStarted(10000));
    const QDeadlineTimer deadline(60000);
    // waitForFinished also notices a program that ended without coming to the point.
    while (!stopped(first.processId()) && !first.waitForFinished(5) && !deadline.hasExpired()) {
    }
    ASSERT_TRUE(stopped(first.processId())) << "the save never came to " << c.point << ": "
                                            << first.readAllStandardError().toStdString();

    if (c.kill_server) {
        server->send(SIGKILL);
        ::kill(pid_t(first.processId()), SIGCONT);
        ASSERT_TRUE(first.waitForFinished(60000));
        // It stops at the lost connection, and says so.
        EXPECT_EQ(first.exitCode(), 1);
        server->restart();
    } else {
        ::kill(pid_t(first.processId()), SIGKILL);
        ASSERT_TRUE(first.waitForFinished(60000));
    }

    // The next save, with its own load.
    CliOptions o;
    o.working_dir = work.path();
    o.env.insert(QStringLiteral("MERIDAN_ZIP_PASSWORD"), PASSWORD);
    const CliResult next = run_cli(arguments(), o);
    EXPECT_EQ(next.exit_code, 0) << next.err.toStdString();

    for (const char* t : TABLES) {
        EXPECT_EQ(contents(db, QLatin1String(t)).join(u'\n').toStdString(),
                  reference->value(QLatin1String(t)).join(u'\n').toStdString())
            << t << "\n"
            << next.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(QDir(work.path()).filePath(QStringLiteral("save_journal.txt"))));

    QFile log(QDir(work.path()).filePath(QStringLiteral("error_log.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    if (c.verdict) {
        const QString prefix =
            QStringLiteral("] Unfinished row %1 of an earlier save: ").arg(c.row);
        const qsizetype at = text.indexOf(prefix);
        ASSERT_GE(at, 0) << text.toStdString();
        const QString line = text.mid(at, text.indexOf(u'\n', at) - at);
        EXPECT_TRUE(line.contains(QString::fromUtf8(c.verdict))) << line.toStdString();
    } else {
        EXPECT_FALSE(text.contains(QStringLiteral("Unfinished row"))) << text.toStdString();
    }
}

// The points of the rows above: the second row is the vaccination (inserts 5 to 9: visit,
// diagnosis, vaccination, two drug lines), the third the second screening on the first visit.
// Only tables without transactions have a journal; with transactions the cuts are the inserts and
// the moment after a commit.
const char* const NOTHING_THERE = "none of its records had reached the database";
const char* const WHOLE = "all its records are in the database (it was saved); kept";
const char* const CUT_AFTER_VISIT =
    "removed visit (visitno 2, pcucode 12345, pid 2, username "
    "nurse1); visitdiag (visitno 2, pcucode 12345, diagcode Z25.1, "
    "doctordiag nurse1) (3 record(s)";
const char* const CUT_AFTER_VACCINATION =
    "visitepi (pcucodeperson 12345, pid 2, dateepi "
    "2024-03-09, vaccinecode FLU, visitno 2) (2 record(s)";
const char* const CUT_BEFORE_SECOND_DRUG =
    "visitdrug (visitno 2, pcucode 12345, drugcode 55020, "
    "doctor1 nurse1) (1 record(s)";

const KillCase POINTS[] = {
    {"MyISAM", "plan_written:2", false, NOTHING_THERE},
    {"MyISAM", "plan_written:2", true, NOTHING_THERE},
    {"MyISAM", "plan_synced:2", false, NOTHING_THERE},
    {"MyISAM", "plan_synced:2", true, NOTHING_THERE},
    {"MyISAM", "inserted:6", false, CUT_AFTER_VISIT},
    {"MyISAM", "inserted:6", true, CUT_AFTER_VISIT},
    {"MyISAM", "inserted:7", false, CUT_AFTER_VACCINATION},
    {"MyISAM", "inserted:7", true, CUT_AFTER_VACCINATION},
    {"MyISAM", "inserted:8", false, CUT_BEFORE_SECOND_DRUG},
    {"MyISAM", "inserted:8", true, CUT_BEFORE_SECOND_DRUG},
    {"MyISAM", "before_truncate:2", false, WHOLE},
    // A killed server does not keep the program from clearing the row it had committed.
    {"MyISAM", "before_truncate:2", true, nullptr},
    {"MyISAM", "truncated:2", false, nullptr},
    {"MyISAM", "truncated:2", true, nullptr},
    {"MyISAM", "before_truncate:3", false, WHOLE, 2},
    {"MyISAM", "before_truncate:3", true, nullptr},
    {"InnoDB", "inserted:7", false, nullptr},
    {"InnoDB", "inserted:7", true, nullptr},
    {"InnoDB", "before_truncate:2", false, nullptr},
    {"InnoDB", "before_truncate:2", true, nullptr},
};

// One suite, so that its private server and its clean save are made once.
INSTANTIATE_TEST_SUITE_P(Points, JourneySaveKill, ::testing::ValuesIn(POINTS), case_name);

}  // namespace
