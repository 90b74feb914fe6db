#include "jhcis/save_statement.h"

#include <QSqlRecord>
#include <QStringList>

namespace meridan {

QString db_text(const QSqlError& error) {
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

RowFailure row_failure(const QSqlError& error) {
    return RowFailure{db_text(error), error.nativeErrorCode()};
}

bool connection_lost(const QString& code) {
    // CR_SERVER_GONE_ERROR, CR_SERVER_LOST, CR_SERVER_LOST_EXTENDED, and the server's own
    // ER_CONNECTION_KILLED when another client killed the connection.
    static const QStringList lost = {QStringLiteral("2006"), QStringLiteral("2013"),
                                     QStringLiteral("2055"), QStringLiteral("1927")};
    return lost.contains(code);
}

Statement::Statement(const QSqlDatabase& db, const QString& sql) : query_(db) {
    query_.setForwardOnly(true);
    if (!query_.prepare(sql)) throw RunFailure{db_text(query_.lastError())};
}

QSqlQuery& Statement::exec(std::initializer_list<QVariant> values) {
    int i = 0;
    for (const QVariant& v : values) query_.bindValue(i++, v);
    return run();
}

QSqlQuery& Statement::exec_named(std::initializer_list<NamedValue> values) {
    for (const NamedValue& v : values) query_.bindValue(v.name, v.value);
    return run();
}

QSqlQuery& Statement::exec_values(const QVariantList& values) {
    for (int i = 0; i < values.size(); ++i) query_.bindValue(i, values[i]);
    return run();
}

QVariantList Statement::first_row(const QVariantList& values) {
    QSqlQuery& q = exec_values(values);
    QVariantList row;
    if (q.next()) {
        for (int i = 0; i < q.record().count(); ++i) row << q.value(i);
    }
    q.finish();
    return row;
}

QVariant Statement::scalar(std::initializer_list<QVariant> values) {
    QSqlQuery& q = exec(values);
    QVariant v;
    if (q.next()) v = q.value(0);
    q.finish();
    return v;
}

QSqlQuery& Statement::run() {
    if (!query_.exec()) {
        RowFailure failure = row_failure(query_.lastError());
        query_.finish();
        throw failure;
    }
    return query_;
}

}  // namespace meridan
