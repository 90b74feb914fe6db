#pragma once
// The update check without windows: reading the manifest and comparing versions, the download of
// the installer into a folder only the user can write, and the installer's signature check.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "common/deployment_settings.h"
#include "server/server_client.h"

namespace meridan {

inline const QString UPDATE_FILE_NAME = QStringLiteral("MERIDAN_Update.exe");

/// Writes one line, UTF-8, to the standard output and flushes it: the update check's diagnostics
/// are for whoever runs the program from a terminal, never for the user.
void write_stdout_line(const QString& line);

/// Compares two versions as decimal numbers ("2.10" is 2.1, so older than "2.2"); -1, 0 or 1.
/// Throws UserError when either is not a decimal number (such as "2.3.1").
int compare_decimal_versions(const QString& a, const QString& b);

/// The manifest's "version" as written there: text as is, a JSON number in its shortest form,
/// "0.0" when the field is missing. Throws UserError for any other kind of value.
QString manifest_version_text(const QJsonObject& manifest);

/// True when the manifest's version is strictly greater than `current`. Throws UserError when the
/// version is not a decimal number.
bool manifest_offers_newer(const QJsonObject& manifest, const QString& current = CURRENT_VERSION);

/// What the question and the download need from a manifest.
struct UpdateOffer {
    QString version;    ///< as written in the manifest
    QString changelog;  ///< empty when missing
    std::optional<QString> url;
    QString signature;  ///< Base64 Ed25519 signature of the installer; empty when missing
};
UpdateOffer read_update_offer(const QJsonObject& manifest);

/// The three lines of the "Update Available" question.
QString update_question(const UpdateOffer& offer);

/// The check itself, on a worker thread: fetches the manifest and returns it when it offers a
/// newer version than CURRENT_VERSION. Every failure is written to the standard output only and
/// gives nothing.
std::optional<QJsonObject> run_update_check(const ServerClient& client, qint64 unix_time);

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

/// Checks the file at `path`, as it lies on disk, against `signature_b64` (Ed25519, detached,
/// standard Base64) and the deployment's `public_key_b64`. Throws UserError saying which of key,
/// signature or file is at fault.
void verify_installer(const QString& path, const QString& public_key_b64,
                      const QString& signature_b64);

}  // namespace meridan
