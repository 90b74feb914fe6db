// An upload written once over a TLS connection of its own.
//
// QNetworkAccessManager resends a request on its own when the connection closes before an answer
// (Qt 6.4: QHttpNetworkConnectionChannel retries up to three times on a new connection), and it
// offers no switch to stop that. For a GET that is harmless; for an upload it means the same
// report arriving at the province up to four times. So the two uploads speak HTTP/1.1 themselves
// over a QSslSocket, with the same certificate checks, and never write their request twice.

#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>

#include "server/server_client.h"
#include "server/server_texts.h"

namespace meridan {
namespace {

/// Reads one HTTP/1.1 answer as its bytes arrive: the head (interim 1xx answers skipped), then
/// the body framed by "Transfer-Encoding: chunked", "Content-Length" or the end of the connection.
class AnswerReader {
  public:
    /// `limit`: the most of the body kept; 0 for none.
    explicit AnswerReader(qint64 limit) : limit_(limit) {}

    /// Takes more bytes; false when they cannot be an HTTP answer (error() says why) or when the
    /// body outgrows its bound (too_large()).
    bool feed(const QByteArray& bytes) {
        buffer_ += bytes;
        while (!complete_ && !broken_) {
            if (!head_done_) {
                if (!read_head()) break;
            } else if (framing_ == Framing::Chunked) {
                if (!read_chunk()) break;
            } else {
                if (framing_ == Framing::Length) {
                    const qint64 missing = length_ - body_.size();
                    body_ += buffer_.left(missing);
                    buffer_.remove(0, std::min<qint64>(missing, buffer_.size()));
                    complete_ = body_.size() == length_;
                } else {
                    body_ += buffer_;
                    buffer_.clear();
                }
                break;
            }
        }
        // Framing bytes beyond the head are at most a chunk-size line; anything that keeps
        // piling up unread is as much too large as a body would be.
        if (!broken_ && limit_ > 0 &&
            (body_.size() > limit_ || (head_done_ && buffer_.size() > limit_ + 1024))) {
            too_large_ = true;
            fail(answer_too_large_text(limit_));
        }
        return !broken_;
    }
    /// The connection has ended: an answer framed by its end is now whole.
    void closed() {
        if (head_done_ && framing_ == Framing::UntilClose) complete_ = true;
    }

    bool complete() const { return complete_; }
    bool too_large() const { return too_large_; }
    bool head_done() const { return head_done_; }
    int status() const { return status_; }
    const QByteArray& body() const { return body_; }
    const QString& error() const { return error_; }

  private:
    enum class Framing { Length, Chunked, UntilClose };

    bool fail(const QString& why) {
        broken_ = true;
        error_ = why;
        return false;
    }

    bool read_head() {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer_.size() > 64 * 1024) return fail(QStringLiteral("answer head too long"));
            return false;
        }
        const QList<QByteArray> lines = buffer_.left(end).split('\n');
        buffer_.remove(0, end + 4);
        const QList<QByteArray> status_line = lines.value(0).trimmed().split(' ');
        bool ok = false;
        const int status = status_line.value(1).toInt(&ok);
        if (!status_line.value(0).startsWith("HTTP/1.") || !ok || status < 100 || status > 999)
            return fail(QStringLiteral("not an HTTP answer"));
        if (status < 200) return true;  // 100 Continue and the like: the real answer follows
        status_ = status;
        head_done_ = true;
        framing_ = Framing::UntilClose;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
                framing_ = Framing::Chunked;
            } else if (name == "content-length" && framing_ != Framing::Chunked) {
                length_ = value.toLongLong(&ok);
                if (!ok || length_ < 0) return fail(QStringLiteral("bad Content-Length"));
                framing_ = Framing::Length;
            }
        }
        if (limit_ > 0 && framing_ == Framing::Length && length_ > limit_) {
            too_large_ = true;
            return fail(answer_too_large_text(limit_));
        }
        if (status_ == 204 || status_ == 304 || (framing_ == Framing::Length && length_ == 0))
            complete_ = true;
        return true;
    }

    /// One step of a chunked body: a size line, a chunk with its line end, or the trailer.
    bool read_chunk() {
        const qsizetype eol = buffer_.indexOf("\r\n");
        if (chunk_left_ < 0) {  // expecting a size line, or the trailer after the last chunk
            if (eol < 0) return false;
            const QByteArray line = buffer_.left(eol);
            buffer_.remove(0, eol + 2);
            if (in_trailer_) {
                if (line.isEmpty()) complete_ = true;
                return true;
            }
            bool ok = false;
            const qint64 size = line.split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) return fail(QStringLiteral("bad chunk size"));
            if (size == 0) {
                in_trailer_ = true;
            } else {
                chunk_left_ = size;
            }
            return true;
        }
        // The chunk's data, then its "\r\n".
        if (buffer_.size() < chunk_left_ + 2) {
            const qint64 take = std::min<qint64>(buffer_.size(), chunk_left_);
            body_ += buffer_.left(take);
            buffer_.remove(0, take);
            chunk_left_ -= take;
            if (chunk_left_ > 0 || buffer_.size() < 2) return false;
        } else {
            body_ += buffer_.left(chunk_left_);
            buffer_.remove(0, chunk_left_);
            chunk_left_ = 0;
        }
        if (!buffer_.startsWith("\r\n")) return fail(QStringLiteral("bad chunk end"));
        buffer_.remove(0, 2);
        chunk_left_ = -1;
        return true;
    }

    QByteArray buffer_;
    QByteArray body_;
    QString error_;
    int status_ = 0;
    bool head_done_ = false;
    bool complete_ = false;
    bool broken_ = false;
    Framing framing_ = Framing::UntilClose;
    qint64 length_ = -1;
    qint64 chunk_left_ = -1;
    bool in_trailer_ = false;
    qint64 limit_ = 0;
    bool too_large_ = false;
};

