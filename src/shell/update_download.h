#pragma once
// The download of the installer: into a folder only the user can write, streamed into a file that
// is created anew so that nothing planted at its path is written through.

#include <QString>
#include <functional>

#include "server/server_client.h"

namespace meridan {

inline const QString UPDATE_FILE_NAME = QStringLiteral("MERIDAN_Update.exe");

/// The folder the installer goes to, made if missing. On Windows the user's %TEMP%; elsewhere a
/// folder under the user's runtime (or cache) folder that only the user can write, because the
/// usual temporary folder is shared between users. `override_dir`, when set, is used instead but
/// checked the same way. Throws UserError when the folder cannot be made private.
QString update_download_dir(const QString& override_dir = {});

/// Streams the installer at `url` into `target`, calling `progress` with the fraction written
/// after each piece when the answer gives its length. The target is opened only once the answer
/// has started to arrive without a failing status, and never through a link planted in its place.
/// Throws UserError with the failure's text; a partly written file is left where it is.
void download_installer(const ServerClient& client, const QString& url, const QString& target,
                        const std::function<void(double)>& progress);

}  // namespace meridan
