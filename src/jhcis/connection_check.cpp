#include "jhcis/connection_check.h"

#include <QSqlError>
#include <QSqlQuery>
#include <memory>

#include "common/user_error.h"
#include "jhcis/config_ini.h"
#include "jhcis/jhcis_texts.h"

namespace meridan {

// A NULL username is left out as well, because comparing NULL with '' is not true in SQL.
const QString PROVIDER_QUERY = QStringLiteral(
    "SELECT username, fullname FROM user WHERE username!=''and markdelete is null and officertype "
    "in (3,4,5) ORDER BY username");

namespace {

[[noreturn]] void fail_query(const QSqlQuery& query) {
    throw UserError(query.lastError().text());
}

QList<Provider> load_providers(const DbEngine& engine) {
    QList<Provider> providers;
    // Declared before the query so that it is destroyed after it: the connection must not be
    // removed while a query still uses it.
    ScopedConnection connection(engine, QStringLiteral("db-check"));
    QSqlQuery query(connection.db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT 1"))) fail_query(query);
    if (!query.exec(PROVIDER_QUERY)) fail_query(query);
    while (query.next()) {
        Provider p;
        p.username = query.value(0).toString();
        const QVariant full = query.value(1);
        if (!full.isNull()) p.fullname = full.toString();
        providers.append(std::move(p));
    }
    // next() returns false both at the end and on an error. Without this test a list cut off
    // halfway would pass as complete.
    if (query.lastError().isValid()) fail_query(query);
    return providers;
}

}  // namespace

ConnectionCheckResult run_connection_check(const QString& config_path) {
    ConnectionCheckResult result;
    try {
        const std::optional<JhcisConnectionSettings> settings =
            read_connection_settings(config_path);
        if (!settings) return result;
        auto engine = std::make_shared<const DbEngine>(*settings);
        result.providers = load_providers(*engine);
        // Set only after the providers have loaded, so a handle in the result has served both
        // statements.
        result.engine = std::move(engine);
        result.outcome = ConnectionCheckResult::Outcome::Ok;
    } catch (const std::exception& e) {
        // Starts from an empty result so that nothing gathered before the failure travels with the
        // error.
        result = ConnectionCheckResult{};
        result.outcome = ConnectionCheckResult::Outcome::Failed;
        result.error = error_text(e);
    }
    return result;
}

void publish_check_result(SharedDbEngine& shared, const ConnectionCheckResult& result) {
    switch (result.outcome) {
        case ConnectionCheckResult::Outcome::Ok:
            shared.set(result.engine);
            break;
        case ConnectionCheckResult::Outcome::Failed:
            // Tasks that already took the old handle keep it alive through their own shared
            // pointer; only later ones find none.
            shared.clear();
            break;
        case ConnectionCheckResult::Outcome::NoConfig:
            break;
    }
}

ConnectionCheckResult check_db_process(const QString& config_path, SharedDbEngine& shared) {
    ConnectionCheckResult result = run_connection_check(config_path);
    publish_check_result(shared, result);
    return result;
}

// Only a NULL name becomes "-": user "n1" shows as "n1 : -", but with an empty name as "n1 : ".
QString provider_display_text(const Provider& provider) {
    return QStringLiteral("%1 : %2").arg(provider.username,
                                         provider.fullname.value_or(QStringLiteral("-")));
}

QVariant providers_to_variant(const QList<Provider>& providers) {
    QVariantList rows;
    rows.reserve(providers.size());
    for (const Provider& p : providers) {
        // The inner list is wrapped in a QVariant because appending a bare list would add its two
        // cells to the rows instead of one row.
        rows.append(
            QVariant(QVariantList{p.username, p.fullname ? QVariant(*p.fullname) : QVariant()}));
    }
    return rows;
}

QList<Provider> providers_from_variant(const QVariant& data) {
    QList<Provider> out;
    const QVariantList rows = data.toList();
    for (const QVariant& row : rows) {
        const QVariantList cells = row.toList();
        Provider p;
        // value() gives an invalid QVariant for a cell that is not there, so a short row yields
        // empty fields instead of reading past the end.
        p.username = cells.value(0).toString();
        const QVariant full = cells.value(1);
        if (full.isValid() && !full.isNull()) p.fullname = full.toString();
        out.append(std::move(p));
    }
    return out;
}

}  // namespace meridan
