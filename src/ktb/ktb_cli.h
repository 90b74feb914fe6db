#pragma once
// The Export KTB load as the command-line tool runs it: the intake's checks without dialogs, then
// the load and the body, with the tab's own texts on failure.

#include <QByteArray>
#include <QString>

#include "common/deployment_settings.h"
#include "ktb/claim_upload.h"

namespace meridan {

/// Checks `path` and `password` as the intake dialog does (refusal text of the Export KTB tab),
/// loads the report and returns the ClaimUpload the tab would send. Throws UserError with the box
/// of the refusal (title and text) or the text of the failed load.
QByteArray ktb_convert(const QString& path, const QString& password, const QString& hospcode,
                       const DeploymentSettings& settings);

}  // namespace meridan
