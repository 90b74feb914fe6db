#pragma once
// The two batch lookups against JHCIS that classify claim lines, and the classification rule.
// Neither lookup throws: a failure keeps what was gathered so far and says where it stopped, so
// that the rows it could not check are never taken for new services.

#include <QDateTime>
#include <QSqlDatabase>
#include <QStringList>
#include <functional>
#include <optional>

#include "import/claim_types.h"

namespace meridan {

class DbEngine;

struct LookupOptions {
    int batch_size = 2000;
    /// Called before each statement with the batch number and the lookup's connection (tests use
    /// it to count statements and to break the connection between batches).
    std::function<void(int batch, QSqlDatabase& db)> before_batch;
};

/// ":c0,:c1,…" for `count` parameters.
QString placeholder_list(int count);

/// Where a lookup stopped: the CIDs of the list from `first_unchecked` on were not looked up.
struct LookupFailure {
    qsizetype first_unchecked = 0;
    QString error;  ///< the driver's or the connection's text
};

/// A lookup's map and, when a batch failed, where it stopped.
template <class Map>
struct LookupResult {
    Map map;
    std::optional<LookupFailure> failure;

    /// False when the CID at `position` of the looked-up list was never asked about.
    bool checked(qsizetype position) const {
        return !failure || position < failure->first_unchecked;
    }
};

/// Persons by CID (`person`.`idcard`); empty without a connection. The last row of a CID wins.
LookupResult<PersonCache> fetch_person_cache(const DbEngine* engine, const QStringList& cids,
                                             const LookupOptions& options = {});

/// Codes (special-prevention and vaccine) on the visits of these CIDs' persons between a day
/// before `earliest` and a day after `latest`, by (pid, visit day). Every visit found has its
/// key, also without codes.
LookupResult<VisitDetailsCache> fetch_visit_details_range(const DbEngine* engine,
                                                          const QStringList& cids,
                                                          const QDateTime& earliest,
                                                          const QDateTime& latest,
                                                          const LookupOptions& options = {});

struct Classification {
    QString status_code;  ///< "add", "dup", "no_person" or "unchecked"
    bool selected = false;
};

/// "no_person" without a person for `cid`; "dup" when a check code stands on that person's visits
/// of exactly `day`; otherwise "add", selected.
Classification classify_claim(const QString& cid, const QString& day,
                              const QStringList& check_codes, const PersonCache& persons,
                              const VisitDetailsCache& visits);

}  // namespace meridan
