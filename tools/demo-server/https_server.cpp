/*
 * Runs an httplib TLS server on a background thread and sends its requests through one function,
 * State::handle. That function records the request, tells the observer, takes the scripted answer
 * for the method and path, or else the fallback's or a 404, and then shapes the response as the
 * answer's fields ask. Worker threads and the public methods share the State under one mutex; its
 * condition variable wakes both callers waiting for requests and answers being held back. After
 * stop() the server can be started again, with its answers and recorded requests still there.
 */
#include "https_server.h"

#include <httplib.h>
#include <openssl/ssl.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace meridan::peer {
namespace {

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               // The parameters are unsigned char because std::tolower is undefined for the
               // negative values a plain char can hold.
               return std::tolower(x) == std::tolower(y);
           });
}

// Decodes form-style text: a%20b+c gives "a b c". A percent sign without two hex digits after it
// stays as it is, and decoded bytes are not decoded again, so %2541 gives %41.
std::string url_decode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Enough workers that requests held by Answer::no_answer do not starve the others.
constexpr std::size_t WORKER_THREADS = 32;

/// Drops the connection under `req` with a TCP reset, before any byte of an answer. httplib still
/// owns the descriptor and goes on to write its answer to it and close it: on POSIX the socket is
/// swapped for /dev/null, which takes those writes and the close harmlessly.
void reset_connection(const httplib::Request& req) {
    if (!req.ssl) return;
    const int fd = SSL_get_fd(req.ssl);
    if (fd < 0) return;
#ifdef _WIN32
    // No descriptor swap on Windows: the connection is shut both ways (a close, not a reset),
    // which the client sees the same way, as a connection closed before an answer.
    ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
    // Has to be set before dup2() below, since the option takes effect at the moment the socket is
    // closed.
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;  // close sends RST instead of FIN
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Without /dev/null there is nothing to put in the descriptor's place, so the connection is
    // only shut down and the descriptor left open for httplib to close.
    if (null_fd < 0) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    ::dup2(null_fd, fd);  // closes the socket, its last reference: the reset goes out
    ::close(null_fd);
#endif
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return value;
    }
    return std::nullopt;
}

