/*
 * Supplies the database side of the tests: it finds a running MariaDB server through an env file,
 * clones schema-only databases from a template and runs SQL on them. Settings values carry the
 * state between calls, and each helper opens its own named Qt connection from them and closes it
 * on return. Statements pass through one runner that turns an SQL failure into an exception. The
 * shared server's details are read once and kept for the process, whereas a private server is
 * driven by an external script and re-read from its own folder.
 */
#include "support/test_mariadb.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>

#ifndef _WIN32
#include <signal.h>
#endif

namespace meridan::test {
namespace {

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

QString env_file_path() {
    const QByteArray dir = qgetenv("MERIDAN_TEST_MARIADB_DIR");
    if (dir.isEmpty()) {
        fail(
            QStringLiteral("MERIDAN_TEST_MARIADB_DIR is not set: run this test through CTest "
                           "(it needs the \"mariadb\" fixture; register it with MARIADB)"));
    }
    return QString::fromLocal8Bit(dir) + QStringLiteral("/env");
}

MariaDbServer read_server(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("the test MariaDB server is not running: %1 cannot be read (%2); "
                            "the \"mariadb\" CTest fixture starts it")
                 .arg(path, file.errorString()));
    }
    QVariantMap values;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const int eq = raw.indexOf('=');
        // Splits at the first "=" only, so a value may itself contain one: "K=a=b" gives "a=b".
        // Lines without "=" or with nothing before it are skipped.
        if (eq > 0)
            values.insert(QString::fromUtf8(raw.left(eq)), QString::fromUtf8(raw.mid(eq + 1)));
    }
    MariaDbServer s;
    s.host = values.value(QStringLiteral("MERIDAN_DB_HOST")).toString();
    s.port = values.value(QStringLiteral("MERIDAN_DB_PORT")).toInt();
    s.user = values.value(QStringLiteral("MERIDAN_DB_USER")).toString();
    s.password = values.value(QStringLiteral("MERIDAN_DB_PASSWORD")).toString();
    s.template_database = values.value(QStringLiteral("MERIDAN_DB_DATABASE")).toString();
    s.schema_file = values.value(QStringLiteral("MERIDAN_DB_SCHEMA")).toString();
    // A port that is missing or not a number becomes 0 through toInt() and is refused here. The
    // password and the schema file may be empty.
    if (s.host.isEmpty() || s.port <= 0 || s.user.isEmpty() || s.template_database.isEmpty()) {
        fail(QStringLiteral("%1 is incomplete").arg(path));
    }
    return s;
}

QString next_connection_name() {
    // Qt keeps connections in one process-wide table by name, and adding a name again replaces the
    // earlier connection. The atomic counter keeps helpers on parallel threads apart.
    static std::atomic<int> counter{0};
    return QStringLiteral("meridan-test-sql-%1").arg(++counter);
}

/// One short-lived connection per call, so the helpers work from any thread.
class Connection {
  public:
    explicit Connection(const JhcisConnectionSettings& s) : name_(next_connection_name()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name_);
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setUserName(s.user);
        db.setPassword(s.password);
        db.setDatabaseName(s.database);
        db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=5"));
        if (!db.open()) {
            const QString text = db.lastError().text();
            // A throwing constructor gets no destructor call, so the registration is undone here.
            // The error text is copied first, and the handle is let go before removeDatabase(),
            // which expects no handle to be in use.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name_);
            fail(QStringLiteral("cannot connect to the test MariaDB server at %1:%2 (database "
                                "\"%3\"): %4")
                     .arg(s.host)
                     .arg(s.port)
                     .arg(s.database, text));
        }
        db.exec(QStringLiteral("SET NAMES utf8"));
    }
    ~Connection() {
        {
            // The inner block ends this handle's life before removeDatabase() below. Passing false
            // fetches the connection without opening it again.
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            if (db.isValid()) db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(name_, false); }

  private:
    QString name_;
};

// The returned query still reads through `c`, so the connection must outlive it. Callers declare
// the connection first, which makes C++ destroy the query before it.
QSqlQuery run(const Connection& c, const QString& sql, const QVariantMap& binds) {
    QSqlQuery q(c.db());
    q.setForwardOnly(true);
    bool ok = false;
    // Without binds the text goes to the server unprepared, so a colon in it is never taken for a
    // placeholder. With binds, the keys come without the colon: {"pid": 7} fills ":pid".
    if (binds.isEmpty()) {
        ok = q.exec(sql);
    } else {
        ok = q.prepare(sql);
        if (ok) {
            for (auto it = binds.cbegin(); it != binds.cend(); ++it) {
                q.bindValue(u':' + it.key(), it.value());
            }
            ok = q.exec();
        }
    }
    if (!ok) fail(QStringLiteral("test SQL failed: %1\n  in: %2").arg(q.lastError().text(), sql));
    return q;
}

