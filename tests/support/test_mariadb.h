#pragma once
// The MariaDB server of the test run (started by the "mariadb" CTest fixture), and fresh JHCIS
// databases on it so that tests running in parallel never share data.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "jhcis/db_engine.h"

namespace meridan::test {

/// Where the fixture's server listens and how tests log in over TCP.
struct MariaDbServer {
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString template_database;  ///< `jhcisdb`, loaded from data/jhcis-schema.sql; never written to
    QString schema_file;
};

/// Reads the fixture's environment (MERIDAN_TEST_MARIADB_DIR/env) and checks that the server
/// answers. Throws std::runtime_error with a clear message when it is not there, which fails the
/// calling test; register such tests with meridan_add_test(... MARIADB).
const MariaDbServer& mariadb_server();

/// Makes a new, uniquely named database holding the empty JHCIS tables and returns the settings
/// with which the program would reach it. `prefix` only makes the name readable.
JhcisConnectionSettings create_database(const QString& prefix);

/// Removes a database made by create_database (optional: the whole server goes at the run's end).
void drop_database(const JhcisConnectionSettings& db);

/// A new account on the server that may only read `tables` of `db` (none: it may log in and no
/// more), for tests of lookups the database refuses. Returns the settings that log in with it.
JhcisConnectionSettings create_reader_account(const JhcisConnectionSettings& db,
                                              const QStringList& tables);

/// Removes an account made by create_reader_account.
void drop_account(const JhcisConnectionSettings& account);

/// Runs one statement on `db`, binding `binds` by name (":name" in `sql`). Throws on failure.
void exec_sql(const JhcisConnectionSettings& db, const QString& sql, const QVariantMap& binds = {});

/// Runs several statements separated by ";" at the end of a line. Throws on failure.
void exec_script(const JhcisConnectionSettings& db, const QString& script);

/// Runs a query and returns its rows, each a list of column values. Throws on failure.
QList<QVariantList> query_rows(const JhcisConnectionSettings& db, const QString& sql,
                               const QVariantMap& binds = {});

/// The single value of a one-row, one-column query (for counts). Throws on failure.
QVariant query_value(const JhcisConnectionSettings& db, const QString& sql,
                     const QVariantMap& binds = {});

/// A MariaDB server of one test's own, started with the fixture's script in `dir`, for tests that
/// kill or stop the server (the shared one must survive them). Its database `jhcisdb` holds the
/// empty JHCIS tables. It keeps what was committed when killed (started and restarted durable).
/// Stopped and removed when the object goes. POSIX only.
class PrivateMariaDb {
  public:
    /// Starts the server; throws std::runtime_error when it does not come up.
    explicit PrivateMariaDb(const QString& dir);
    ~PrivateMariaDb();
    PrivateMariaDb(const PrivateMariaDb&) = delete;
    PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

    /// How the program reaches `jhcisdb` on it.
    const JhcisConnectionSettings& settings() const { return settings_; }

    /// Sends `signal` (SIGKILL, SIGSTOP, SIGCONT) to the server process.
    void send(int signal) const;

    /// After a SIGKILL: waits until the process is gone, then starts the server again on the
    /// same data folder and port.
    void restart();

  private:
    qint64 pid() const;
    void make_durable() const;

    QString dir_;
    JhcisConnectionSettings settings_;
};

}  // namespace meridan::test