// Splits at & before decoding, so an encoded & stays inside its value: in a=1&b=x%26y, b is x&y. A
// name without = gives an empty string, which differs from the nullopt of a missing name; of
// repeated names the first wins.
std::optional<std::string> ReceivedRequest::query_param(const std::string& name) const {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string part = query.substr(start, end - start);
        const std::size_t eq = part.find('=');
        if (url_decode(part.substr(0, eq)) == name) {
            return eq == std::string::npos ? std::string() : url_decode(part.substr(eq + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Lives on the heap at a fixed address, because the request handler and the content providers keep
// references to it. The mutex guards the fields declared below it.
struct HttpsServer::State {
    std::string cert_file;
    std::string key_file;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, Answer> answers;
    Handler fallback;
    std::function<void(const ReceivedRequest&)> observer;
    std::vector<ReceivedRequest> requests;

    void handle(const httplib::Request& req, httplib::Response& res) {
        ReceivedRequest r;
        r.method = req.method;
        r.path = req.path;
        const std::size_t q = req.target.find('?');
        if (q != std::string::npos) r.query = req.target.substr(q + 1);
        for (const auto& [key, value] : req.headers) {
            // httplib adds the peer's address as headers of its own; they were not sent.
            if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
                key == "LOCAL_PORT")
                continue;
            r.headers.emplace_back(key, value);
        }
        r.body = req.body;

        // Copied under the lock and used after it is released. The mutex is not recursive, so a
        // callback that called back into this server, say set_answer(), would deadlock if the lock
        // were still held; a slow fallback would also stall the other requests.
        std::function<void(const ReceivedRequest&)> notify;
        Answer answer;
        bool scripted = false;
        Handler fallback_copy;
        {
            // Recording comes before answering, so a client that has its answer can count on the
            // request being in requests(), unless it was cleared since.
            std::lock_guard lock(mutex);
            requests.push_back(r);
            notify = observer;
            const auto it = answers.find({r.method, r.path});
            if (it != answers.end()) {
                answer = it->second;
                scripted = true;
            } else {
                fallback_copy = fallback;
            }
        }
        changed.notify_all();
        if (notify) notify(r);
        if (scripted && answer.reset_after_body) {
            reset_connection(req);
            res.status = 500;
            res.set_header("Connection", "close");
            return;
        }
        if (!scripted) {
            if (fallback_copy) {
                answer = fallback_copy(r);
            } else {
                answer = Answer::json(404, R"({"status":"error","message":"not found"})");
            }
        }

        {
            // Waiting releases the mutex, so held requests do not block the others. Both waits end
            // early only when the server stops; a wake-up for a newly recorded request just
            // rechecks the flag.
            std::unique_lock lock(mutex);
            if (answer.no_answer) {
                changed.wait(lock, [&] { return stopping; });
            } else if (answer.delay_ms > 0) {
                changed.wait_for(lock, std::chrono::milliseconds(answer.delay_ms),
                                 [&] { return stopping; });
            }
            // Stopping cuts short only answers that were held or delayed; one with neither setting
            // still goes out as scripted.
            if (stopping && (answer.no_answer || answer.delay_ms > 0)) {
                res.status = 503;
                res.set_header("Connection", "close");
                return;
            }
        }

        res.status = answer.status;
        for (const auto& [key, value] : answer.headers) res.set_header(key, value);
        // The first matching branch decides: generated, cut off, trickled, chunked, then plain. An
        // answer with both trickle_ms and chunked set is therefore trickled with a
        // "Content-Length", not chunked.
        if (answer.generated_size >= 0 || answer.generated_size == Answer::ENDLESS) {
            // The providers below run after handle() has returned, so what they need is captured
            // by value or through shared_ptr, not by reference to its locals.
            const long long size = answer.generated_size;
            auto piece = std::make_shared<std::string>(64 * 1024, answer.generated_fill);
            // Writes the next piece after `offset` bytes and moves `offset` on; false ends the
            // answer (the client left, or the server stops).
            auto provide = [this, size, piece](std::size_t& offset, httplib::DataSink& sink) {
                {
                    std::lock_guard lock(mutex);
                    if (stopping) return false;
                }
                if (!sink.is_writable()) return false;
                // For 100000 bytes the pieces are 65536 and 34464, and a further chunked call
                // finds 0 left and ends the body. An endless answer has a full piece left each
                // time.
                const std::size_t left = size == Answer::ENDLESS
                                             ? piece->size()
                                             : static_cast<std::size_t>(size) - offset;
                if (left == 0) {
                    sink.done();
                    return true;
                }
                const std::size_t n = std::min(left, piece->size());
                offset += n;
                return sink.write(piece->data(), n);
            };
            if (answer.chunked) {
                // Counts the bytes sent across calls. It is shared because the lambda's captures
                // are const and the callable may be copied.
                auto sent = std::make_shared<std::size_t>(0);
                res.set_chunked_content_provider(
                    answer.content_type, [provide, sent](std::size_t, httplib::DataSink& sink) {
                        return provide(*sent, sink);
                    });
            } else {
                // A real length is needed here, so ENDLESS has to come with chunked set, as
                // Answer::generated() does; its -2 is no size.
                res.set_content_provider(
                    static_cast<std::size_t>(size), answer.content_type,
                    [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        return provide(offset, sink);
                    });
            }
        } else if (answer.cut_after >= 0) {
            auto body = std::make_shared<std::string>(std::move(answer.body));
            // With a body of 10 bytes and cut_after 4, the header announces 10 and 4 are sent. A
            // cut beyond the end is limited to the body's size.
            const auto cut =
                std::min<std::size_t>(static_cast<std::size_t>(answer.cut_after), body->size());
            res.set_content_provider(
                body->size(), answer.content_type,
                [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset < cut) sink.write(body->data() + offset, cut - offset);
                    return false;  // ends the connection without the rest
                });
        } else if (answer.trickle_ms > 0) {
            auto body = std::make_shared<std::string>(std::move(answer.body));
            const int interval = answer.trickle_ms;
            res.set_content_provider(
                body->size(), answer.content_type,
                [this, body, interval](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    {
                        // Waits before each byte, the first included, so 5 bytes at 100 ms take
                        // about half a second. The wait returns true only when the server stops,
                        // which ends the answer.
                        std::unique_lock lock(mutex);
                        if (changed.wait_for(lock, std::chrono::milliseconds(interval),
                                             [&] { return stopping; }))
                            return false;
                    }
                    // A client that gave up is not written to again.
                    if (!sink.is_writable()) return false;
                    return sink.write(body->data() + offset, 1);
                });
        } else if (answer.chunked) {
            auto body = std::make_shared<std::string>(std::move(answer.body));
            res.set_chunked_content_provider(answer.content_type,
                                             [body](std::size_t, httplib::DataSink& sink) {
                                                 // In chunked encoding a zero-length chunk marks the
                                                 // end, so an empty body goes straight to done().
                                                 if (!body->empty())
                                                     sink.write(body->data(), body->size());
                                                 sink.done();
                                                 return true;
                                             });
        } else {
            res.set_content(answer.body, answer.content_type);
        }
    }
};

HttpsServer::HttpsServer(std::string cert_file, std::string key_file)
    : state_(std::make_unique<State>()) {
    state_->cert_file = std::move(cert_file);
    state_->key_file = std::move(key_file);
}

HttpsServer::~HttpsServer() {
    // The threads use the State, so they must be joined before it is destroyed.
    stop();
}

int HttpsServer::start(const std::string& host, int port) {
    State& s = *state_;
    if (s.server) throw std::runtime_error("HTTPS server already started");
    // Stays local until the port is bound, so a failure up to there leaves the State without a
    // server and start() may be tried again.
    auto server = std::make_unique<httplib::SSLServer>(s.cert_file.c_str(), s.key_file.c_str());
    if (!server->is_valid()) {
        throw std::runtime_error("HTTPS server: cannot load " + s.cert_file + " / " + s.key_file);
    }
    server->new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
    // Short waits on idle connections keep stop() quick.
    server->set_keep_alive_timeout(1);
    server->set_read_timeout(2, 0);
    server->set_write_timeout(5, 0);
    const auto handler = [&s](const httplib::Request& req, httplib::Response& res) {
        s.handle(req, res);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);

    const int bound =
        port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error("HTTPS server: cannot listen on " + host + ":" +
                                 std::to_string(port));
    {
        // Clears the flag left by an earlier stop(); otherwise delayed and held answers would turn
        // into 503 at once after a restart.
        std::lock_guard lock(s.mutex);
        s.stopping = false;
    }
    s.port = bound;
    httplib::SSLServer* raw = server.get();
    s.server = std::move(server);
    // Shared with the thread, which sets it when listening ends, normally long after start() has
    // returned and its locals are gone.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    s.thread = std::thread([raw, ended] {
#ifndef _WIN32
        // Answers go to clients that may have given up (a trickle, a held answer): a write to
        // such a socket must fail with EPIPE, not end the process with SIGPIPE. Blocked in this
        // thread, the signal stays blocked in the workers it starts, and nowhere else.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
#endif
        raw->listen_after_bind();
        *ended = true;
    });
    // stop() is only heard once the loop runs, so do not return before it does.
    while (!raw->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop ended without being asked to. The thread is joined before the server it used is
    // freed, and the State is then ready for another start().
    if (*ended) {
        s.thread.join();
        s.server.reset();
        throw std::runtime_error("HTTPS server: listening failed on " + host);
    }
    return bound;
}

void HttpsServer::stop() {
    State& s = *state_;
    if (!s.server) return;
    {
        // Set under the lock so that a waiter cannot test the flag, miss the notification and then
        // sleep on.
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    // Has to come before the join: a worker held by no_answer wakes only through this, and the
    // listening thread does not end while its workers are busy.
    s.changed.notify_all();
    s.server->stop();
    if (s.thread.joinable()) s.thread.join();
    // An empty pointer makes a second stop() return at once and lets start() run again.
    s.server.reset();
}

int HttpsServer::port() const {
    return state_->port;
}

void HttpsServer::set_answer(const std::string& method, const std::string& path, Answer answer) {
    std::lock_guard lock(state_->mutex);
    // Requests already being handled keep the copy they took. An answer is not used up, so
    // repeated requests get it again until it is replaced or cleared.
    state_->answers[{method, path}] = std::move(answer);
}

void HttpsServer::set_fallback(Handler handler) {
    std::lock_guard lock(state_->mutex);
    // An empty handler brings back the built-in 404.
    state_->fallback = std::move(handler);
}

void HttpsServer::clear_answers() {
    std::lock_guard lock(state_->mutex);
    state_->answers.clear();
}

std::vector<ReceivedRequest> HttpsServer::requests() const {
    std::lock_guard lock(state_->mutex);
    // A copy made under the lock, so the caller can read it while new requests arrive.
    return state_->requests;
}

std::size_t HttpsServer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

std::size_t HttpsServer::request_count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(
        state_->requests.begin(), state_->requests.end(),
        [&](const ReceivedRequest& r) { return r.method == method && r.path == path; }));
}

void HttpsServer::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

bool HttpsServer::wait_for_requests(std::size_t count, int timeout_ms) const {
    std::unique_lock lock(state_->mutex);
    // Counts the requests recorded since the last clear_requests(), not just new ones: with 3
    // recorded, a count of 3 returns true at once and 4 waits for one more.
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [&] { return state_->requests.size() >= count; });
}

void HttpsServer::set_observer(std::function<void(const ReceivedRequest&)> observer) {
    std::lock_guard lock(state_->mutex);
    // A request that copied the old observer may still call it after this returns, so what it
    // captured must live on until then. Calls come from worker threads and may overlap.
    state_->observer = std::move(observer);
}

}  // namespace meridan::peer