JhcisConnectionSettings settings_for(const MariaDbServer& s, const QString& database) {
    JhcisConnectionSettings c;
    c.host = s.host;
    c.port = s.port;
    c.user = s.user;
    c.password = s.password;
    c.database = database;
    return c;
}

// Doubles each backtick inside the name, so a`b becomes `a``b` and cannot end the identifier
// early.
QString quoted(const QString& identifier) {
    return u'`' + QString(identifier).replace(u'`', QStringLiteral("``")) + u'`';
}

}  // namespace

const MariaDbServer& mariadb_server() {
    static std::mutex mutex;
    static std::optional<MariaDbServer> server;
    std::lock_guard lock(mutex);
    // The value is stored only after the trial connection succeeded. If reading or connecting
    // throws, it stays empty and the next call tries again. Once set it is never replaced, so
    // returned references stay valid.
    if (!server) {
        MariaDbServer s = read_server(env_file_path());
        Connection check(settings_for(s, s.template_database));
        server = s;
    }
    return *server;
}

JhcisConnectionSettings create_database(const QString& prefix) {
    static std::atomic<int> counter{0};
    const MariaDbServer& s = mariadb_server();
    QString base = prefix.toLower();
    // Also turns "%" into "_", so the chained arg() calls below cannot mistake part of the prefix
    // for a placeholder.
    base.replace(QRegularExpression(QStringLiteral("[^a-z0-9_]")), QStringLiteral("_"));
    // The process id separates test programs running in parallel and the counter separates calls
    // within one. "Main-Import" in process 4711 gives t_main_import_4711_1 first. Cutting the
    // prefix to 30 characters leaves room for both numbers within MariaDB's limit of 64.
    const QString name = QStringLiteral("t_%1_%2_%3")
                             .arg(base.left(30))
                             .arg(QCoreApplication::applicationPid())
                             .arg(++counter);

    Connection c(settings_for(s, s.template_database));
    run(c,
        QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8 COLLATE utf8_general_ci")
            .arg(quoted(name)),
        {});
    // The template holds exactly the schema's tables; LIKE copies their columns and keys.
    QStringList tables;
    {
        // The block finishes the forward-only result before the same connection is used for the
        // CREATE TABLE statements.
        QSqlQuery q = run(c, QStringLiteral("SHOW TABLES"), {});
        while (q.next()) tables << q.value(0).toString();
    }
    for (const QString& t : tables) {
        run(c,
            QStringLiteral("CREATE TABLE %1.%2 LIKE %3.%2")
                .arg(quoted(name), quoted(t), quoted(s.template_database)),
            {});
    }
    return settings_for(s, name);
}

void drop_database(const JhcisConnectionSettings& db) {
    const MariaDbServer& s = mariadb_server();
    // Every later create_database() copies from the template, also in other test processes, so
    // losing it would break the rest of the run.
    if (db.database == s.template_database)
        fail(QStringLiteral("the template database is not dropped"));
    Connection c(settings_for(s, s.template_database));
    run(c, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(quoted(db.database)), {});
}

JhcisConnectionSettings create_reader_account(const JhcisConnectionSettings& db,
                                              const QStringList& tables) {
    static std::atomic<int> counter{0};
    JhcisConnectionSettings account = db;
    // The database name is unique in the run; MariaDB allows user names of up to 80 characters.
    account.user = QStringLiteral("r%1_%2").arg(counter++).arg(db.database.right(60));
    account.password = QStringLiteral("reader-pw");
    // Logs in as `db` itself, whose user must be allowed to create accounts and grant rights.
    Connection c(db);
    run(c,
        QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'")
            .arg(account.user, account.password),
        {});
    for (const QString& table : tables) {
        run(c,
            QStringLiteral("GRANT SELECT ON %1.%2 TO '%3'@'%'")
                .arg(quoted(db.database), quoted(table), account.user),
            {});
    }
    return account;
}

void drop_account(const JhcisConnectionSettings& account) {
    const MariaDbServer& s = mariadb_server();
    Connection c(settings_for(s, s.template_database));
    run(c, QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(account.user), {});
}

// The connection ends with the call, so session variables, temporary tables and open transactions
// do not reach the next call. Statements that need them belong together in exec_script().
void exec_sql(const JhcisConnectionSettings& db, const QString& sql, const QVariantMap& binds) {
    Connection c(db);
    run(c, sql, binds);
}

