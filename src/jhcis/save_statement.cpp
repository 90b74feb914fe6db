#include "jhcis/save_statement.h"

namespace meridan {

QString db_text(const QSqlError& error) {
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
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

QVariant Statement::scalar(std::initializer_list<QVariant> values) {
    QSqlQuery& q = exec(values);
    QVariant v;
    if (q.next()) v = q.value(0);
    q.finish();
    return v;
}

QSqlQuery& Statement::run() {
    if (!query_.exec()) {
        const QString text = db_text(query_.lastError());
        query_.finish();
        throw RowFailure{text};
    }
    return query_;
}

}  // namespace meridan
