#include "server/server_client.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTimer>

#include "common/app_context.h"
#include "common/common_texts.h"
#include "server/server_texts.h"

namespace meridan {
namespace {

/// Parses `result.body` as a JSON object into `result.json`, or marks the result NotJson.
void read_json_object(HttpResult& result) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(result.body, &err);
    // Valid JSON can still fail here: "[1,2]" parses without error but is an array, which gives
    // the second message.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        result.failure = HttpFailure::NotJson;
        result.error_text = err.error != QJsonParseError::NoError
                                ? QStringLiteral("answer is not JSON: %1").arg(err.errorString())
                                : QStringLiteral("answer is not a JSON object");
        return;
    }
    result.json = doc.object();
}

/// True when `error` is no mere report of the status line: Qt turns a status of 400 or more into
/// a content, server or "invalid operation" error of its own, which the callers judge by status.
bool broken_answer(QNetworkReply::NetworkError error, int status) {
    // Examples: 404 with ContentNotFoundError only repeats the status, so false; 200 with
    // RemoteHostClosedError was cut off, so true; 500 with RemoteHostClosedError is also true, as
    // that error is outside the ranges below.
    if (error == QNetworkReply::NoError) return false;
    if (status < 400) return true;
    const bool of_status = (error >= QNetworkReply::ContentAccessDenied &&
                            error <= QNetworkReply::UnknownContentError) ||
                           (error >= QNetworkReply::InternalServerError &&
                            error <= QNetworkReply::UnknownServerError) ||
                           error == QNetworkReply::ProtocolInvalidOperationError ||
                           error == QNetworkReply::ProxyAuthenticationRequiredError;
    return !of_status;
}

void fail_on_status(HttpResult& result, int from_status) {
    if (result.ok() && result.status >= from_status) {
        result.failure = HttpFailure::Status;
        result.error_text = http_status_text(result.status);
    }
}

}  // namespace

QString size_limit_text(qint64 bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0) return QStringLiteral("%1 KB").arg(bytes / 1024);
    return bytes_text(bytes);
}

QString answer_too_large_text(qint64 limit) {
    return too_large_answer_text(size_limit_text(limit), limit);
}

QSslConfiguration server_ssl_configuration(const QString& ca_file) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!ca_file.isEmpty()) {
        config.addCaCertificates(QSslCertificate::fromPath(ca_file, QSsl::Pem));
    }
    return config;
}

