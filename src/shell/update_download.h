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

/// The largest installer downloaded or checked, whatever the manifest or the server says.
inline constexpr qint64 INSTALLER_SIZE_LIMIT = 512LL * 1024 * 1024;

/// How large the installer may be.
struct InstallerBounds {
    /// The manifest's "size": 0 when it states none, -1 when what it states is no whole number
    /// of bytes above 0. A stated size must be met exactly.
    qint64 stated_size = 0;
    qint64 hard_limit = INSTALLER_SIZE_LIMIT;
};

/// Streams the installer at `url` into `target`, calling `progress` with the fraction written
/// after each piece when the answer gives its length. The target is opened only once the answer
/// has started to arrive without a failing status, and never through a link planted in its place.
/// Stops as soon as the body outgrows `bounds`. Throws UserError with the failure's text; a file
/// this download began is removed first, so no part of an installer is ever left behind.
void download_installer(const ServerClient& client, const QString& url, const QString& target,
                        const std::function<void(double)>& progress,
                        const InstallerBounds& bounds = {});

}  // namespace meridan