void exec_script(const JhcisConnectionSettings& db, const QString& script) {
    Connection c(db);
    // Splits only where the semicolon ends a line or the text, so the one in 'a;b' within a line
    // stays part of its statement.
    static const QRegularExpression end_of_statement(QStringLiteral(";[ \\t]*(\\r?\\n|$)"));
    for (const QString& part : script.split(end_of_statement)) {
        QStringList lines;
        for (const QString& line : part.split(u'\n')) {
            if (!line.trimmed().startsWith(QStringLiteral("--"))) lines << line;
        }
        const QString statement = lines.join(u'\n').trimmed();
        // Text after the last semicolon, or a part made only of comment lines, ends up empty here,
        // and the server would reject an empty query. A failing statement stops the script, with
        // the earlier ones already executed.
        if (!statement.isEmpty()) run(c, statement, {});
    }
}

QList<QVariantList> query_rows(const JhcisConnectionSettings& db, const QString& sql,
                               const QVariantMap& binds) {
    Connection c(db);
    QSqlQuery q = run(c, sql, binds);
    QList<QVariantList> rows;
    // Taken from the result's description, so it is known even when there are no rows. A statement
    // without a result set has 0 columns and yields an empty list.
    const int columns = q.record().count();
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < columns; ++i) row << q.value(i);
        rows << row;
    }
    return rows;
}

QVariant query_value(const JhcisConnectionSettings& db, const QString& sql,
                     const QVariantMap& binds) {
    const QList<QVariantList> rows = query_rows(db, sql, binds);
    // No row, several rows or several columns all throw. A single SQL NULL passes and comes back
    // as a null QVariant.
    if (rows.size() != 1 || rows.front().size() != 1) {
        fail(QStringLiteral("expected one value from: %1 (got %2 rows)").arg(sql).arg(rows.size()));
    }
    return rows.front().front();
}

namespace {

void run_fixture(const QString& action, const QString& dir) {
    const QByteArray source = qgetenv("MERIDAN_TEST_SOURCE_DIR");
    if (source.isEmpty()) fail(QStringLiteral("MERIDAN_TEST_SOURCE_DIR is not set"));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromLocal8Bit(source) + QStringLiteral("/tests/support/mariadb-fixture"),
            {action, dir});
    // waitForFinished() is false both when the script could not start and when it ran longer than
    // 180 seconds. With the channels merged, readAll() puts the script's errors and normal output
    // into the message.
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        fail(QStringLiteral("mariadb-fixture %1 %2 failed:\n%3")
                 .arg(action, dir, QString::fromLocal8Bit(p.readAll())));
    }
}

}  // namespace

PrivateMariaDb::PrivateMariaDb(const QString& dir) : dir_(dir) {
    run_fixture(QStringLiteral("start"), dir_);
    const MariaDbServer s = read_server(dir_ + QStringLiteral("/env"));
    settings_ = settings_for(s, s.template_database);
    make_durable();
}

PrivateMariaDb::~PrivateMariaDb() {
    try {
#ifndef _WIN32
        // A server halted by send(SIGSTOP) cannot react to a shutdown request, so it is woken
        // first. The check for p > 0 matters because kill() with 0 would signal the test's own
        // process group.
        if (const qint64 p = pid(); p > 0) ::kill(pid_t(p), SIGCONT);
#endif
        run_fixture(QStringLiteral("stop"), dir_);
    } catch (const std::exception&) {
        // The test has already failed for whatever left the server unstoppable.
    }
}

// Read from the file at each call, since a restart gives the server a new process id. A missing
// file or unreadable number gives 0, which callers treat as no process.
qint64 PrivateMariaDb::pid() const {
    QFile f(dir_ + QStringLiteral("/server.pid"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return f.readAll().trimmed().toLongLong();
}

void PrivateMariaDb::send(int signal) const {
#ifndef _WIN32
    const qint64 p = pid();
    if (p <= 0 || ::kill(pid_t(p), signal) != 0) {
        fail(QStringLiteral("cannot signal the private MariaDB server (pid %1)").arg(p));
    }
#else
    Q_UNUSED(signal);
    fail(QStringLiteral("signals are POSIX only"));
#endif
}

void PrivateMariaDb::restart() {
#ifndef _WIN32
    const qint64 p = pid();
    // Signal 0 delivers nothing and only asks whether the process exists. The wait lasts at most
    // 600 x 50 ms, or 30 seconds, and then the restart is tried regardless.
    for (int i = 0; i < 600 && p > 0 && ::kill(pid_t(p), 0) == 0; ++i) QThread::msleep(50);
#endif
    run_fixture(QStringLiteral("restart"), dir_);
    // SET GLOBAL lasts only as long as the server process, so the new one needs it again.
    make_durable();
}

void PrivateMariaDb::make_durable() const {
    // The fixture's server trades durability for speed; a server these tests kill must keep what
    // was committed, as a real one does.
    exec_sql(settings_, QStringLiteral("SET GLOBAL innodb_flush_log_at_trx_commit = 1"));
}

}  // namespace meridan::test
