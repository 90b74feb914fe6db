#pragma once
// The update check's manifest: fetching it, reading the version it offers and comparing that with
// the running version, and the question put to the user.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

#include "common/deployment_settings.h"
#include "server/server_client.h"

namespace meridan {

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
    /// The installer's size in bytes ("size", a JSON number or digits as text): 0 when missing,
    /// -1 when it is no whole number above 0 (the download then refuses to start).
    qint64 size = 0;
};
UpdateOffer read_update_offer(const QJsonObject& manifest);

/// The three lines of the "Update Available" question.
QString update_question(const UpdateOffer& offer);

/// The check itself, on a worker thread: fetches the manifest and returns it when it offers a
/// newer version than CURRENT_VERSION. Every failure is written to the standard output only and
/// gives nothing.
std::optional<QJsonObject> run_update_check(const ServerClient& client, qint64 unix_time);

}  // namespace meridan
