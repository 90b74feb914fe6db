#pragma once
// An HTTPS server on loopback whose answers are scripted per path and which records every request
// it receives, for the tests and the demo. It runs on threads of its own; every method may be
// called from any thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace meridan::peer {

/// One answer of the server.
struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms = 0;        ///< wait this long before answering
    bool no_answer = false;  ///< accept the request but never answer until the server stops
    bool chunked = false;    ///< send the body chunked, without "Content-Length"
    /// Announce the whole body's "Content-Length" but close the connection after this many bytes
    /// of it (an answer cut off half-way); negative: send it whole.
    long long cut_after = -1;
    /// Read the whole request, record it, then reset the connection without a byte of answer:
    /// a server that took the request and died (or a line that broke) before it could answer.
    bool reset_after_body = false;
    /// Send the status line and headers at once, then the body one byte every this many
    /// milliseconds; 0: the body at once.
    int trickle_ms = 0;
    /// When not negative, the body is this many bytes of `generated_fill`, made piece by piece as
    /// it is sent and never held whole (a huge or endless answer costs the server nothing);
    /// `body` is ignored. Sent with "Content-Length", or chunked when `chunked` is set.
    long long generated_size = -1;
    char generated_fill = 'x';

    /// A body without end: chunked, until the client goes away or the server stops.
    static constexpr long long ENDLESS = -2;

    static Answer json(int status, std::string body) {
        Answer a;
        a.status = status;
        a.body = std::move(body);
        return a;
    }
    static Answer text(int status, std::string body) {
        Answer a = json(status, std::move(body));
        a.content_type = "text/plain; charset=utf-8";
        return a;
    }
    static Answer silent() {
        Answer a;
        a.no_answer = true;
        return a;
    }
    static Answer reset() {
        Answer a;
        a.reset_after_body = true;
        return a;
    }
    /// `size` bytes of filler (or Answer::ENDLESS), chunked or with "Content-Length".
    static Answer generated(int status, long long size, bool chunked) {
        Answer a;
        a.status = status;
        a.generated_size = size;
        a.chunked = chunked || size == ENDLESS;
        a.content_type = "application/octet-stream";
        return a;
    }
    static Answer trickle(int status, std::string body, int interval_ms) {
        Answer a = json(status, std::move(body));
        a.trickle_ms = interval_ms;
        return a;
    }
};

/// One request as the server received it.
struct ReceivedRequest {
    std::string method;
    std::string path;   ///< without the query
    std::string query;  ///< the raw text after "?", empty when none
    std::vector<std::pair<std::string, std::string>> headers;  ///< sorted by name, as received
    std::string body;

    /// The first header named `name` (case-insensitive), if any.
    std::optional<std::string> header(const std::string& name) const;
    /// The value of query parameter `name` (decoded), if any.
    std::optional<std::string> query_param(const std::string& name) const;
};

class HttpsServer {
  public:
    using Handler = std::function<Answer(const ReceivedRequest&)>;

    /// Serves with the given PEM certificate (chain) and key. Nothing listens before start().
    HttpsServer(std::string cert_file, std::string key_file);
    /// Stops the server; also releases requests held by Answer::no_answer.
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    /// Listens on `host`:`port` (0: a free port) and returns the port. Throws std::runtime_error
    /// when the certificate cannot be loaded or the port cannot be bound.
    int start(const std::string& host = "127.0.0.1", int port = 0);
    /// Stops listening, releases waiting answers and joins every thread. Idempotent.
    void stop();
    int port() const;

    /// The answer to `method` `path` (exact path, query ignored), replacing an earlier one.
    void set_answer(const std::string& method, const std::string& path, Answer answer);
    /// Answers every request that has no set answer; by default 404 with a JSON message.
    void set_fallback(Handler handler);
    /// Forgets every set answer (the fallback stays).
    void clear_answers();

    /// Every request received so far, in the order received.
    std::vector<ReceivedRequest> requests() const;
    std::size_t request_count() const;
    /// The requests received so far for `method` `path` (query ignored).
    std::size_t request_count(const std::string& method, const std::string& path) const;
    void clear_requests();
    /// Waits until at least `count` requests have arrived or `timeout_ms` passed; true if they did.
    bool wait_for_requests(std::size_t count, int timeout_ms) const;

    /// Called with every request as it arrives, before it is answered (the demo prints a line).
    void set_observer(std::function<void(const ReceivedRequest&)> observer);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace meridan::peer
