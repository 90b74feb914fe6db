/*
 * Checks the intake, loads the claims and builds the upload body in one call; a refusal is thrown
 * before the ZIP is loaded, and nothing is sent from here.
 */
#include "ktb/ktb_cli.h"

#include "common/protected_zip.h"
#include "common/user_error.h"
#include "ktb/claim_load.h"

namespace meridan {

QByteArray ktb_convert(const QString& path, const QString& password, const QString& hospcode,
                       const DeploymentSettings& settings) {
    if (const auto refusal = check_intake(path, password, hospcode, REFUSAL_TEXT_KTB))
        throw UserError(refusal->title, refusal->text);
    const LoadedClaims loaded = load_claim_zip(path, password, hospcode, settings.cid_salt);
    return build_claim_upload(hospcode, loaded.auth_key, loaded.table);
}

}  // namespace meridan
