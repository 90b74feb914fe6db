// The demo's reporting server, run as the demo runs it: the program's client talks to it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include "server/server_client.h"
#include "support/test_https.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Runs the demo server as a child process and talks to it over HTTPS with the program's own
// client. start() hands the server a temporary directory for its certificates, the bodies it
// receives and its port number, and waits until that number can be read; client() builds its
// address from the port, so it needs start() first. The test makes its calls, looks at the kept
// bodies, then ends the server and reads its log. TearDown() stops a server that a failed check
// left running.
class DemoServer : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QProcess process;
    int port = 0;

    void start(const QStringList& extra = {}) {
        QDir(dir.path()).mkpath("pki");
        QDir(dir.path()).mkpath("bodies");
        process.start(QStringLiteral(MERIDAN_DEMO_SERVER),
                      QStringList{"--make-pki", dir.filePath("pki"), "--bodies",
                                  dir.filePath("bodies"), "--port-file", dir.filePath("port")} +
                          extra);
        ASSERT_TRUE(process.waitForStarted(5000));
        // Up to 500 tries 10 ms apart, about five seconds. A file that is missing, empty or not
        // yet a number leaves port at 0, which means not known.
        for (int i = 0; i < 500 && port == 0; ++i) {
            QFile f(dir.filePath("port"));
            if (f.open(QIODevice::ReadOnly)) port = f.readAll().trimmed().toInt();
            if (port == 0) QThread::msleep(10);
        }
        ASSERT_GT(port, 0) << process.readAllStandardError().toStdString();
    }

    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGTERM);
            // SIGTERM gets five seconds before the process is killed; the second wait lets
            // QProcess see the end before it is destroyed.
            if (!process.waitForFinished(5000)) process.kill();
            process.waitForFinished(2000);
        }
    }

    ServerClient client() const {
        TestDeployment d;
        d.server_url = QStringLiteral("https://localhost:%1").arg(port);
        d.ca_file = dir.filePath("pki/ca.pem");
        return ServerClient(d.settings());
    }
};

TEST_F(DemoServer, AnswersTheProgramsCallsAndKeepsTheBodies) {
    QFile manifest(dir.filePath("version.json"));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write(R"({"version":"2.3","changelog":"ทดสอบ","url":"https://localhost/x.exe"})");
    manifest.close();
    start({"--manifest", manifest.fileName(), "--api-key", "test-api-key-5b7e"});

    const ServerClient c = client();
    EXPECT_TRUE(c.status_probe().ok());
    const HttpResult claims =
        c.upload_claims(R"({"hospcode":"12345","auth_key":"k","data":[{"a":1},{"a":2},{"a":3}]})");
    ASSERT_TRUE(claims.ok()) << claims.error_text.toStdString();
    EXPECT_EQ(claims.json.value("status").toString(), QStringLiteral("success"));
    EXPECT_EQ(claims.json.value("received_records").toInt(), 3);
    const HttpResult kpi = c.upload_kpi(R"({"hospcode":"12345","data":[]})", CURRENT_VERSION);
    EXPECT_TRUE(kpi.ok()) << kpi.error_text.toStdString();
    const HttpResult m = c.fetch_manifest(1700000000);
    ASSERT_TRUE(m.ok()) << m.error_text.toStdString();
    EXPECT_EQ(m.json.value("changelog").toString(), QStringLiteral("ทดสอบ"));

    // A wrong key is refused with a reason the program can show.
    TestDeployment wrong;
    wrong.server_url = QStringLiteral("https://127.0.0.1:%1").arg(port);
    wrong.ca_file = dir.filePath("pki/ca.pem");
    wrong.api_key = QStringLiteral("other-key");
    const HttpResult refused = ServerClient(wrong.settings()).upload_claims(R"({"data":[]})");
    // ok() says that an answer was read, not that the upload was accepted, so the status is
    // checked as well.
    EXPECT_TRUE(refused.ok());
    EXPECT_EQ(refused.status, 401);
    EXPECT_FALSE(refused.json.value("message").toString().isEmpty());

    const QStringList bodies = QDir(dir.filePath("bodies")).entryList(QDir::Files, QDir::Name);
    // Two claims uploads and one KPI upload; the refused body is kept too, while the GET calls
    // leave none.
    ASSERT_EQ(bodies.size(), 3) << bodies.join(' ').toStdString();
    EXPECT_TRUE(bodies[0].endsWith("receive_claim.json"));
    EXPECT_TRUE(bodies[1].endsWith("upload_kpi.json"));

    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // Three calls share this path: the status probe, the accepted upload and the refused one. The
    // log is read after the exit, when it is complete.
    EXPECT_EQ(out.count(QStringLiteral("/kpi/import_ktb/receive_claim.php")), 3)
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("GET /kpi/updates/version.json?t=1700000000")))
        << out.toStdString();
}

}  // namespace
