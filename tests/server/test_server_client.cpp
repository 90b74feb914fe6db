// ServerClient against a real HTTPS server on loopback that trusts only the test CA.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "server/server_client.h"
#include "support/test_https.h"

namespace meridan {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// HttpFailure; without it a failed comparison shows a bare value. The enumerator's integer value
// is the index into the table, so the names must keep the enum's order, and a new enumerator needs
// an entry here or the index runs past the end.
void PrintTo(HttpFailure f, std::ostream* os) {
    static const char* names[] = {"None",   "NoConnection", "Timeout", "Certificate",
                                  "Status", "NotJson",      "Io",      "TooLarge"};
    *os << names[static_cast<int>(f)];
}
}  // namespace meridan

using namespace meridan;
using namespace meridan::test;

namespace {

// Held as std::string because the server records paths as std::string. These are initialised at
// run time in the order they are written, and UPLOADS below copies CLAIMS and KPI, so they must
// stay above it.
const std::string CLAIMS = SERVER_API_URL.toStdString();
const std::string KPI = KPI_API_URL.toStdString();
const std::string MANIFEST = UPDATE_CHECK_URL.toStdString();

// Sets only the five limits below. The others, such as claims_upload_deadline_ms and
// download_stall_ms, keep the defaults of ServerTimeouts, and a test that needs them short sets
// them itself.
ServerTimeouts short_timeouts() {
    ServerTimeouts t;
    // Short enough to keep the run quick, long enough for a handshake on a loaded machine.
    t.status_probe_ms = 1500;
    t.login_probe_ms = 1500;
    t.claims_upload_ms = 2500;
    t.kpi_upload_ms = 2500;
    t.manifest_ms = 2500;
    return t;
}

// Gives each test its own server and a client that already trusts it. GoogleTest builds a new
// fixture object per test, so https.requests() starts empty and the exact request counts below
// hold whatever order the tests run in.
class ServerClientTest : public ::testing::Test {
  protected:
    TestHttpsServer https;
    // Must be declared after https: members are initialised in declaration order, and this
    // initialiser reads the port and CA file from the running server. Destruction runs the other
    // way, so the client goes before the server.
    ServerClient client{https.deployment().settings(), short_timeouts()};

    // Sets the answer for one method and path. A later call for the same pair takes the place of
    // the earlier one; tests that loop over statuses or swap a bad answer for a good one depend on
    // that.
    void answer(const std::string& method, const std::string& path, Answer a) {
        https.server().set_answer(method, path, std::move(a));
    }
};

// --- status and login probes ---------------------------------------------------------------

class ProbeStatus : public ServerClientTest, public ::testing::WithParamInterface<int> {};

// The body is not JSON and the status may be an error, yet both probes must report ok(): they ask
// whether the server is reachable, not whether it is content.
TEST_P(ProbeStatus, AnyAnswerMeansOnline) {
    answer("GET", CLAIMS, Answer::text(GetParam(), "whatever"));
    const HttpResult probe = client.status_probe();
    EXPECT_TRUE(probe.ok()) << probe.error_text.toStdString();
    EXPECT_EQ(probe.status, GetParam());
    const HttpResult login = client.login_probe();
    EXPECT_TRUE(login.ok()) << login.error_text.toStdString();

    const auto received = https.requests();
    // One request per probe, two in all: an error status such as 503 must not make either probe
    // try again. It is an ASSERT because the loop below would prove nothing on an empty list.
    ASSERT_EQ(received.size(), 2u);
    for (const auto& r : received) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, CLAIMS);
        EXPECT_TRUE(r.body.empty());
    }
}

// Qt reports 400, 401 and 403 as errors of their own; they stay answers like any other status.
INSTANTIATE_TEST_SUITE_P(Statuses, ProbeStatus,
                         ::testing::Values(200, 400, 401, 403, 404, 500, 503));

// An answer that ends in a network error is no answer to rely on, whatever its status line says;
// the server did answer, though, so the probes still call it reachable.
TEST_F(ServerClientTest, AnAnswerThatBreaksOffIsAFailureOfAServerThatAnswered) {
    // The Location leads from https to plain http on the same port. The client must not end up
    // with the manifest by that way: the result is a failure with a status, not a followed
    // redirect.
    Answer moved = Answer::text(302, "moved");
    moved.headers = {
        {"Location", "http://127.0.0.1:" + std::to_string(https.server().port()) + MANIFEST}};
    Answer cut = Answer::json(200, R"({"version":"9.9","changelog":"a long text"})");
    // The status line arrives but the body stops early, so NoConnection and answered() are both
    // true for the same result. The json must stay empty, or half a manifest could be taken for a
    // real one.
    cut.cut_after = 10;
    for (const Answer& a : {moved, cut}) {
        SCOPED_TRACE(a.status);
        answer("GET", MANIFEST, a);
        // The argument becomes the t= value of the query and has no bearing on the outcome, so a
        // fixed 1 is enough wherever the time itself is not under test.
        const HttpResult r = client.fetch_manifest(1);
        EXPECT_EQ(r.failure, HttpFailure::NoConnection) << r.error_text.toStdString();
        EXPECT_FALSE(r.error_text.isEmpty());
        EXPECT_TRUE(r.answered());
        EXPECT_TRUE(r.json.isEmpty());
        answer("GET", CLAIMS, a);
        EXPECT_TRUE(client.login_probe().answered());
    }
}

TEST_F(ServerClientTest, ProbeOfASilentServerTimesOut) {
    answer("GET", CLAIMS, Answer::silent());
    QElapsedTimer clock;
    clock.start();
    const HttpResult r = client.status_probe();
    EXPECT_EQ(r.failure, HttpFailure::Timeout);
    EXPECT_FALSE(r.answered());
    EXPECT_FALSE(r.error_text.isEmpty());
    // The probe's limit is 1500 ms; the 100 ms of slack allows for a timer that fires slightly
    // early. The check shows that the probe really waited instead of failing at once under the
    // name Timeout.
    EXPECT_GE(clock.elapsed(), 1400);
    // The request did reach the server, so the time-out was spent waiting for the answer, and the
    // probe did not send a second request after it.
    EXPECT_EQ(https.requests().size(), 1u);
}

TEST_F(ServerClientTest, ProbeAnsweredWithinItsTimeOutIsOnline) {
    Answer slow = Answer::json(200, "{}");
    // 200 ms against the 1500 ms limit: a slow answer is still an answer, with room left for the
    // handshake on a loaded machine.
    slow.delay_ms = 200;
    answer("GET", CLAIMS, slow);
    EXPECT_TRUE(client.status_probe().ok());
}

