#include "jhcis/db_engine.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <atomic>

#include "common/user_error.h"
#include "jhcis/jhcis_texts.h"

namespace meridan {
namespace {

// The MySQL driver counts its instances in a plain integer, initialises the client library when
// the first appears and shuts it down when the last goes. Checks and tasks open connections from
// several threads at once, so every driver creation and removal is serialised here, and one
// driver is kept for the life of the process so that the library is never shut down under a
// connection that another thread is still opening.
std::mutex& driver_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

void keep_driver_loaded_locked() {
    static bool kept = false;
    if (kept) return;
    kept = true;
    QSqlDatabase keeper =
        QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("meridan-mysql-keeper"));
    if (QSqlDriver* driver = keeper.driver(); driver && QCoreApplication::instance()) {
        // The worker that happens to make it ends soon; the driver must not belong to it.
        driver->moveToThread(QCoreApplication::instance()->thread());
    }
}

QString client_host(const QString& host) {
#ifndef _WIN32
    // The Unix client library takes "localhost" for its local socket and ignores the port; the
    // port the user set is a TCP port, so go over TCP to the loopback address.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("127.0.0.1");
    }
#endif
    return host;
}

}  // namespace

QSqlDatabase DbEngine::open(const QString& connection_name) const {
    QSqlDatabase db;
    {
        std::lock_guard lock(driver_mutex());
        keep_driver_loaded_locked();
        db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connection_name);
    }
    if (!db.isValid()) {
        db = QSqlDatabase();
        close_connection(connection_name);
        throw UserError(NO_MYSQL_DRIVER_TEXT);
    }
    db.setHostName(client_host(settings_.host));
    db.setPort(settings_.port);
    db.setUserName(settings_.user);
    db.setPassword(settings_.password);
    db.setDatabaseName(settings_.database);
    db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=5;MYSQL_OPT_READ_TIMEOUT=%1;"
                                        "MYSQL_OPT_WRITE_TIMEOUT=%1")
                             .arg(std::max(1, settings_.read_timeout)));
    if (!db.open()) {
        const QString text = db.lastError().text();
        db = QSqlDatabase();
        close_connection(connection_name);
        throw UserError(text);
    }
    // The JHCIS tables are utf8; make the session agree whatever the server's default is.
    QSqlQuery set_names(db);
    set_names.exec(QStringLiteral("SET NAMES utf8"));
    return db;
}

void DbEngine::close_connection(const QString& connection_name) {
    {
        QSqlDatabase db = QSqlDatabase::database(connection_name, false);
        if (db.isValid()) db.close();
    }
    std::lock_guard lock(driver_mutex());
    QSqlDatabase::removeDatabase(connection_name);
}

QString DbEngine::unique_connection_name(const QString& prefix) {
    static std::atomic<int> counter{0};
    return QStringLiteral("%1-%2").arg(prefix).arg(++counter);
}

ScopedConnection::ScopedConnection(const DbEngine& engine, const QString& prefix)
    : name_(DbEngine::unique_connection_name(prefix)), db_(engine.open(name_)) {}

ScopedConnection::~ScopedConnection() {
    db_ = QSqlDatabase();
    DbEngine::close_connection(name_);
}

}  // namespace meridan