QString seconds_text(int ms) {
    return QString::number(ms / 1000.0, 'g', 3);
}

}  // namespace

HttpResult send_once(const HttpRequest& request, const QString& ca_file) {
    const QUrl& url = request.url;
    const QString host = url.host();
    const int port = url.port(443);
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toUtf8();

    QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\n";
    const QByteArray host_text = url.host(QUrl::FullyEncoded).toUtf8();
    head += "Host: " + (host_text.contains(':') ? '[' + host_text + ']' : host_text);
    if (port != 443) head += ':' + QByteArray::number(port);
    head += "\r\n";
    for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    // One request per connection: nothing else is ever sent on it, so nothing can go twice.
    head += "Connection: close\r\n\r\n";

    QSslSocket socket;
    socket.setSslConfiguration(server_ssl_configuration(ca_file));
    // What the answer reader has not taken yet stays small however fast the server sends.
    socket.setReadBufferSize(256 * 1024);

    HttpResult result;
    AnswerReader answer(request.max_body_bytes);
    QEventLoop loop;
    enum class End { Running, Answered, Deadline, Stalled, Broken, TooLarge } end = End::Running;
    QString socket_error;
    QString ssl_error_text;
    auto finish = [&](End how) {
        if (end != End::Running) return;
        end = how;
        loop.quit();
    };

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { finish(End::Deadline); });
    QTimer stall;
    stall.setSingleShot(true);
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] { finish(End::Stalled); });
    auto moved = [&] {
        if (request.stall_timeout_ms > 0) stall.start(request.stall_timeout_ms);
    };

    auto take = [&] {
        if (!answer.feed(socket.readAll())) {
            socket_error = answer.error();
            finish(answer.too_large() ? End::TooLarge : End::Broken);
        } else if (answer.complete()) {
            finish(End::Answered);
        }
    };
    auto ended = [&] {
        take();
        if (end != End::Running) return;
        answer.closed();
        if (answer.complete()) {
            finish(End::Answered);
        } else {
            if (socket_error.isEmpty()) socket_error = socket.errorString();
            finish(End::Broken);
        }
    };

    QObject::connect(&socket, &QSslSocket::connected, &loop, moved);
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, [&] {
        moved();
        // From here on the server may have the report: whatever happens next, the outcome of
        // this upload is unknown until a whole answer says otherwise.
        result.request_sent = true;
        socket.write(head + request.body);
    });
    QObject::connect(&socket, &QSslSocket::encryptedBytesWritten, &loop, moved);
    QObject::connect(&socket, &QSslSocket::readyRead, &loop, [&] {
        moved();
        take();
    });
    QObject::connect(&socket, &QSslSocket::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        QStringList texts;
        for (const auto& e : errors) texts << e.errorString();
        ssl_error_text = texts.join(QStringLiteral("; "));
    });
    QObject::connect(&socket, &QSslSocket::errorOccurred, &loop,
                     [&](QAbstractSocket::SocketError error) {
                         if (error == QAbstractSocket::RemoteHostClosedError) {
                             ended();
                             return;
                         }
                         take();
                         if (socket_error.isEmpty()) socket_error = socket.errorString();
                         finish(End::Broken);
                     });
    QObject::connect(&socket, &QSslSocket::disconnected, &loop, ended);

    if (request.timeout_ms > 0) deadline.start(request.timeout_ms);
    moved();
    socket.connectToHostEncrypted(host, quint16(port));
    if (end == End::Running) {
        loop.exec();
    }
    deadline.stop();
    stall.stop();
    QObject::disconnect(&socket, nullptr, &loop, nullptr);
    socket.abort();

    switch (end) {
        case End::Answered:
            result.status = answer.status();
            result.body = answer.body();
            break;
        case End::TooLarge:
            // The server answered, and said more than any receiver's answer holds: the request
            // went out and its fate stays with the server.
            result.failure = HttpFailure::TooLarge;
            result.status = answer.status();
            result.error_text = socket_error;
            break;
        case End::Deadline:
            result.failure = HttpFailure::Timeout;
            result.status = answer.status();
            result.error_text = answer.head_done()
                                    ? answer_not_complete_text(seconds_text(request.timeout_ms))
                                    : no_answer_within_text(seconds_text(request.timeout_ms));
            break;
        case End::Stalled:
            result.failure = HttpFailure::Timeout;
            result.status = answer.status();
            result.error_text = answer.head_done()
                                    ? no_data_for_text(seconds_text(request.stall_timeout_ms))
                                    : no_answer_within_text(seconds_text(request.stall_timeout_ms));

            break;
        case End::Broken:
        case End::Running:
            if (!result.request_sent && !ssl_error_text.isEmpty()) {
                result.failure = HttpFailure::Certificate;
                result.error_text = ssl_error_text;
            } else {
                // A connection refused or dropped, or an answer cut off half-way: a server that
                // answered in part still counts as one that answered.
                result.failure = HttpFailure::NoConnection;
                result.status = answer.status();
                result.error_text = socket_error.isEmpty() ? socket.errorString() : socket_error;
            }
            break;
    }
    return result;
}

}  // namespace meridan