TEST_F(ServerClientTest, ProbeOfAnAnswerSlowerThanItsTimeOutIsOffline) {
    Answer slow = Answer::json(200, "{}");
    // Far beyond the 1500 ms of login_probe_ms, so the status line cannot arrive in time even when
    // the machine is slow and the client's timer fires late.
    slow.delay_ms = 5000;
    answer("GET", CLAIMS, slow);
    EXPECT_EQ(client.login_probe().failure, HttpFailure::Timeout);
}

TEST(ServerClientOffline, RefusedPortIsNoConnection) {
    TestDeployment d;
    // Nothing listens on this port, so the connection is refused before any TLS handshake. The CA
    // file is still a valid one, which keeps a certificate problem from being the cause of the
    // failure.
    d.server_url = QStringLiteral("https://127.0.0.1:%1").arg(closed_port());
    d.ca_file = QString::fromStdString(test_pki().ca_cert);
    const HttpResult r = ServerClient(d.settings(), short_timeouts()).status_probe();
    EXPECT_EQ(r.failure, HttpFailure::NoConnection);
    EXPECT_FALSE(r.answered());
}

// --- certificates --------------------------------------------------------------------------

TEST(ServerClientCertificate, ServerWhoseCaIsNotGivenIsRefused) {
    TestHttpsServer https;
    https.server().set_answer("GET", CLAIMS, Answer::json(200, "{}"));
    for (const std::string& ca : {std::string(), foreign_pki().ca_cert}) {
        // Starts from the deployment that works and changes ca_file alone, so address, port and
        // key are right and the refusal can only come from trust.
        TestDeployment d = https.deployment();
        d.ca_file = QString::fromStdString(ca);
        const HttpResult r = ServerClient(d.settings(), short_timeouts()).status_probe();
        EXPECT_EQ(r.failure, HttpFailure::Certificate)
            << "ca_file: " << ca << ": " << r.error_text.toStdString();
        EXPECT_FALSE(r.answered());
    }
    // The refused handshakes never reached the HTTP layer.
    EXPECT_TRUE(https.requests().empty());
}

TEST(ServerClientCertificate, HostNameMustMatchTheCertificate) {
    // A certificate for another host, from the CA the client trusts, is refused as well.
    QTemporaryDir dir;
    // These files live in the temporary directory, which is removed when dir is destroyed. dir is
    // therefore declared before the server and the deployment that use them.
    const peer::PkiFiles other =
        peer::make_pki(dir.path().toStdString(), {"reports.example.org"}, 1);
    peer::HttpsServer server(other.server_cert, other.server_key);
    const int port = server.start();
    TestDeployment d;
    d.server_url = QStringLiteral("https://127.0.0.1:%1").arg(port);
    d.ca_file = QString::fromStdString(other.ca_cert);
    EXPECT_EQ(ServerClient(d.settings(), short_timeouts()).status_probe().failure,
              HttpFailure::Certificate);
}

TEST(ServerClientCertificate, PlainHttpOnTheHttpsPortIsNoConnection) {
    // Served by the client's own event loop: a server that does not speak TLS at all.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    // The lambda runs while status_probe() waits, so it depends on the probe turning this thread's
    // event loop. The plain HTTP bytes reach the client where it expects the server's side of the
    // handshake, so no certificate is ever seen and the failure is NoConnection, not Certificate.
    QObject::connect(&plain, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = plain.nextPendingConnection();
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        // Closes only after the bytes written above have gone out, so the client gets the whole
        // plain reply and not just a closed connection. The socket belongs to the QTcpServer that
        // handed it out.
        s->disconnectFromHost();
    });
    TestDeployment d;
    d.server_url = QStringLiteral("https://127.0.0.1:%1").arg(plain.serverPort());
    d.ca_file = QString::fromStdString(test_pki().ca_cert);
    const HttpResult r = ServerClient(d.settings(), short_timeouts()).status_probe();
    EXPECT_EQ(r.failure, HttpFailure::NoConnection) << r.error_text.toStdString();
}

// --- claims upload -------------------------------------------------------------------------

TEST_F(ServerClientTest, ClaimsUploadSendsJsonWithTheKeyAndReadsTheAnswer) {
    answer("POST", CLAIMS, Answer::json(200, R"({"status":"success","received_records":120})"));
    // The Thai name makes the body more than ASCII, so the byte-for-byte comparison below would
    // show a change of encoding on the way.
    const QByteArray body = R"({"hospcode":"12345","auth_key":"k","data":[{"name":"สมชาย"}]})";
    const HttpResult r = client.upload_claims(body);
    ASSERT_TRUE(r.ok()) << r.error_text.toStdString();
    EXPECT_EQ(r.json.value("status").toString(), QStringLiteral("success"));
    EXPECT_EQ(r.json.value("received_records").toInt(), 120);

    const auto received = https.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].body, body.toStdString());
    // value_or("") turns a missing header into an ordinary failed comparison that prints both
    // values, instead of reading an empty optional.
    EXPECT_EQ(received[0].header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(received[0].header("X-Api-Key").value_or(""),
              https.deployment().api_key.toStdString());
}

// For the claims upload a 4xx with a JSON object counts as ok(), because the server's message is
// what the user has to be told. Callers must therefore look at status or at the JSON before they
// treat ok() as accepted. The KPI upload differs: there a status of 400 or more is a failure.
TEST_F(ServerClientTest, ClaimsUploadReadsTheReasonOfARefusal) {
    for (int status : {400, 401, 403, 422}) {
        answer("POST", CLAIMS,
               Answer::json(status, R"({"status":"error","message":"รหัสไม่ถูกต้อง"})"));
        const HttpResult r = client.upload_claims("{}");
        EXPECT_TRUE(r.ok()) << status << ": " << r.error_text.toStdString();
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.json.value("message").toString(), QStringLiteral("รหัสไม่ถูกต้อง"));
    }
}

struct FailingAnswer {
    // Becomes the last part of the test's name, so it must be unique within the list and made of
    // letters, digits and underscores.
    const char* name;
    int status;
    const char* body;
    HttpFailure failure;
};

class ClaimsUploadFailure : public ServerClientTest,
                            public ::testing::WithParamInterface<FailingAnswer> {};

TEST_P(ClaimsUploadFailure, IsReportedByKind) {
    answer("POST", CLAIMS, Answer::text(GetParam().status, GetParam().body));
    const HttpResult r = client.upload_claims("{}");
    EXPECT_EQ(r.failure, GetParam().failure) << r.error_text.toStdString();
    // The status is kept on a failure too, so a 500 can be told from a 502 and a web page sent
    // with 200 from one sent with 404.
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_FALSE(r.error_text.isEmpty());
}

