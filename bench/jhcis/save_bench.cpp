// Speed of the service writer: 2,000 claim rows saved into a local MariaDB, beside the floor of
// the very same statements replayed by the `mariadb` command-line client in one connection.
//
//   bench_jhcis_save [ROWS]
//
// Starts its own throwaway server with the test fixture's script and stops it at the end.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "jhcis/activity_catalogue.h"
#include "jhcis/save_log.h"
#include "jhcis/service_writer.h"
#include "support/test_mariadb.h"

using namespace meridan;

namespace {

const QString FIXTURE = QStringLiteral(MERIDAN_SOURCE_DIR "/tests/support/mariadb-fixture");

bool fixture(const QString& action, const QString& dir) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(FIXTURE, {action, dir});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

/// Rows of 1,000 persons (or ROWS / 2), two screenings each on one day, so that half the rows
/// create a visit and half find it in the run's cache; every row writes a diagnosis or not, a
/// drug line or not, and a special-prevention record.
SaveJob make_job(int rows, const QString& log) {
    SaveJob job;
    job.provider = QStringLiteral("nurse1");
    job.place = QStringLiteral("1");
    job.error_log = log;
    const auto& map = ACTIVITY_CODE_MAP();
    const QString acts[] = {QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ บี"),
                            QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ ซี")};
    for (int i = 0; i < rows; ++i) {
        SaveRow r;
        r.position = i;
        const int pid = 100000 + i / 2;
        r.cid = QString::number(3100000000000LL + pid);
        r.date_obj = QDateTime(QDate(2024, 3, 1).addDays(pid % 28), QTime(9, 0));
        r.act = acts[i % 2];
        Q_ASSERT(map.contains(r.act));
        r.result = QStringLiteral("normal");
        r.person = PersonRecord{QString::number(pid),    QStringLiteral("12345"),
                                QStringLiteral("UC"),    QStringLiteral("R%1").arg(pid),
                                QStringLiteral("10001"), QStringLiteral("10002")};
        job.rows << r;
    }
    return job;
}

/// A database with earlier visits of other persons, so that lookups and the largest number do not
/// run on empty tables.
JhcisConnectionSettings seeded_database(const QString& name) {
    const JhcisConnectionSettings db = test::create_database(name);
    test::exec_sql(
        db, QStringLiteral("INSERT INTO visit (pcucode, visitno, visitdate, pid) "
                           "SELECT '12345', seq, DATE('2023-01-01') + INTERVAL (seq % 400) DAY, "
                           "seq % 5000 FROM seq_1_to_20000"));
    return db;
}

double save_seconds(const SaveJob& job, const JhcisConnectionSettings& db, int* saved) {
    save_log::start(job.error_log, QDateTime::currentDateTime());
    const auto engine = std::make_shared<DbEngine>(db);
    SaveCallbacks cb;
    cb.finished = [saved](int s, int) { *saved = s; };
    cb.failed = [](const QString& t, int, int) {
        std::fprintf(stderr, "save failed: %s\n", qUtf8Printable(t));
    };
    QElapsedTimer timer;
    timer.start();
    save_process(job, engine, cb);
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    QTemporaryDir tmp;
    const QString server_dir = tmp.filePath(QStringLiteral("mariadb"));
    if (!fixture(QStringLiteral("start"), server_dir)) {
        std::fprintf(stderr, "cannot start MariaDB\n");
        return 1;
    }
    qputenv("MERIDAN_TEST_MARIADB_DIR", server_dir.toLocal8Bit());
    int status = 0;
    try {
        const SaveJob job = make_job(rows, tmp.filePath(QStringLiteral("error_log.txt")));
        const JhcisConnectionSettings admin = test::create_database(QStringLiteral("admin"));

        // 1. Capture the statements the writer sends (with their values) from the general log.
        const JhcisConnectionSettings capture = seeded_database(QStringLiteral("capture"));
        test::exec_sql(admin, QStringLiteral("SET GLOBAL log_output = 'TABLE'"));
        test::exec_sql(admin, QStringLiteral("TRUNCATE mysql.general_log"));
        test::exec_sql(admin, QStringLiteral("SET GLOBAL general_log = 1"));
        int saved = 0;
        save_seconds(job, capture, &saved);
        test::exec_sql(admin, QStringLiteral("SET GLOBAL general_log = 0"));
        const QVariant thread = test::query_value(
            admin, QStringLiteral("SELECT MIN(thread_id) FROM mysql.general_log WHERE argument = "
                                  "'SELECT MAX(visitno) FROM visit'"));
        // The commands of the writer that wait for an answer (closing a statement or the
        // connection does not); beside the statements themselves these are the connection and
        // the prepares, and any statement reset.
        const int round_trips =
            test::query_value(admin,
                              QStringLiteral("SELECT COUNT(*) FROM mysql.general_log WHERE "
                                             "thread_id = :t AND command_type NOT IN ('Quit', "
                                             "'Close stmt')"),
                              {{QStringLiteral("t"), thread}})
                .toInt();
        QByteArray script;
        int statements = 0;
        for (const QVariantList& r : test::query_rows(
                 admin,
                 QStringLiteral("SELECT argument FROM mysql.general_log WHERE thread_id = :t AND "
                                "command_type IN ('Query', 'Execute') ORDER BY event_time"),
                 {{QStringLiteral("t"), thread}})) {
            script += r[0].toByteArray() + ";\n";
            ++statements;
        }
        const QString script_path = tmp.filePath(QStringLiteral("replay.sql"));
        {
            QFile f(script_path);
            if (!f.open(QIODevice::WriteOnly) || f.write(script) != script.size()) {
                throw std::runtime_error("cannot write the replay file");
            }
        }

        // 2. The writer on a fresh copy of the same data.
        const JhcisConnectionSettings timed = seeded_database(QStringLiteral("timed"));
        const double writer = save_seconds(job, timed, &saved);
        if (saved != rows) throw std::runtime_error("not every row was saved");

        // 3. The floor: the same statements from a file, one connection, no program around them.
        const JhcisConnectionSettings floor_db = seeded_database(QStringLiteral("floor"));
        QProcess client;
        client.setStandardInputFile(script_path);
        client.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        client.start(QStringLiteral("mariadb"),
                     {QStringLiteral("--no-defaults"), QStringLiteral("--protocol=tcp"),
                      QStringLiteral("-h"), floor_db.host, QStringLiteral("-P"),
                      QString::number(floor_db.port), QStringLiteral("-u"), floor_db.user,
                      QStringLiteral("-p") + floor_db.password, floor_db.database});
        if (!client.waitForFinished(600000) || client.exitCode() != 0) {
            throw std::runtime_error("the mariadb client failed: " +
                                     client.readAllStandardError().toStdString());
        }
        const double floor = timer.nsecsElapsed() / 1e9;
        const int floor_visits =
            test::query_value(floor_db, QStringLiteral("SELECT COUNT(*) FROM visit")).toInt();
        const int timed_visits =
            test::query_value(timed, QStringLiteral("SELECT COUNT(*) FROM visit")).toInt();
        if (floor_visits != timed_visits) throw std::runtime_error("the replay wrote other rows");

        std::printf("rows                 %d (%d statements per run)\n", rows, statements);
        std::printf("round trips          writer %d, replay %d\n", round_trips, statements);
        std::printf("service writer       %.3f s  %8.0f rows/s\n", writer, rows / writer);
        std::printf("mariadb client floor %.3f s  %8.0f rows/s\n", floor, rows / floor);
        std::printf("ratio writer/floor   %.2f\n", writer / floor);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        status = 1;
    }
    fixture(QStringLiteral("stop"), server_dir);
    return status;
}
