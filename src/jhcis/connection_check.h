#pragma once
// The JHCIS connection check: reads config.ini afresh, opens one connection, loads the provider
// list and replaces or clears the shared connection.

#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

#include "jhcis/db_engine.h"
#include "jhcis/jhcis_texts.h"

namespace meridan {

/// One row of the provider query.
struct Provider {
    QString username;
    std::optional<QString> fullname;  ///< nothing when the column is NULL

    bool operator==(const Provider&) const = default;
};

/// The provider query, exactly as JHCIS expects it.
extern const QString PROVIDER_QUERY;

struct ConnectionCheckResult {
    enum class Outcome {
        NoConfig,  ///< no config.ini or no section MYSQL: nothing changed, nothing to report
        Ok,        ///< connected; `providers` in query order
        Failed,    ///< `error` holds the failure's text
    };
    Outcome outcome = Outcome::NoConfig;
    QList<Provider> providers;
    QString error;
    /// The handle the check connected with (Ok only).
    std::shared_ptr<const DbEngine> engine;
};

/// Runs the check against the config.ini at `config_path`, read afresh, on the calling thread: it
/// blocks for up to the 5 s connect time-out and the two statements. Touches no shared state and
/// never throws.
ConnectionCheckResult run_connection_check(const QString& config_path);

/// Makes a result the shared connection: Ok replaces the handle in `shared`, Failed clears it,
/// NoConfig leaves it.
void publish_check_result(SharedDbEngine& shared, const ConnectionCheckResult& result);

/// run_connection_check() followed by publish_check_result().
ConnectionCheckResult check_db_process(const QString& config_path, SharedDbEngine& shared);

// The error box of a failed check (DB_FAILURE_TITLE, db_failure_text) is in jhcis_texts.h.

/// "{username} : {fullname}"; a NULL fullname shows as "-".
QString provider_display_text(const Provider& provider);

/// The providers as the data of JhcisLink::on_con: a QVariantList of QVariantList
/// {username, fullname}, a NULL fullname as an invalid QVariant.
QVariant providers_to_variant(const QList<Provider>& providers);
QList<Provider> providers_from_variant(const QVariant& data);

}  // namespace meridan