HttpResult send_request(const HttpRequest& request, const QString& ca_file,
                        const std::function<bool(const QByteArray&)>& on_piece,
                        const std::function<void(qint64)>& on_total) {
    QNetworkAccessManager manager;
    manager.setAutoDeleteReplies(false);
    QNetworkRequest req(request.url);
    req.setSslConfiguration(server_ssl_configuration(ca_file));
    for (const auto& [name, value] : request.headers) req.setRawHeader(name, value);

    QNetworkReply* reply = manager.sendCustomRequest(
        req, request.method,
        request.body.isEmpty() && request.method == "GET" ? QByteArray() : request.body);

    HttpResult result;
    QEventLoop loop;
    bool timed_out = false;
    bool sink_refused = false;
    bool header_seen = false;
    // Set only when the peer's certificate was checked and refused; a handshake that fails for
    // another reason (a server that does not speak TLS) is a connection failure.
    QString ssl_error_text;

    QTimer timer;
    timer.setSingleShot(true);
    if (request.timeout_ms > 0) {
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            timed_out = true;
            reply->abort();
        });
        timer.start(request.timeout_ms);
    }
    bool stalled = false;
    QTimer stall;
    stall.setSingleShot(true);
    if (request.stall_timeout_ms > 0) {
        QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
            stalled = true;
            reply->abort();
        });
        auto restart = [&] { stall.start(request.stall_timeout_ms); };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, restart);
        QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, restart);
        QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, restart);
        restart();
    }
    QObject::connect(reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        QStringList texts;
        for (const auto& e : errors) texts << e.errorString();
        ssl_error_text = texts.join(QStringLiteral("; "));
    });
    auto status_of = [&] {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    // The body kept in memory grows only up to its bound; a server that sends more (or announces
    // more) is cut off there rather than buffered whole.
    const qint64 limit = request.max_body_bytes;
    bool too_large = false;
    auto keep = [&](const QByteArray& bytes) {
        if (too_large) return;
        if (limit > 0 && result.body.size() + bytes.size() > limit) {
            too_large = true;
            reply->abort();
            return;
        }
        result.body += bytes;
    };
    auto announced_too_large = [&] {
        bool ok = false;
        const qint64 n = reply->rawHeader("content-length").toLongLong(&ok);
        return limit > 0 && ok && n > limit;
    };
    auto deliver = [&] {
        if (!header_seen) {
            header_seen = true;
            if (on_total) {
                bool ok = false;
                const qint64 n = reply->rawHeader("content-length").toLongLong(&ok);
                on_total(ok && n > 0 ? n : 0);
            }
        }
        if (status_of() >= 400) {
            if (announced_too_large()) {
                too_large = true;
                reply->abort();
                return;
            }
            keep(reply->readAll());
            return;
        }
        while (reply->bytesAvailable() > 0 && !sink_refused) {
            const QByteArray piece = reply->read(8192);
            if (piece.isEmpty()) continue;
            if (!on_piece(piece)) {
                sink_refused = true;
                reply->abort();
            }
        }
    };
    if (on_piece) {
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, deliver);
    } else {
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            if (announced_too_large()) {
                too_large = true;
                reply->abort();
                return;
            }
            keep(reply->readAll());
        });
    }
    // Bytes not yet taken by the handlers above wait in the reply; this keeps that small too.
    reply->setReadBufferSize(256 * 1024);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    if (!reply->isFinished()) {
        loop.exec();
    }
    timer.stop();
    stall.stop();
    if (on_piece && !sink_refused && !timed_out && !too_large &&
        reply->error() == QNetworkReply::NoError) {
        deliver();
    }
    if (!on_piece && !too_large && !timed_out && !stalled) keep(reply->readAll());

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timed_out) {
        result.failure = HttpFailure::Timeout;
        result.error_text =
            no_answer_within_text(QStringLiteral("%1").arg(request.timeout_ms / 1000.0, 0, 'g', 3));

    } else if (stalled) {
        result.failure = HttpFailure::Timeout;
        const QString seconds = QString::number(request.stall_timeout_ms / 1000.0, 'g', 3);
        result.error_text =
            status.isValid() ? no_data_for_text(seconds) : no_answer_within_text(seconds);

    } else if (too_large) {
        // The server answered; it just said too much. The probes still count it as reachable.
        result.failure = HttpFailure::TooLarge;
        result.status = status.toInt();
        result.body.clear();
        result.error_text = answer_too_large_text(limit);
    } else if (sink_refused) {
        result.failure = HttpFailure::Io;
        result.status = status.toInt();
        result.error_text = QStringLiteral("writing the download failed");
    } else if (reply->error() == QNetworkReply::SslHandshakeFailedError &&
               !ssl_error_text.isEmpty()) {
        result.failure = HttpFailure::Certificate;
        result.error_text = ssl_error_text;
    } else if (status.isValid() && status.toInt() > 0) {
        result.status = status.toInt();
        // An answer that ended in a network error (cut off half-way, a redirect that was refused,
        // a protocol error) is not an answer the caller can rely on, whatever its status line
        // said. The server still answered, so the probes count it as reachable.
        if (broken_answer(reply->error(), result.status)) {
            result.failure = HttpFailure::NoConnection;
            result.error_text = reply->errorString();
        }
    } else {
        result.failure = HttpFailure::NoConnection;
        result.error_text = reply->errorString();
    }
    delete reply;
    return result;
}

