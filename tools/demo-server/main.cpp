// demo-server: the reporting server of the demo. Answers the status probe, the claims and KPI
// receivers, the update manifest and the installer it names over HTTPS, keeps every body it
// receives in a folder and prints one line per request.
#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "https_server.h"
#include "test_pki.h"

using meridan::peer::Answer;
using meridan::peer::ReceivedRequest;

namespace {

// Compared for equality with the request path, which carries no query. A different spelling or a
// trailing slash ends in the 404 of route().
const std::string CLAIMS_PATH = "/kpi/import_ktb/receive_claim.php";
const std::string KPI_PATH = "/kpi/import_ktb/upload_kpi.php";
const std::string MANIFEST_PATH = "/kpi/updates/version.json";
const std::string INSTALLER_PATH = "/kpi/updates/MERIDAN_Update.exe";

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string cert;
    std::string key;
    std::string make_pki;
    std::string manifest;
    std::string installer;
    std::string bodies;
    std::string api_key;
    std::string port_file;
    long long flood = -1;
    long long flood_installer = -1;
};

[[noreturn]] void usage(int status) {
    std::fprintf(
        status == 0 ? stdout : stderr,
        "usage: demo-server [--host H] [--port N] (--cert FILE --key FILE | --make-pki DIR)\n"
        "                   [--manifest FILE] [--installer FILE] [--bodies DIR] [--api-key KEY]\n"
        "                   [--port-file FILE] [--flood BYTES] [--flood-installer BYTES]\n"
        "  --port 0 (the default) takes a free port; the first line printed names it.\n"
        "  --installer FILE is served at /kpi/updates/MERIDAN_Update.exe.\n"
        "  --make-pki DIR writes a throwaway CA (DIR/ca.pem) and a server certificate.\n"
        "  --api-key KEY refuses uploads whose X-Api-Key differs (401).\n"
        "  --flood BYTES answers every request with BYTES of filler, chunked (0: without end),\n"
        "                the installer with a 404 of that size: what a client pays for an\n"
        "                answer it did not ask for (measure it with /usr/bin/time -v).\n"
        "  --flood-installer BYTES  serves an installer of BYTES of filler, chunked.\n");
    std::exit(status);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(2);
            return argv[++i];
        };
        if (a == "--host")
            o.host = value();
        else if (a == "--port")
            o.port = std::atoi(value().c_str());
        else if (a == "--cert")
            o.cert = value();
        else if (a == "--key")
            o.key = value();
        else if (a == "--make-pki")
            o.make_pki = value();
        else if (a == "--manifest")
            o.manifest = value();
        else if (a == "--installer")
            o.installer = value();
        else if (a == "--bodies")
            o.bodies = value();
        else if (a == "--api-key")
            o.api_key = value();
        else if (a == "--port-file")
            o.port_file = value();
        else if (a == "--flood")
            o.flood = std::atoll(value().c_str());
        else if (a == "--flood-installer")
            o.flood_installer = std::atoll(value().c_str());
        else if (a == "--help" || a == "-h")
            usage(0);
        else
            usage(2);
    }
    if (o.make_pki.empty() && (o.cert.empty() || o.key.empty())) usage(2);
    return o;
}

// A file that cannot be opened gives nullopt, an empty one an empty string, so callers can tell
// the two apart. Binary mode keeps the installer's bytes unchanged.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string json_text(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

Answer error_answer(int status, const char* message) {
    return Answer::json(status, json_text({{"status", "error"}, {"message", message}}));
}

class DemoServer {
  public:
    explicit DemoServer(Options options) : o_(std::move(options)) {}

    // The body is kept whatever the status, so refused uploads can be inspected too. keep_body()
    // locks the same mutex and releases it on return, which is why the lock here is taken only
    // afterwards.
    Answer answer(const ReceivedRequest& r) {
        Answer a = route(r);
        keep_body(r);
        std::lock_guard lock(print_mutex_);
        std::printf("%s %s %s%s%s -> %d (%zu bytes in)\n",
                    QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8().constData(),
                    r.method.c_str(), r.path.c_str(), r.query.empty() ? "" : "?", r.query.c_str(),
                    a.status, r.body.size());
        // stdout is fully buffered when piped to a file or another program; flushing makes the
        // line appear at once.
        std::fflush(stdout);
        return a;
    }

  private:
    // Without --api-key nothing is refused. With it, a missing header counts as an empty key and
    // so fails the comparison.
    bool key_refused(const ReceivedRequest& r) const {
        return !o_.api_key.empty() && r.header("X-Api-Key").value_or("") != o_.api_key;
    }

