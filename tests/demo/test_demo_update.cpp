// The demo's update offer must pass the program's own checks: the installer the demo server hands
// out, downloaded by the program's download code, verifies against the key the demo writes into
// deployment.ini and the signature it puts in the manifest, and only that file does.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include "common/user_error.h"
#include "server/server_client.h"
#include "shell/update_download.h"
#include "shell/update_signature.h"
#include "support/test_https.h"

using namespace meridan;

namespace {

// An unset variable leaves the path as "/name", so the program does not start and the expectations
// around it fail.
QString tool(const char* name) {
    return qEnvironmentVariable("MERIDAN_TEST_TOOLS_DIR") + u'/' + QString::fromLatin1(name);
}

/// One run of `meridan-demo-data --update-kit dir`; its key=value report.
QMap<QString, QString> make_kit(const QString& dir) {
    QProcess p;
    p.start(tool("meridan-demo-data"), {QStringLiteral("--update-kit"), dir});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QMap<QString, QString> report;
    // Lines without '=' or with nothing before it are skipped. The split is at the first '=', so
    // "k=abc=" gives the value "abc=" and trailing padding in a value survives.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            report.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return report;
}

// Order matters: start_server() sets port, and client() builds its URL from it. Everything is
// written below dir, including the port file and the server's pki folder.
class DemoUpdate : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QProcess server;
    int port = 0;

    void start_server(const QString& installer) {
        QDir(dir.path()).mkpath(QStringLiteral("pki"));
        server.start(tool("demo-server"),
                     {QStringLiteral("--make-pki"), dir.filePath(QStringLiteral("pki")),
                      QStringLiteral("--installer"), installer, QStringLiteral("--port-file"),
                      dir.filePath(QStringLiteral("port"))});
        ASSERT_TRUE(server.waitForStarted(5000));
        // The file may not exist yet or may still be empty. Both leave port at 0 and the loop
        // tries again, for about 5 seconds (500 times 10 ms).
        for (int i = 0; i < 500 && port == 0; ++i) {
            QFile f(dir.filePath(QStringLiteral("port")));
            if (f.open(QIODevice::ReadOnly)) port = f.readAll().trimmed().toInt();
            if (port == 0) QThread::msleep(10);
        }
        ASSERT_GT(port, 0) << server.readAllStandardError().toStdString();
    }

    void TearDown() override {
        // SIGTERM lets the server end by itself; after 5 seconds it is killed. The last wait
        // collects the killed process before dir is removed.
        if (server.state() != QProcess::NotRunning) {
            ::kill(pid_t(server.processId()), SIGTERM);
            if (!server.waitForFinished(5000)) server.kill();
            server.waitForFinished(2000);
        }
    }

    // Call it after start_server(): the CA that the server wrote to pki/ca.pem is what the client
    // checks the HTTPS certificate against.
    ServerClient client() const {
        test::TestDeployment d;
        d.server_url = QStringLiteral("https://127.0.0.1:%1").arg(port);
        d.ca_file = dir.filePath(QStringLiteral("pki/ca.pem"));
        return ServerClient(d.settings());
    }
};

TEST_F(DemoUpdate, DownloadedInstallerVerifiesWithTheDemoKeyAndSignature) {
    const QString kit_dir = dir.filePath(QStringLiteral("update"));
    const auto kit = make_kit(kit_dir);
    const QString key = kit.value(QStringLiteral("update_public_key"));
    const QString signature = kit.value(QStringLiteral("update_signature"));
    ASSERT_EQ(kit.value(QStringLiteral("update_installer")), UPDATE_FILE_NAME);
    const QString installer = QDir(kit_dir).filePath(UPDATE_FILE_NAME);
    start_server(installer);

    const QString target = QDir(update_download_dir(dir.filePath(QStringLiteral("download"))))
                               .filePath(UPDATE_FILE_NAME);
    download_installer(
        client(), QStringLiteral("https://127.0.0.1:%1/kpi/updates/MERIDAN_Update.exe").arg(port),
        target, [](double) {});
    QFile original(installer), downloaded(target);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    // Two empty files would compare equal, and the bit flip further down needs a first byte.
    const QByteArray bytes = original.readAll();
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(downloaded.readAll(), bytes);
    downloaded.close();
    EXPECT_NO_THROW(verify_installer(target, key, signature));

    // The key stays across runs (deployment.ini keeps working), and so does the signature of
    // the same installer.
    const auto again = make_kit(kit_dir);
    EXPECT_EQ(again.value(QStringLiteral("update_public_key")), key);
    EXPECT_EQ(again.value(QStringLiteral("update_signature")), signature);
    // Qt reports the owner's rights a second time as the current user's, so a file with mode 0600
    // shows these four flags and nothing for group or others.
    EXPECT_EQ(QFile::permissions(QDir(kit_dir).filePath(QStringLiteral("update-signing.key"))),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);

    // A changed file, or another demo folder's key, is refused.
    QByteArray changed = bytes;
    // Flipping the lowest bit changes the content but not the length: 0x4D would become 0x4C. A
    // check of the size alone would not notice it.
    changed[0] = char(changed[0] ^ 1);
    QFile tampered(dir.filePath(QStringLiteral("tampered.exe")));
    ASSERT_TRUE(tampered.open(QIODevice::WriteOnly));
    tampered.write(changed);
    // Closing flushes the bytes to disk before verify_installer() opens the file by name.
    tampered.close();
    EXPECT_THROW(verify_installer(tampered.fileName(), key, signature), UserError);
    // A fresh folder has no key to keep, so this run makes a new one. The file and signature below
    // are still the matching pair, which leaves the key as the sole reason for the refusal.
    const auto other = make_kit(dir.filePath(QStringLiteral("other")));
    EXPECT_NE(other.value(QStringLiteral("update_public_key")), key);
    EXPECT_THROW(
        verify_installer(target, other.value(QStringLiteral("update_public_key")), signature),
        UserError);
}

}  // namespace
