#pragma once
// The start of a save: the checks that may refuse it and the SaveJob it hands to the worker.

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "common/user_error.h"
#include "import/claim_types.h"
#include "jhcis/service_writer.h"

namespace meridan {

/// What the user has set on the Main Import tab when pressing save.
struct SaveForm {
    QString provider_text;  ///< the provider combo's text
    QString place_text;  ///< the place combo's text, "1 ในสถานบริการ" or "2 นอกสถานบริการ"
    QString lot_text;
    QString exp_text;
};

/// Positions of the rows a save would write: selected and not yet saved, in list order.
QList<int> chosen_rows(const QList<ClaimRow>& rows);

/// The start's checks in order (provider, selection, Lot and Exp of vaccinations, then a provider
/// text that is not a known provider and an empty place); the first that fails, as a warning
/// box, or nothing.
std::optional<Refusal> check_save_start(const QList<ClaimRow>& rows, const SaveForm& form,
                                        const QMap<QString, QString>& user_map);

/// The job for the chosen rows, with copies of what the worker needs. Call only after
/// check_save_start has passed. `error_log` and `clock` are left for the caller.
SaveJob make_save_job(const QList<ClaimRow>& rows, const PersonCache& person_cache,
                      const SaveForm& form, const QMap<QString, QString>& user_map,
                      const QString& hospcode);

/// The text of the one box of a save that failed as a whole. The program's own texts (Thai) are
/// shown as they are; the database driver's (English) follows a Thai line that says what
/// happened and what to do, so that the box reads Thai first, the driver's text after it.
QString save_failed_text(const QString& error);

}  // namespace meridan