// The rows show the order of the checks. The 500 carries valid JSON and is still Status, so a 5xx
// is decided before the body matters; the 404 goes on to the parser and fails there as NotJson.
// "[1,2]" is valid JSON but not an object, which is what the json member holds.
INSTANTIATE_TEST_SUITE_P(
    Answers, ClaimsUploadFailure,
    ::testing::Values(
        FailingAnswer{"server_error", 500, R"({"status":"error","message":"x"})",
                      HttpFailure::Status},
        FailingAnswer{"bad_gateway", 502, "<html>bad gateway</html>", HttpFailure::Status},
        FailingAnswer{"html_page", 200, "<html>maintenance</html>", HttpFailure::NotJson},
        FailingAnswer{"json_array", 200, "[1,2]", HttpFailure::NotJson},
        FailingAnswer{"empty_body", 200, "", HttpFailure::NotJson},
        FailingAnswer{"refusal_not_json", 404, "Not Found", HttpFailure::NotJson}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerClientTest, ClaimsUploadTimesOut) {
    answer("POST", CLAIMS, Answer::silent());
    EXPECT_EQ(client.upload_claims("{}").failure, HttpFailure::Timeout);
}

TEST_F(ServerClientTest, ClaimsUploadLimitIsPerWaitNotForTheWholeUpload) {
    // Starts from the default limits, not from short_timeouts(), and lowers the wait alone to 1500
    // ms. The two delays below, 1000 ms and 3000 ms, then lie on either side of it, while the
    // fixture's own client with its 2500 ms would leave less between limit and delay.
    ServerTimeouts t;
    t.claims_upload_ms = 1500;
    const ServerClient c(https.deployment().settings(), t);
    // The answer comes after 1 s: within the limit.
    Answer late = Answer::json(200, R"({"status":"success","received_records":1})");
    late.delay_ms = 1000;
    answer("POST", CLAIMS, late);
    const HttpResult r = c.upload_claims("{}");
    EXPECT_TRUE(r.ok()) << r.error_text.toStdString();
    // Past the limit with nothing moving: a time-out.
    late.delay_ms = 3000;
    answer("POST", CLAIMS, late);
    EXPECT_EQ(c.upload_claims("{}").failure, HttpFailure::Timeout);
}

// --- KPI upload ----------------------------------------------------------------------------

TEST_F(ServerClientTest, KpiUploadSendsItsThreeHeaders) {
    answer("POST", KPI, Answer::json(200, R"({"status":"success"})"));
    const HttpResult r = client.upload_kpi(R"({"hospcode":"12345","data":[]})", CURRENT_VERSION);
    ASSERT_TRUE(r.ok()) << r.error_text.toStdString();
    EXPECT_EQ(r.json.value("status").toString(), QStringLiteral("success"));
    const auto received = https.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, KPI);
    EXPECT_EQ(received[0].header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(received[0].header("X-Api-Key").value_or(""),
              https.deployment().api_key.toStdString());
    // Written out, although the call passes CURRENT_VERSION, so the test pins the exact text on
    // the wire. When CURRENT_VERSION changes, this line has to change with it.
    EXPECT_EQ(received[0].header("X-App-Version").value_or(""), "2.2");
    EXPECT_EQ(received[0].body, R"({"hospcode":"12345","data":[]})");
}

// Unlike the claims upload, a 4xx is a failure here even when its body is JSON, and the status
// stays in the result.
TEST_F(ServerClientTest, KpiUploadFailsFromStatus400) {
    for (int status : {400, 403, 500}) {
        answer("POST", KPI, Answer::json(status, R"({"status":"error"})"));
        const HttpResult r = client.upload_kpi("{}", CURRENT_VERSION);
        EXPECT_EQ(r.failure, HttpFailure::Status) << status;
        EXPECT_EQ(r.status, status);
    }
    // 399 is the last value below the bound of 400: with a JSON body it is still ok(). Together
    // with the 400 in the loop it fixes the comparison to one number.
    answer("POST", KPI, Answer::json(399, R"({"status":"odd"})"));
    EXPECT_TRUE(client.upload_kpi("{}", CURRENT_VERSION).ok());
    answer("POST", KPI, Answer::text(200, "ok"));
    EXPECT_EQ(client.upload_kpi("{}", CURRENT_VERSION).failure, HttpFailure::NotJson);
}

// --- uploads go out once ------------------------------------------------------------------

/// Which upload a case drives; both go through the same single exchange.
struct Upload {
    const char* name;
    // The path the upload posts to; the test sets its answer and counts its requests under it, so
    // it must be the one that send really uses.
    std::string path;
    // A plain function pointer, so the lambdas in UPLOADS may not capture anything. The client
    // comes in as an argument because each test builds one with its own limits or deployment.
    HttpResult (*send)(const ServerClient&);
};

const Upload UPLOADS[] = {
    {"claims", CLAIMS, [](const ServerClient& c) { return c.upload_claims(R"({"data":[]})"); }},
    {"kpi", KPI,
     [](const ServerClient& c) { return c.upload_kpi(R"({"data":[]})", CURRENT_VERSION); }},
};

/// A server that misbehaves after the request arrived, and what the upload makes of it.
struct AfterTheBody {
    const char* name;
    Answer answer;
    // What the result must report for this fault, for the claims and the KPI upload alike: the
    // cases are combined with both, so one expectation has to fit the two.
    HttpFailure failure;
    bool answered;           ///< a status line came before the failure
    const char* error_text;  ///< a part of the failure's text
};

class UploadSentOnce : public ServerClientTest,
                       public ::testing::WithParamInterface<std::tuple<Upload, AfterTheBody>> {};

TEST_P(UploadSentOnce, AFailureAfterTheBodyLeavesTheAnswerUnknownAndNothingIsResent) {
    const auto& [upload, c] = GetParam();
    // The texts expected below name 1.5 s for both uploads, but the figure has two sources. For
    // claims it is the deadline, which is shorter than the 2500 ms allowed per wait; for KPI it is
    // kpi_upload_ms, which limits the whole answer and not each byte.
    ServerTimeouts t = short_timeouts();
    // Every wait shorter than the trickle's whole answer, none shorter than one of its bytes.
    t.claims_upload_ms = 2500;
    t.claims_upload_deadline_ms = 1500;
    t.kpi_upload_ms = 1500;
    const ServerClient impatient(https.deployment().settings(), t);
    answer("POST", upload.path, c.answer);
    const HttpResult r = upload.send(impatient);
    EXPECT_EQ(r.failure, c.failure) << r.error_text.toStdString();
    EXPECT_EQ(r.answered(), c.answered) << r.status;
    EXPECT_TRUE(r.request_sent);
    // The body went out and no whole answer came back, so the server may or may not have taken the
    // records in. answer_unknown() tells the caller this, and it must not be confused with an
    // upload that never left.
    EXPECT_TRUE(r.answer_unknown());
    EXPECT_TRUE(r.error_text.contains(QString::fromUtf8(c.error_text)))
        << r.error_text.toStdString();
    // Qt's own resends would all have arrived before the call returned.
    EXPECT_EQ(https.server().request_count("POST", upload.path), 1u);

    // The next upload, once the server is well again, goes out once more and is read.
    answer("POST", upload.path, Answer::json(200, R"({"status":"success","received_records":0})"));
    const HttpResult next = upload.send(impatient);
    EXPECT_TRUE(next.ok()) << next.error_text.toStdString();
    EXPECT_FALSE(next.answer_unknown());
    // The count runs on from the first upload: one from before plus one now. A 3 would mean that
    // the failed upload was sent again later, behind the caller's back.
    EXPECT_EQ(https.server().request_count("POST", upload.path), 2u);
}

// Breaks off after the status line, so answered() is true although the failure is NoConnection.
// Answer::reset() gives the same failure with answered() false, and the two cases together keep
// those facts apart.
Answer cut_answer() {
    Answer a = Answer::json(200, R"({"status":"success","received_records":120})");
    a.cut_after = 5;
    return a;
}

// Two uploads with four faults give eight tests. The trickle's leading spaces are legal JSON
// whitespace, so the body would parse if it were read to the end; 202 bytes at 200 ms each take
// about 40 s, so only the 1.5 s limit can end it. It has a status line by then, the silent server
// does not, and the text differs accordingly.
INSTANTIATE_TEST_SUITE_P(
    Faults, UploadSentOnce,
    ::testing::Combine(
        ::testing::ValuesIn(UPLOADS),
        ::testing::Values(
            AfterTheBody{"reset", Answer::reset(), HttpFailure::NoConnection, false, ""},
            AfterTheBody{"cut_off", cut_answer(), HttpFailure::NoConnection, true, ""},
            AfterTheBody{"trickle", Answer::trickle(200, std::string(200, ' ') + "{}", 200),
                         HttpFailure::Timeout, true, "answer not complete within 1.5 s"},
            AfterTheBody{"silent", Answer::silent(), HttpFailure::Timeout, false,
                         "no answer within 1.5 s"})),
    [](const auto& info) {
        // Joins both names, as in claims_cut_off or kpi_silent. Either one alone would repeat
        // across the combinations, and GoogleTest rejects duplicate names.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

/// A failure before the request went out: nothing reached the server, and it may be said so.
class UploadNotSent : public ::testing::TestWithParam<Upload> {};

// The counterpart of UploadSentOnce: here request_sent stays false, so answer_unknown() is false
// as well and the caller may state that nothing was delivered. A refused connection and a refused
// certificate must both end this way.
TEST_P(UploadNotSent, RefusedConnectionAndRefusedCertificateAreOrdinaryFailures) {
    const Upload& upload = GetParam();
    TestDeployment away;
    away.server_url = QStringLiteral("https://127.0.0.1:%1").arg(closed_port());
    away.ca_file = QString::fromStdString(test_pki().ca_cert);
    const HttpResult refused = upload.send(ServerClient(away.settings(), short_timeouts()));
    EXPECT_EQ(refused.failure, HttpFailure::NoConnection) << refused.error_text.toStdString();
    EXPECT_FALSE(refused.request_sent);
    EXPECT_FALSE(refused.answer_unknown());
    EXPECT_FALSE(refused.error_text.isEmpty());

    TestHttpsServer https;
    // A good answer stands ready, so a client that went on in spite of the certificate would come
    // back with success, and the checks below would fail plainly.
    https.server().set_answer("POST", upload.path, Answer::json(200, R"({"status":"success"})"));
    QTemporaryDir dir;
    const peer::PkiFiles other =
        peer::make_pki(dir.path().toStdString(), {"reports.example.org"}, 1);
    peer::HttpsServer misnamed(other.server_cert, other.server_key);
    TestDeployment wrong_name;
    // start() returns the port, so it has to run before the address can be written. The CA set on
    // the next line is the one that signed this server's certificate, which leaves the host name
    // as the sole mismatch.
    wrong_name.server_url = QStringLiteral("https://127.0.0.1:%1").arg(misnamed.start());
    wrong_name.ca_file = QString::fromStdString(other.ca_cert);
    TestDeployment foreign = https.deployment();
    foreign.ca_file = QString::fromStdString(foreign_pki().ca_cert);
    TestDeployment system_only = https.deployment();
    system_only.ca_file.clear();
    // Three reasons for one result: a CA that did not sign the certificate, no CA file given, and
    // the right CA with the wrong host name.
    for (const TestDeployment& d : {foreign, system_only, wrong_name}) {
        SCOPED_TRACE(d.ca_file.toStdString());
        const HttpResult r = upload.send(ServerClient(d.settings(), short_timeouts()));
        EXPECT_EQ(r.failure, HttpFailure::Certificate) << r.error_text.toStdString();
        EXPECT_FALSE(r.request_sent);
        EXPECT_FALSE(r.answer_unknown());
    }
    // Neither server saw a request. The certificate is judged during the handshake, before the key
    // in the header or any patient data is written.
    EXPECT_TRUE(https.requests().empty());
    EXPECT_TRUE(misnamed.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Uploads, UploadNotSent, ::testing::ValuesIn(UPLOADS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerClientTest, UploadReadsAChunkedAnswerAndCarriesALargeBodyWhole) {
    Answer chunked = Answer::json(200, R"({"status":"success","received_records":30000})");
    chunked.chunked = true;
    answer("POST", CLAIMS, chunked);
    QByteArray body = R"({"hospcode":"12345","auth_key":"k","data":[)";
    // No comma goes before the first record, so the array stays valid JSON. A record is 36 bytes
    // in UTF-8 and 37 with its comma, which makes a body of about 1.1 MB; a TLS record holds 16 KB
    // at most, so the upload needs many of them and must carry on after partial writes.
    for (int i = 0; i < 30000; ++i) body += (i ? "," : "") + QByteArray(R"({"n":"สมชาย ใจดี"})");
    body += "]}";
    const HttpResult r = client.upload_claims(body);
    ASSERT_TRUE(r.ok()) << r.error_text.toStdString();
    EXPECT_EQ(r.json.value("received_records").toInt(), 30000);
    const auto received = https.requests();
    ASSERT_EQ(received.size(), 1u);
    // Compares the lengths first, so a body that was cut short shows as two numbers before the
    // line below prints a megabyte of text.
    EXPECT_EQ(received[0].body.size(), std::size_t(body.size()));
    EXPECT_EQ(received[0].body, body.toStdString());
    // The port belongs in Host because it is not the default 443 of https.
    EXPECT_EQ(received[0].header("Host").value_or(""), "127.0.0.1:" + std::to_string(https.port()));
}

TEST_F(ServerClientTest, ClaimsUploadEndsByItsDeadlineWhileBytesKeepMoving) {
    // The wait of 1500 ms is shorter than the deadline of 2500 ms, and a byte comes every 300 ms.
    // Each byte renews the wait, so only the deadline can end this upload; with the deadline taken
    // out it would run until the last byte.
    ServerTimeouts t;
    t.claims_upload_ms = 1500;
    t.claims_upload_deadline_ms = 2500;
    const ServerClient c(https.deployment().settings(), t);
    // One byte every 300 ms: the wait on each byte never runs out, the whole answer would take
    // a minute.
    answer("POST", CLAIMS,
           Answer::trickle(
               200, R"({"status":"success","message":")" + std::string(200, 'x') + R"("})", 300));
    const HttpResult r = c.upload_claims("{}");
    EXPECT_EQ(r.failure, HttpFailure::Timeout);
    // The exact text shows which limit struck: 2500 ms is the deadline, where the wait would have
    // given 1.5 s. "Not complete" says that an answer had begun.
    EXPECT_EQ(r.error_text, QStringLiteral("answer not complete within 2.5 s"));
    EXPECT_TRUE(r.answer_unknown());
    // A trickle that ends within the deadline is an answer like any other.
    answer("POST", CLAIMS, Answer::trickle(200, R"({"status":"success"})", 20));
    // 20 bytes at 20 ms each take about 0.4 s, well within the 2.5 s.
    EXPECT_TRUE(c.upload_claims("{}").ok());
}

/// A TLS server with the test certificate, served by the client's own event loop, that answers
/// the first whole request on a connection with the given bytes: answers that the HTTPS peer
/// does not write (interim answers, chunk extensions and trailers, no length at all).
class RawAnswerServer {
  public:
    /// `dribble`: the answer goes out one byte per timer tick, so it arrives in many pieces.
    RawAnswerServer(QByteArray answer, bool close_after, bool dribble) {
        // The server shows the certificate of test_pki(), so a client that is given that CA file,
        // as deployment() does, accepts it.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificateChain(
            QSslCertificate::fromPath(QString::fromStdString(test_pki().server_cert)));
        QFile key(QString::fromStdString(test_pki().server_key));
        // QSslKey must be told the algorithm, and it has to match the key file that test_pki()
        // writes. If the file cannot be opened the configuration has no key, and the handshakes
        // fail later on.
        if (key.open(QIODevice::ReadOnly)) config.setPrivateKey(QSslKey(&key, QSsl::Ec));
        // The client has no certificate of its own, so the server does not ask for one.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(config);
        // QSslServer queues a connection once its handshake is done. This signal announces the
        // queued socket, so nextPendingConnection() has one to give, which newConnection would not
        // promise for a TLS server.
        QObject::connect(&server_, &QSslServer::pendingConnectionAvailable,
                         [this, answer, close_after, dribble] {
                             QTcpSocket* s = server_.nextPendingConnection();
                             // One buffer per connection, shared with the slot below, because a
                             // request may arrive in several readyRead calls and each of them has
                             // to add to the same bytes.
                             auto got = std::make_shared<QByteArray>();
                             QObject::connect(s, &QTcpSocket::readyRead, s, [=, this] {
                                 *got += s->readAll();
                                 // Finds the blank line that ends the headers. With 100 bytes
                                 // before it, the request is whole at 100 + 4 + 2 = 106 bytes;
                                 // answering earlier would test a client that is still sending. A
                                 // test that posts another body has to change the 2.
                                 const qsizetype end = got->indexOf("\r\n\r\n");
                                 // Every request here carries the two bytes "{}".
                                 if (end < 0 || got->size() < end + 4 + 2) return;
                                 // Counted once per whole request. The buffer is emptied
                                 // afterwards, so a repeat on the same connection would raise the
                                 // count again and break the check for exactly one request.
                                 ++requests;
                                 got->clear();
                                 if (!dribble) {
                                     s->write(answer);
                                     // Closes after the written bytes have gone out. For an answer
                                     // without a length this close is what marks its end.
                                     if (close_after) s->disconnectFromHost();
                                     return;
                                 }
                                 // A child of the socket, so the timer ends with the connection
                                 // and cannot write to a socket that is gone.
                                 auto* tick = new QTimer(s);
                                 // Shared rather than captured by value: the slot is not mutable,
                                 // so it could not advance its own copy of the position.
                                 auto next = std::make_shared<qsizetype>(0);
                                 QObject::connect(tick, &QTimer::timeout, s, [=] {
                                     if (*next < answer.size()) {
                                         s->write(answer.mid((*next)++, 1));
                                         // Pushes the byte out at once. Without it several ticks
                                         // could be sent together, and the client would not see
                                         // the answer split at every place, such as in the middle
                                         // of a chunk size or of "\r\n".
                                         s->flush();
                                     } else {
                                         tick->stop();
                                         if (close_after) s->disconnectFromHost();
                                     }
                                 });
                                 // One byte per millisecond: the 96 bytes of
                                 // INTERIM_THEN_UNTIL_CLOSE take about 0.1 s, far below the 3000
                                 // ms that the test allows.
                                 tick->start(1);
                             });
                         });
        // Port 0 lets the system choose a free one. deployment() reads it back, so it is of use
        // only when listening is true.
        listening = server_.listen(QHostAddress::LocalHost, 0);
    }
    TestDeployment deployment() const {
        TestDeployment d;
        d.server_url = QStringLiteral("https://127.0.0.1:%1").arg(server_.serverPort());
        d.ca_file = QString::fromStdString(test_pki().ca_cert);
        return d;
    }
    bool listening = false;
    int requests = 0;

  private:
    QSslServer server_;
};

struct RawAnswer {
    const char* name;
    // The bytes of the answer as they go on the wire. They become a QByteArray by way of a C
    // string, so they end at the first NUL and an answer cannot contain one.
    const char* bytes;
    bool close_after;
    bool dribble;
    HttpFailure failure;
    int status;
    // Compared only when the case ends in ok(); for the failing cases it has no effect.
    const char* body;
};

const char* const SUCCESS = "{\"status\":\"success\"}";
// An interim 100 comes first and must be skipped, so the status reported is 200. The final answer
// has neither a length nor chunks: its body runs until the server closes, which is why these cases
// set close_after.
const char* const INTERIM_THEN_UNTIL_CLOSE =
    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
    "{\"status\":\"success\"}";
// The first chunk has 5 bytes, {"sta, and an extension after the semicolon that must not be read
// as part of the size. The second size is hexadecimal, f = 15 bytes, tus":"success"}. Joined they
// are the 20 bytes of SUCCESS.
const char* const CHUNKS =
    "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\n{\"sta\r\n"
    "f\r\ntus\":\"success\"}\r\n0\r\nX-Trailer: 1\r\n\r\n";

class UploadReadsRawAnswer : public ::testing::TestWithParam<RawAnswer> {};

TEST_P(UploadReadsRawAnswer, ByItsFraming) {
    const RawAnswer& c = GetParam();
    RawAnswerServer server(c.bytes, c.close_after, c.dribble);
    // Stops here if the port could not be opened; the failures that would follow say nothing about
    // the framing.
    ASSERT_TRUE(server.listening);
    // Calls send_once directly, below the JSON and status rules of the uploads, so the raw body
    // and an empty 204 can be checked as they are. The body "{}" is the two bytes that
    // RawAnswerServer waits for. The server shares this thread, so it can answer only while
    // send_once turns the event loop.
    const HttpResult r =
        send_once({"POST", QUrl(server.deployment().server_url + SERVER_API_URL), {}, "{}", 3000},
                  server.deployment().ca_file);
    EXPECT_EQ(r.failure, c.failure) << r.error_text.toStdString();
    EXPECT_EQ(r.status, c.status);
    if (r.ok()) {
        EXPECT_EQ(r.body, QByteArray(c.body));
    }
    EXPECT_TRUE(r.request_sent);
    // Holds for the failing cases too: an answer that cannot be read must not cause a second
    // request.
    EXPECT_EQ(server.requests, 1);
}

// Where the connection stays open, the client has to find the end by itself: by the last chunk, by
// Content-Length, or by the status in the case of 204, which never has a body. In
// shorter_than_its_length 2 of 50 bytes come before the close, so the status is 200 but the result
// a failure. not_http must fail on its first line, without waiting for the time limit, and leaves
// status 0.
INSTANTIATE_TEST_SUITE_P(
    Framings, UploadReadsRawAnswer,
    ::testing::Values(
        RawAnswer{"interim_then_until_close", INTERIM_THEN_UNTIL_CLOSE, true, false,
                  HttpFailure::None, 200, SUCCESS},
        RawAnswer{"interim_then_until_close_in_pieces", INTERIM_THEN_UNTIL_CLOSE, true, true,
                  HttpFailure::None, 200, SUCCESS},
        // The connection stays open: the last chunk and the trailer end the answer.
        RawAnswer{"chunks_with_extension_and_trailer", CHUNKS, false, false, HttpFailure::None, 201,
                  SUCCESS},
        RawAnswer{"chunks_in_pieces", CHUNKS, false, true, HttpFailure::None, 201, SUCCESS},
        RawAnswer{"length_with_the_connection_open",
                  "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", false, true, HttpFailure::None,
                  200, "{}"},
        RawAnswer{"no_content", "HTTP/1.1 204 No Content\r\n\r\n", false, false, HttpFailure::None,
                  204, ""},
        RawAnswer{"shorter_than_its_length", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{}",
                  true, false, HttpFailure::NoConnection, 200, ""},
        RawAnswer{"not_http", "SSH-2.0-OpenSSH\r\n\r\n", false, false, HttpFailure::NoConnection, 0,
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- update manifest -----------------------------------------------------------------------

TEST_F(ServerClientTest, ManifestQueryCarriesTheTimeAndTheBrowserHeaders) {
    answer("GET", MANIFEST,
           Answer::json(200, R"({"version":"2.3","changelog":"แก้ไข","url":"https://x/y.exe"})"));
    // Read once and used for the call and for the check, so a second that passes in between cannot
    // make them differ.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const HttpResult r = client.fetch_manifest(now);
    ASSERT_TRUE(r.ok()) << r.error_text.toStdString();
    EXPECT_EQ(r.json.value("changelog").toString(), QStringLiteral("แก้ไข"));
    const auto received = https.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, MANIFEST);
    EXPECT_EQ(received[0].query, "t=" + std::to_string(now));
    EXPECT_EQ(received[0].header("User-Agent").value_or(""), UPDATE_USER_AGENT.toStdString());
    EXPECT_EQ(received[0].header("Accept").value_or(""), "application/json");
}

// Stricter than the uploads: even a 201 with a valid object is refused, and json stays empty, so
// the version 9.9 in a refused answer can never be offered as an update.
TEST_F(ServerClientTest, ManifestIsReadOnlyFromStatus200) {
    for (int status : {201, 304, 404, 500}) {
        answer("GET", MANIFEST, Answer::json(status, R"({"version":"9.9"})"));
        const HttpResult r = client.fetch_manifest(1);
        EXPECT_EQ(r.failure, HttpFailure::Status) << status;
        EXPECT_TRUE(r.json.isEmpty());
    }
    answer("GET", MANIFEST, Answer::json(200, "not json"));
    EXPECT_EQ(client.fetch_manifest(1).failure, HttpFailure::NotJson);
}

// --- the API key ---------------------------------------------------------------------------

TEST_F(ServerClientTest, ApiKeyTravelsOnlyInItsHeader) {
    answer("POST", CLAIMS, Answer::json(200, R"({"status":"success","received_records":0})"));
    answer("POST", KPI, Answer::json(200, "{}"));
    answer("GET", MANIFEST, Answer::json(200, "{}"));
    // The results of these calls are ignored, and no answer is set for a GET on CLAIMS: only the
    // requests count here, not what came back.
    client.status_probe();
    client.login_probe();
    client.upload_claims("{}");
    client.upload_kpi("{}", CURRENT_VERSION);
    client.fetch_manifest(1);
    const std::string key = https.deployment().api_key.toStdString();
    const auto received = https.requests();
    // Checked before the search, since a request that was never sent would pass every "does not
    // contain the key" check below.
    ASSERT_EQ(received.size(), 5u);
    int key_headers = 0;
    for (const auto& r : received) {
        EXPECT_EQ(r.path.find(key), std::string::npos);
        EXPECT_EQ(r.query.find(key), std::string::npos);
        EXPECT_EQ(r.body.find(key), std::string::npos);
        for (const auto& [name, value] : r.headers) {
            // Compares the exact spelling. A header that carried the key under another name or in
            // other letters would land in the else branch and fail there.
            if (name == "X-Api-Key") {
                ++key_headers;
                EXPECT_EQ(value, key);
            } else {
                EXPECT_EQ(value.find(key), std::string::npos) << name;
            }
        }
    }
    // Only the two uploads carry it; probes and the manifest do not.
    EXPECT_EQ(key_headers, 2);
}

// --- answer bodies bounded per endpoint -------------------------------------------------------

enum class Endpoint { StatusProbe, LoginProbe, ClaimsUpload, KpiUpload, Manifest, DownloadError };

struct BodyBoundCase {
    // Not owned. It points into the static list in body_bound_cases(), which has to outlive the
    // cases.
    const char* name;
    Endpoint endpoint;
    long long size;  ///< bytes of the answer's body, or Answer::ENDLESS
    bool chunked;
    bool too_large;  ///< the bound is crossed
};

// Without this GoogleTest would print the parameter as raw bytes, pointer included, and the
// listing would differ from run to run.
void PrintTo(const BodyBoundCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the limits from the client's own constants, so the cases move along when a bound is
// changed. The switch has no default, which lets the compiler warn about an enumerator that is not
// handled; the return after it serves that case.
qint64 limit_of(Endpoint e) {
    switch (e) {
        case Endpoint::StatusProbe:
        case Endpoint::LoginProbe:
            return PROBE_ANSWER_LIMIT;
        case Endpoint::ClaimsUpload:
        case Endpoint::KpiUpload:
            return UPLOAD_ANSWER_LIMIT;
        case Endpoint::Manifest:
            return MANIFEST_LIMIT;
        case Endpoint::DownloadError:
            return DOWNLOAD_ERROR_LIMIT;
    }
    return 0;
}

// route() and call() both switch on the endpoint and must agree: an answer set under a path that
// call() does not ask for would leave the bound untested.
class AnswerBodyBound : public ServerClientTest,
                        public ::testing::WithParamInterface<BodyBoundCase> {
  protected:
    std::pair<std::string, std::string> route() const {
        switch (GetParam().endpoint) {
            case Endpoint::StatusProbe:
            case Endpoint::LoginProbe:
                return {"GET", CLAIMS};
            case Endpoint::ClaimsUpload:
                return {"POST", CLAIMS};
            case Endpoint::KpiUpload:
                return {"POST", KPI};
            case Endpoint::Manifest:
                return {"GET", MANIFEST};
            case Endpoint::DownloadError:
                return {"GET", "/files/setup.exe"};
        }
        return {};
    }
    // Makes the one request that belongs to the endpoint, through the same public methods the
    // application uses, so the bound is tested where it is applied.
    HttpResult call() const {
        switch (GetParam().endpoint) {
            case Endpoint::StatusProbe:
                return client.status_probe();
            case Endpoint::LoginProbe:
                return client.login_probe();
            case Endpoint::ClaimsUpload:
                return client.upload_claims(R"({"data":[]})");
            case Endpoint::KpiUpload:
                return client.upload_kpi(R"({"kpi":[]})", QStringLiteral("2.2"));
            case Endpoint::Manifest:
                return client.fetch_manifest(1);
            case Endpoint::DownloadError:
                // The sink accepts everything, so it cannot be the cause of a failure; what is
                // measured is the error body, which goes to the result and not to the sink.
                return client.download(
                    QUrl(https.base_url() + QStringLiteral("/files/setup.exe")),
                    [](const QByteArray&) { return true; }, [](qint64) {});
        }
        return {};
    }
};

TEST_P(AnswerBodyBound, StopsReadingAtTheBoundAndTheNextRequestIsServed) {
    const BodyBoundCase& c = GetParam();
    const auto [method, path] = route();
    // The download's bound is on the body of a failing answer; the others' on any answer.
    const int status = c.endpoint == Endpoint::DownloadError ? 404 : 200;
    answer(method, path, Answer::generated(status, c.size, c.chunked));

    const HttpResult r = call();
    const qint64 limit = limit_of(c.endpoint);
    // A crossed bound must be reported as TooLarge with the limit in the text, and no more than
    // the limit may be kept in memory. The status is still set, as the check further down shows.
    if (c.too_large) {
        EXPECT_EQ(r.failure, HttpFailure::TooLarge) << r.error_text.toStdString();
        EXPECT_TRUE(r.error_text.contains(size_limit_text(limit))) << r.error_text.toStdString();
        EXPECT_TRUE(r.error_text.contains(QStringLiteral("ใหญ่เกินขีดจำกัด")));
        EXPECT_LE(r.body.size(), limit);
    } else {
        // At the bound the body is read whole; filler is no JSON, and a 404 stays a 404.
        EXPECT_NE(r.failure, HttpFailure::TooLarge) << r.error_text.toStdString();
        if (c.endpoint == Endpoint::DownloadError) {
            // Exactly at the bound not one byte may be missing, which separates "more than the
            // limit" from "the limit or more".
            EXPECT_EQ(r.body.size(), limit);
        }
    }
    // A probe needs only the status: any answer, however large, still means online.
    EXPECT_TRUE(r.answered());
    EXPECT_EQ(r.status, status);

    // The next request over a fresh connection is read as usual.
    answer(method, path, Answer::json(status, R"({"status":"success","version":"2.2"})"));
    // Same client, short answer: leftovers of the broken-off body must not reach this request.
    // ok() is not asked for, because the download case gets its 404 again.
    const HttpResult next = call();
    EXPECT_NE(next.failure, HttpFailure::TooLarge) << next.error_text.toStdString();
    EXPECT_NE(next.failure, HttpFailure::NoConnection) << next.error_text.toStdString();
    EXPECT_TRUE(next.answered());
}

// Builds 6 endpoints times 6 sizes = 36 cases.
std::vector<BodyBoundCase> body_bound_cases() {
    const struct {
        const char* name;
        Endpoint endpoint;
    } endpoints[] = {
        {"StatusProbe", Endpoint::StatusProbe},   {"LoginProbe", Endpoint::LoginProbe},
        {"ClaimsUpload", Endpoint::ClaimsUpload}, {"KpiUpload", Endpoint::KpiUpload},
        {"Manifest", Endpoint::Manifest},         {"DownloadError", Endpoint::DownloadError},
    };
    // The cases keep pointers into these strings, so the list is static and stays alive for as
    // long as GoogleTest uses the parameters.
    static std::vector<std::string> names;
    std::vector<BodyBoundCase> cases;
    // push_back must not move the strings, or the pointers already stored in cases would dangle.
    // 36 names fit in 64; past that, by more endpoints, more sizes or a second call that adds
    // another 36, the number has to grow.
    names.reserve(64);
    for (const auto& e : endpoints) {
        const long long limit = limit_of(e.endpoint);
        // The pairs lie at the limit and one byte above it, each with an announced length and in
        // chunks: a length can be judged from the headers, chunks only by counting. Endless never
        // finishes by itself, so that case ends in TooLarge only if the client stops reading.
        const struct {
            const char* what;
            long long size;
            bool chunked;
            bool too_large;
        } sizes[] = {
            {"AtTheBound", limit, false, false},
            {"AtTheBoundChunked", limit, true, false},
            {"OneByteOverAnnounced", limit + 1, false, true},
            {"OneByteOverChunked", limit + 1, true, true},
            {"FourTimesChunked", 4 * limit, true, true},
            {"Endless", Answer::ENDLESS, true, true},
        };
        for (const auto& z : sizes) {
            names.push_back(std::string(e.name) + z.what);
            cases.push_back({names.back().c_str(), e.endpoint, z.size, z.chunked, z.too_large});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Endpoints, AnswerBodyBound, ::testing::ValuesIn(body_bound_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- download ------------------------------------------------------------------------------

TEST_F(ServerClientTest, DownloadStreamsTheBodyAndReportsItsLength) {
    // Large enough to arrive in more than one piece, which the check on pieces needs; a download
    // gathered in memory and handed over once would fail it.
    const std::string payload(300000, 'x');
    Answer a = Answer::text(200, payload);
    a.content_type = "application/octet-stream";
    answer("GET", "/files/setup.exe", a);
    QByteArray got;
    // Starts at -1, a value no length can have, so a callback that was never called is told from
    // one that reported a number.
    qint64 total = -1;
    int pieces = 0;
    const HttpResult r = client.download(
        QUrl(https.base_url() + QStringLiteral("/files/setup.exe")),
        [&](const QByteArray& piece) {
            got += piece;
            ++pieces;
            return true;
        },
        [&](qint64 n) { total = n; });
    ASSERT_TRUE(r.ok()) << r.error_text.toStdString();
    EXPECT_EQ(got.size(), qsizetype(payload.size()));
    EXPECT_EQ(total, qint64(payload.size()));
    EXPECT_GT(pieces, 1);
    // The bytes went to the sink and are not kept a second time in the result, so a large
    // installer does not fill the memory.
    EXPECT_TRUE(r.body.isEmpty());
}

TEST_F(ServerClientTest, DownloadWithoutLengthGivesTotalZero) {
    Answer a = Answer::text(200, std::string(5000, 'y'));
    a.content_type = "application/octet-stream";
    // A chunked answer has no Content-Length, so the length is unknown in advance. It is reported
    // as 0, and code that shows progress must not divide by it.
    a.chunked = true;
    answer("GET", "/files/setup.exe", a);
    QByteArray got;
    qint64 total = -1;
    const HttpResult r = client.download(
        QUrl(https.base_url() + QStringLiteral("/files/setup.exe")),
        [&](const QByteArray& piece) {
            got += piece;
            return true;
        },
        [&](qint64 n) { total = n; });
    ASSERT_TRUE(r.ok()) << r.error_text.toStdString();
    EXPECT_EQ(got.size(), 5000);
    EXPECT_EQ(total, 0);
}

// Two ways to fail: the server's status, and a sink that returns false, for example because the
// disk is full. The second is reported as Io although the server did nothing wrong.
TEST_F(ServerClientTest, DownloadFailsOnStatusAndOnARefusingSink) {
    answer("GET", "/files/missing.exe", Answer::text(404, "gone"));
    bool sink_called = false;
    const HttpResult missing = client.download(
        QUrl(https.base_url() + QStringLiteral("/files/missing.exe")),
        [&](const QByteArray&) {
            sink_called = true;
            return true;
        },
        [](qint64) {});
    EXPECT_EQ(missing.failure, HttpFailure::Status);
    EXPECT_EQ(missing.status, 404);
    // The error page must not reach the sink, or its text would be written into the file meant for
    // the installer.
    EXPECT_FALSE(sink_called);

    answer("GET", "/files/setup.exe", Answer::text(200, std::string(200000, 'z')));
    const HttpResult refused = client.download(
        QUrl(https.base_url() + QStringLiteral("/files/setup.exe")),
        [](const QByteArray&) { return false; }, [](qint64) {});
    EXPECT_EQ(refused.failure, HttpFailure::Io);
}

TEST_F(ServerClientTest, DownloadGivesUpWhenNoDataArrives) {
    ServerTimeouts t;
    // Limits the time without data, not the whole download. The first answer comes after 3000 ms
    // and is given up at 400 ms.
    t.download_stall_ms = 400;
    const ServerClient impatient(https.deployment().settings(), t);
    Answer slow = Answer::text(200, "late");
    slow.delay_ms = 3000;
    answer("GET", "/files/stalled.exe", slow);
    bool sink_called = false;
    const HttpResult r = impatient.download(
        QUrl(https.base_url() + QStringLiteral("/files/stalled.exe")),
        [&](const QByteArray&) {
            sink_called = true;
            return true;
        },
        [](qint64) {});
    EXPECT_EQ(r.failure, HttpFailure::Timeout);
    EXPECT_EQ(r.error_text, QStringLiteral("no answer within 0.4 s"));
    EXPECT_FALSE(sink_called);

    // A download whose data keeps coming is not cut.
    answer("GET", "/files/setup.exe", Answer::text(200, std::string(300000, 'q')));
    // The same impatient client reads all 300000 bytes here, so the 400 ms do not work as a limit
    // on ordinary transfers.
    QByteArray got;
    const HttpResult ok = impatient.download(
        QUrl(https.base_url() + QStringLiteral("/files/setup.exe")),
        [&](const QByteArray& piece) {
            got += piece;
            return true;
        },
        [](qint64) {});
    EXPECT_TRUE(ok.ok()) << ok.error_text.toStdString();
    EXPECT_EQ(got.size(), 300000);
}

// --- the server peer itself ----------------------------------------------------------------

TEST(HttpsPeer, StopsPromptlyWithARequestHeldOpen) {
    QElapsedTimer clock;
    {
        TestHttpsServer https;
        https.server().set_answer("GET", CLAIMS, Answer::silent());
        ServerTimeouts t = short_timeouts();
        // Short, so the client gives up quickly and leaves the server with a request it has not
        // answered.
        t.status_probe_ms = 200;
        EXPECT_EQ(ServerClient(https.deployment().settings(), t).status_probe().failure,
                  HttpFailure::Timeout);
        // Started last in the block, so what is measured is the destruction of https at the
        // closing brace and not the probe. The clock itself is declared outside in order to be
        // read afterwards.
        clock.start();
    }
    EXPECT_LT(clock.elapsed(), 4000);
}

}  // namespace
