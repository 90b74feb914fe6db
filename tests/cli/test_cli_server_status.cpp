// meridan-link-cli as a process: the dispatcher, deployment.ini and server-status.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "server/server_client.h"
#include "support/test_cli.h"
#include "support/test_https.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Runs the command line tool as a process and checks its exit code and output: server-status
// against a local HTTPS server, the loading of deployment.ini, and the handling of arguments. For
// the status tests the server is first told how to answer a GET on this path, then a deployment
// file pointing at it is written, and then the tool runs. Exit code 0 means online or help, 1
// means offline or a deployment that does not load, and 2 means wrong usage.
const std::string CLAIMS = SERVER_API_URL.toStdString();

// The server belongs to the fixture object, so each test has its own port and its own list of
// received requests.
class CliTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    TestHttpsServer https;

    // Writes into `dir`, so a test gives the tool either the returned path or the folder as
    // working folder.
    QString deployment_file(const TestDeployment& d) { return d.write(dir.path()); }
};

class CliServerStatusOnline : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliServerStatusOnline, AnyAnswerPrintsOnline) {
    https.server().set_answer("GET", CLAIMS, Answer::text(GetParam(), "x"));
    const CliResult r =
        run_cli({QStringLiteral("--deployment"), deployment_file(https.deployment()),
                 QStringLiteral("server-status")});
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Online\n");
    const auto received = https.requests();
    // A single request means that the status is decided on the first answer, without a retry. The
    // size is asserted before the element is read.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].path, CLAIMS);
}

// Not found and server error count as online just like 200: what matters is that an answer
// arrives, not what it says.
INSTANTIATE_TEST_SUITE_P(Statuses, CliServerStatusOnline, ::testing::Values(200, 404, 500));

TEST_F(CliTest, DeploymentOfTheWorkingFolderIsTheDefault) {
    https.server().set_answer("GET", CLAIMS, Answer::json(200, "{}"));
    deployment_file(https.deployment());
    CliOptions o;
    // No --deployment is passed here, so the file can be found only through the working folder.
    o.working_dir = dir.path();
    const CliResult r = run_cli({QStringLiteral("server-status")}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Online\n");
}

// Each case sets exactly one flag, so the failure has one known cause.
struct OfflineCase {
    const char* name;
    bool silent;       ///< the server takes the request and never answers
    bool closed_port;  ///< nothing listens
    bool without_ca;   ///< the test CA is not given: the certificate is refused
};

class CliServerStatusOffline : public CliTest, public ::testing::WithParamInterface<OfflineCase> {};

TEST_P(CliServerStatusOffline, PrintsOfflineAndFails) {
    const OfflineCase& c = GetParam();
    // A copy, so the changes below affect the written file and not the running server.
    TestDeployment d = https.deployment();
    if (c.silent) https.server().set_answer("GET", CLAIMS, Answer::silent());
    // The field chooses the case; the function of the same name supplies a port on which nothing
    // listens.
    if (c.closed_port) d.server_url = QStringLiteral("https://127.0.0.1:%1").arg(closed_port());
    if (c.without_ca) d.ca_file.clear();
    // Uses the joined form --deployment=FILE, while other tests pass the file as a separate
    // argument, so both spellings are exercised.
    const CliResult r = run_cli(
        {QStringLiteral("--deployment=") + deployment_file(d), QStringLiteral("server-status")});
    EXPECT_EQ(r.exit_code, 1) << r.err.toStdString();
    EXPECT_EQ(r.out, "Offline\n");
    // The login screen's status line, then why.
    EXPECT_TRUE(
        r.err.startsWith(QStringLiteral("● Server Status: Offline\n") + d.server_url + ": "))
        << r.err.toStdString();
}

// The case name becomes part of the test name, where GoogleTest allows no spaces or hyphens and no
// duplicates; hence "no_answer".
INSTANTIATE_TEST_SUITE_P(Cases, CliServerStatusOffline,
                         ::testing::Values(OfflineCase{"refused", false, true, false},
                                           OfflineCase{"certificate", false, false, true},
                                           OfflineCase{"no_answer", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, BadDeploymentFailsNamingFileAndKey) {
    TestDeployment d = https.deployment();
    // Letters outside ASCII are not accepted in the key, so the file is readable but one of its
    // values is refused.
    d.api_key = QStringLiteral("กุญแจ");
    const QString path = deployment_file(d);
    const CliResult bad =
        run_cli({QStringLiteral("--deployment"), path, QStringLiteral("server-status")});
    EXPECT_EQ(bad.exit_code, 1);
    // Messages name files in the system's own form (backslashes on Windows).
    EXPECT_TRUE(bad.err.contains(QDir::toNativeSeparators(path))) << bad.err.toStdString();
    EXPECT_TRUE(bad.err.contains(QStringLiteral("api_key"))) << bad.err.toStdString();
    EXPECT_TRUE(bad.out.isEmpty());

    const QString missing = dir.filePath(QStringLiteral("none.ini"));
    const CliResult absent =
        run_cli({QStringLiteral("--deployment"), missing, QStringLiteral("server-status")});
    EXPECT_EQ(absent.exit_code, 1);
    EXPECT_TRUE(absent.err.contains(QDir::toNativeSeparators(missing))) << absent.err.toStdString();
    // Covers both runs above: a deployment that does not load stops the tool before it contacts
    // the server.
    EXPECT_TRUE(https.requests().empty());
}

// The texts are searched for anywhere in the output. An empty one is found in whatever was
// printed, so "" means that the stream is not checked.
struct UsageCase {
    const char* name;
    QStringList args;
    int exit_code;
    const char* out_has;  ///< text expected on stdout, or ""
    const char* err_has;  ///< text expected on stderr, or ""
};

class CliUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, ExitsWithItsStatus) {
    const UsageCase& c = GetParam();
    const CliResult r = run_cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err.toStdString();
    EXPECT_TRUE(r.out_text().contains(QString::fromUtf8(c.out_has))) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err_has))) << r.err.toStdString();
}

// Wrong usage exits with 2 and explains itself on stderr, help exits with 0 and prints to stdout.
// The cases give no usable deployment, whose failure would exit with 1, so arguments have to be
// judged before deployment.ini is loaded. The password case expects its own explanation and not
// just the name of the option.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsage,
    ::testing::Values(
        UsageCase{"no_arguments", {}, 2, "", "no command"},
        UsageCase{"unknown_command", {"frobnicate"}, 2, "", "frobnicate"},
        UsageCase{"unknown_global_option", {"--verbose", "server-status"}, 2, "", "--verbose"},
        UsageCase{"deployment_without_file", {"--deployment"}, 2, "", "--deployment"},
        UsageCase{"unknown_command_option",
                  {"server-status", "--hospcode", "12345"},
                  2,
                  "",
                  "--hospcode"},
        UsageCase{"extra_argument", {"server-status", "now"}, 2, "", "now"},
        UsageCase{"password_argument",
                  {"server-status", "--password", "secret"},
                  2,
                  "",
                  "never given as an argument"},
        UsageCase{"general_help", {"--help"}, 0, "server-status", ""},
        UsageCase{"command_help", {"server-status", "--help"}, 0, "usage: meridan-link-cli", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