ServerClient server_client(const AppContext& context) {
    return ServerClient(context.settings, context.timeouts);
}

ServerClient::ServerClient(DeploymentSettings settings, ServerTimeouts timeouts)
    : settings_(std::move(settings)), timeouts_(timeouts) {}

QUrl ServerClient::endpoint(const QString& path) const {
    // Plain concatenation: the paths in the header begin with a slash, so server_url must not end
    // with one.
    return QUrl(settings_.server_url + path);
}

HttpResult ServerClient::status_probe() const {
    HttpRequest r;
    r.url = endpoint(SERVER_API_URL);
    r.timeout_ms = timeouts_.status_probe_ms;
    r.max_body_bytes = PROBE_ANSWER_LIMIT;
    return send_request(r, settings_.ca_file);
}

HttpResult ServerClient::login_probe() const {
    HttpRequest r;
    r.url = endpoint(SERVER_API_URL);
    r.timeout_ms = timeouts_.login_probe_ms;
    r.max_body_bytes = PROBE_ANSWER_LIMIT;
    return send_request(r, settings_.ca_file);
}

HttpResult ServerClient::upload_json(HttpRequest request, int failing_status) const {
    request.method = "POST";
    request.headers.prepend({"X-Api-Key", settings_.api_key.toUtf8()});
    request.headers.prepend({"Content-Type", "application/json"});
    request.max_body_bytes = UPLOAD_ANSWER_LIMIT;
    HttpResult result = send_once(request, settings_.ca_file);
    fail_on_status(result, failing_status);
    if (result.ok()) read_json_object(result);
    return result;
}

HttpResult ServerClient::upload_claims(const QByteArray& json_body) const {
    HttpRequest r;
    r.url = endpoint(SERVER_API_URL);
    r.body = json_body;
    // The limit holds for connecting and for each wait on the answer: a large report on a slow
    // line keeps going as long as bytes move, up to the deadline of the whole upload.
    r.stall_timeout_ms = timeouts_.claims_upload_ms;
    r.timeout_ms = timeouts_.claims_upload_deadline_ms;
    // Below 500 the claims receiver still answers with its JSON message, which says why it refused.
    return upload_json(r, 500);
}

HttpResult ServerClient::upload_kpi(const QByteArray& json_body, const QString& app_version) const {
    HttpRequest r;
    r.url = endpoint(KPI_API_URL);
    r.headers = {{"X-App-Version", app_version.toUtf8()}};
    r.body = json_body;
    r.timeout_ms = timeouts_.kpi_upload_ms;
    return upload_json(r, 400);
}

HttpResult ServerClient::fetch_manifest(qint64 unix_time) const {
    HttpRequest r;
    r.url = QUrl(endpoint(UPDATE_CHECK_URL).toString() + QStringLiteral("?t=%1").arg(unix_time));
    r.headers = {{"User-Agent", UPDATE_USER_AGENT}, {"Accept", "application/json"}};
    r.timeout_ms = timeouts_.manifest_ms;
    r.max_body_bytes = MANIFEST_LIMIT;
    HttpResult result = send_request(r, settings_.ca_file);
    if (result.ok() && result.status != 200) {
        result.failure = HttpFailure::Status;
        result.error_text = http_status_text(result.status);
    }
    if (result.ok()) read_json_object(result);
    return result;
}

HttpResult ServerClient::download(const QUrl& url,
                                  const std::function<bool(const QByteArray&)>& on_piece,
                                  const std::function<void(qint64)>& on_total) const {
    HttpRequest r;
    r.url = url;
    r.stall_timeout_ms = timeouts_.download_stall_ms;
    r.max_body_bytes = DOWNLOAD_ERROR_LIMIT;
    HttpResult result = send_request(r, settings_.ca_file, on_piece, on_total);
    fail_on_status(result, 400);
    return result;
}

}  // namespace meridan
