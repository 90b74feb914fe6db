#include "jhcis/db_engine.h"

#include <QSqlError>
#include <QSqlQuery>
#include <atomic>

#include "common/user_error.h"

namespace meridan {

QSqlDatabase DbEngine::open(const QString& connection_name) const {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connection_name);
    db.setHostName(settings_.host);
    db.setPort(settings_.port);
    db.setUserName(settings_.user);
    db.setPassword(settings_.password);
    db.setDatabaseName(settings_.database);
    db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=5;MYSQL_OPT_READ_TIMEOUT=60;"
                                        "MYSQL_OPT_WRITE_TIMEOUT=60"));
    if (!db.open()) {
        const QString text = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection_name);
        throw UserError(text);
    }
    // The JHCIS tables are utf8; make the session agree whatever the server's default is.
    db.exec(QStringLiteral("SET NAMES utf8"));
    return db;
}

void DbEngine::close_connection(const QString& connection_name) {
    {
        QSqlDatabase db = QSqlDatabase::database(connection_name, false);
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(connection_name);
}

QString DbEngine::unique_connection_name(const QString& prefix) {
    static std::atomic<int> counter{0};
    return QStringLiteral("%1-%2").arg(prefix).arg(++counter);
}

}  // namespace meridan
