#pragma once
// The reporting server's endpoints, as blocking calls made on the calling thread.
// Each call owns its own network manager and a local event loop, so any worker can make it; the
// windows never make one on the UI thread (its queued calls would run under the call).

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>

#include "common/deployment_settings.h"

namespace meridan {

struct AppContext;

inline const QString SERVER_API_URL = QStringLiteral("/kpi/import_ktb/receive_claim.php");
inline const QString KPI_API_URL = QStringLiteral("/kpi/import_ktb/upload_kpi.php");
inline const QString UPDATE_CHECK_URL = QStringLiteral("/kpi/updates/version.json");

inline const QByteArray UPDATE_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

/// Which way a request failed, so each caller can word its own message.
enum class HttpFailure {
    None,          ///< answered, and the answer is what the caller relies on
    NoConnection,  ///< refused, host not found, connection dropped
    Timeout,       ///< no complete answer within the time-out
    Certificate,   ///< the server's certificate was refused
    Status,        ///< an answer whose status the call counts as a failure
    NotJson,       ///< an answer whose body is not the JSON object the call expects
    Io,            ///< the caller's sink refused a piece (download)
    TooLarge,      ///< the answer's body grew beyond the bound of its endpoint; reading stopped
};

// How much of an answer's body each endpoint keeps in memory. Whatever a server sends beyond
// these is not read: the request is aborted and fails with HttpFailure::TooLarge.
/// The probes only need the status; their body is read only to end the answer cleanly.
inline constexpr qint64 PROBE_ANSWER_LIMIT = 64 * 1024;
/// The receivers answer with a short JSON object.
inline constexpr qint64 UPLOAD_ANSWER_LIMIT = 4 * 1024 * 1024;
/// The update manifest is a handful of fields, fetched at every start.
inline constexpr qint64 MANIFEST_LIMIT = 64 * 1024;
/// The body of a failing download (status 400 or more), kept only as a diagnostic.
inline constexpr qint64 DOWNLOAD_ERROR_LIMIT = 64 * 1024;

/// "64 KB", "4 MB": a bound as the user reads it.
QString size_limit_text(qint64 bytes);
/// The text of HttpFailure::TooLarge for `limit`.
QString answer_too_large_text(qint64 limit);

struct HttpResult {
    HttpFailure failure = HttpFailure::None;
    int status = 0;      ///< HTTP status, 0 when no answer came
    QByteArray body;     ///< the answer's body (empty for streamed downloads)
    QJsonObject json;    ///< the parsed body, for calls that read JSON
    QString error_text;  ///< the failure's text; empty on success
    /// The request was handed to the connection (uploads only): from then on the server may have
    /// taken it, whatever comes back.
    bool request_sent = false;

    bool ok() const { return failure == HttpFailure::None; }
    /// True when the server answered at all, whatever its status.
    bool answered() const { return status != 0; }
    /// The request went out and no whole answer came back (a connection reset or closed, a
    /// time-out, an answer cut off): the server may or may not have taken it. Sending it again
    /// is the user's decision, after checking with the province.
    bool answer_unknown() const {
        return request_sent &&
               (failure == HttpFailure::NoConnection || failure == HttpFailure::Timeout);
    }
};

/// One HTTPS request. `timeout_ms` of 0 means none.
struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int timeout_ms = 0;
    /// Fails with HttpFailure::Timeout when nothing arrives for this long; 0 means never.
    int stall_timeout_ms = 0;
    /// The most of the answer's body kept in `HttpResult::body` (for a streamed download: of a
    /// failing answer's body); beyond it the request fails with HttpFailure::TooLarge. 0: none.
    qint64 max_body_bytes = 0;
};

/// Sends `request`, trusting the system's CAs plus `ca_file` when given. Certificates are verified.
/// `on_piece`, when set, receives the body in pieces as it arrives (and the body is not kept);
/// returning false stops with HttpFailure::Io. `on_total` receives "content-length" (0 if absent).
HttpResult send_request(const HttpRequest& request, const QString& ca_file,
                        const std::function<bool(const QByteArray&)>& on_piece = {},
                        const std::function<void(qint64)>& on_total = {});

/// The TLS settings of every request: the peer verified against the system's CAs plus
/// `ca_file` when given.
QSslConfiguration server_ssl_configuration(const QString& ca_file);

/// Sends `request` once, over a connection of its own that carries nothing else, and never sends
/// it again, whatever happens to the connection (QNetworkAccessManager resends a request whose
/// connection closes before an answer). HTTP/1.1 without redirects. `timeout_ms` bounds the whole
/// exchange, `stall_timeout_ms` each wait; 0 means none. Sets `request_sent` once the request has
/// been handed to the encrypted connection.
HttpResult send_once(const HttpRequest& request, const QString& ca_file);

class ServerClient {
  public:
    explicit ServerClient(DeploymentSettings settings, ServerTimeouts timeouts = {});

    /// The endpoint URL for `path`.
    QUrl endpoint(const QString& path) const;

    /// GET SERVER_API_URL; any answer is success (online).
    HttpResult status_probe() const;
    /// GET SERVER_API_URL within the login's time-out; any answer is success.
    HttpResult login_probe() const;
    /// POST a ClaimUpload, sent once. A status of 500 or more fails; any other answer must be a
    /// JSON object. Fails with a time-out when nothing moves for claims_upload_ms, or when the
    /// whole answer is not in after claims_upload_deadline_ms.
    HttpResult upload_claims(const QByteArray& json_body) const;
    /// POST a KpiReport, sent once, within kpi_upload_ms. A status of 400 or more fails; the
    /// answer must be JSON.
    HttpResult upload_kpi(const QByteArray& json_body, const QString& app_version) const;
    /// GET the update manifest with "?t={unix_time}". Only status 200 is read; a JSON object.
    HttpResult fetch_manifest(qint64 unix_time) const;
    /// Streams `url` into `on_piece`. A status of 400 or more fails. No overall time-out.
    HttpResult download(const QUrl& url, const std::function<bool(const QByteArray&)>& on_piece,
                        const std::function<void(qint64)>& on_total) const;

    const DeploymentSettings& settings() const { return settings_; }
    const ServerTimeouts& timeouts() const { return timeouts_; }

  private:
    /// POSTs `request` as JSON with the API key, sent once; a status of `failing_status` or more
    /// fails, and any other answer must be a JSON object of at most UPLOAD_ANSWER_LIMIT.
    HttpResult upload_json(HttpRequest request, int failing_status) const;

    DeploymentSettings settings_;
    ServerTimeouts timeouts_;
};

/// The client for the deployment and the time-outs that `context` holds.
ServerClient server_client(const AppContext& context);

}  // namespace meridan