    Answer route(const ReceivedRequest& r) {
        if (o_.flood_installer >= 0 && r.path == INSTALLER_PATH) {
            return Answer::generated(200, o_.flood_installer, true);
        }
        if (o_.flood >= 0) {
            const long long size = o_.flood == 0 ? Answer::ENDLESS : o_.flood;
            return Answer::generated(r.path == INSTALLER_PATH ? 404 : 200, size, true);
        }
        if (r.path == CLAIMS_PATH && r.method == "GET") {
            return Answer::json(200, json_text({{"status", "ok"}, {"message", "claims receiver"}}));
        }
        if (r.path == CLAIMS_PATH && r.method == "POST") {
            if (key_refused(r)) return error_answer(401, "invalid API key");
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.body));
            if (!doc.isObject() || !doc.object().value("data").isArray()) {
                return error_answer(400, "body is not a claims upload");
            }
            const auto n = doc.object().value("data").toArray().size();
            return Answer::json(200, json_text({{"status", "success"}, {"received_records", n}}));
        }
        if (r.path == KPI_PATH && r.method == "POST") {
            if (key_refused(r)) return error_answer(401, "invalid API key");
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.body));
            if (!doc.isObject()) return error_answer(400, "body is not JSON");
            return Answer::json(200,
                                json_text({{"status", "success"}, {"message", "KPI received"}}));
        }
        if (r.path == MANIFEST_PATH && r.method == "GET") {
            if (o_.manifest.empty())
                return Answer::json(200, json_text({{"version", "2.2"}, {"changelog", ""}}));
            // Read on every request, so the demo can change the offer while the server runs.
            if (auto text = read_file(o_.manifest)) return Answer::json(200, std::move(*text));
            return error_answer(500, "manifest cannot be read");
        }
        if (r.path == INSTALLER_PATH && r.method == "GET" && !o_.installer.empty()) {
            auto bytes = read_file(o_.installer);
            if (!bytes) return error_answer(404, "no installer");
            Answer a;
            a.body = std::move(*bytes);
            a.content_type = "application/octet-stream";
            return a;
        }
        return error_answer(404, "not found");
    }

    // Names the file after the last part of the path, up to its first dot, behind a running
    // number. The first body sent to /kpi/import_ktb/receive_claim.php becomes
    // 0001-receive_claim.json. Requests without a body use up no number. The folder must already
    // exist, since std::ofstream does not create it.
    void keep_body(const ReceivedRequest& r) {
        if (o_.bodies.empty() || r.body.empty()) return;
        std::lock_guard lock(print_mutex_);
        const auto slash = r.path.find_last_of('/');
        std::string name = r.path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (const auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
        char prefix[16];
        // The increment needs the lock above; two threads could otherwise draw the same number and
        // write to one file.
        std::snprintf(prefix, sizeof prefix, "%04d-", ++body_count_);
        std::ofstream(o_.bodies + "/" + prefix + name + ".json", std::ios::binary) << r.body;
    }

    Options o_;
    std::mutex print_mutex_;
    int body_count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    try {
        if (!o.make_pki.empty()) {
            // The generated pair replaces whatever --cert and --key named.
            const auto files = meridan::peer::make_pki(o.make_pki, {"127.0.0.1", "localhost"}, 30,
                                                       "MERIDAN demo CA");
            o.cert = files.server_cert;
            o.key = files.server_key;
            // Goes to stderr so that the first line on stdout remains the one with the address.
            std::fprintf(stderr, "demo-server: CA certificate %s\n", files.ca_cert.c_str());
        }
        // Signals are taken by sigwait below, not by whichever server thread they land on.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // Must come before server.start(): new threads inherit the signal mask of their creator. A
        // server thread with these signals unblocked could receive one, and its default action
        // would end the process without stop().
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        // Declared before the server, so it is destroyed after it: the fallback holds a reference
        // to it for as long as requests may arrive.
        DemoServer demo(o);
        meridan::peer::HttpsServer server(o.cert, o.key);
        // Set before start(), so that even the first request reaches the demo and not the built-in
        // 404. No answers are set per path, so all requests take this way.
        server.set_fallback([&demo](const ReceivedRequest& r) { return demo.answer(r); });
        const int port = server.start(o.host, o.port);
        // Written only once the server is listening, with the real port even when 0 was asked for.
        // A script can wait for its content and then connect.
        if (!o.port_file.empty()) std::ofstream(o.port_file) << port << "\n";
        std::printf("listening on https://%s:%d\n", o.host.c_str(), port);
        std::fflush(stdout);

        int sig = 0;
        sigwait(&signals, &sig);
        // Joins the server threads, so the lines of requests still being answered are printed
        // before "stopped".
        server.stop();
        std::printf("stopped\n");
        return 0;
    } catch (const std::exception& e) {
        // Certificate, bind and listen failures arrive here and exit with 1, distinct from the 2
        // of a wrong command line.
        std::fprintf(stderr, "demo-server: %s\n", e.what());
        return 1;
    }
}
