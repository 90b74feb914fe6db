/*
 * Provides what a test needs to talk HTTPS to itself: throwaway certificates, an in-process server
 * on loopback and a deployment that points at it. The server's constructor takes its certificate
 * and key from test_pki(), which makes them on first use, and deployment() hands out the CA of the
 * same set. A test then either writes the deployment to a file for a separate process or takes it
 * as settings() in its own.
 */
#include "support/test_https.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <stdexcept>

namespace meridan::test {
namespace {

peer::PkiFiles make_in_temp(QTemporaryDir& dir, const char* name) {
    if (!dir.isValid()) throw std::runtime_error("cannot make a temporary folder for the test CA");
    return peer::make_pki(dir.path().toStdString(), {"127.0.0.1", "localhost"}, 2, name);
}

QString pki_template() {
    return QDir::tempPath() + QStringLiteral("/meridan-pki-XXXXXX");
}

}  // namespace

// The folders live until the process ends: a CLI started by a test reads the CA from there.
const peer::PkiFiles& test_pki() {
    // The folder must be declared before the files, which are made inside it. Both are function
    // statics, so they are built on the first call, once even when threads race; if make_in_temp()
    // throws, the next call tries again.
    static QTemporaryDir dir(pki_template());
    static const peer::PkiFiles files = make_in_temp(dir, "MERIDAN test CA");
    return files;
}

const peer::PkiFiles& foreign_pki() {
    // These statics are separate from those in test_pki(), so the two CAs get different folders
    // and cannot overwrite each other's files.
    static QTemporaryDir dir(pki_template());
    static const peer::PkiFiles files = make_in_temp(dir, "Unrelated test CA");
    return files;
}

int closed_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free loopback port");
    // Read before close(), after which serverPort() returns 0. Listening on port 0 let the system
    // choose a free one.
    const int port = probe.serverPort();
    probe.close();
    return port;
}

QString TestDeployment::write(const QString& dir) const {
    const QString path = QDir(dir).filePath(QStringLiteral("deployment.ini"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    QString text;
    text += QStringLiteral("# written by a test\n");
    text += QStringLiteral("server_url = %1\n").arg(server_url);
    text += QStringLiteral("api_key = %1\n").arg(api_key);
    text += QStringLiteral("cid_salt = %1\n").arg(cid_salt);
    // The default list becomes "01234,10669,12345", with the leading zero kept because the codes
    // are strings.
    text += QStringLiteral("allowed_hospcodes = %1\n").arg(allowed_hospcodes.join(u','));
    // An empty optional value leaves its key out of the file altogether, rather than writing a key
    // with nothing after it.
    if (!update_public_key.isEmpty())
        text += QStringLiteral("update_public_key = %1\n").arg(update_public_key);
    if (!ca_file.isEmpty()) text += QStringLiteral("ca_file = %1\n").arg(ca_file);
    f.write(text.toUtf8());
    return path;
}

// Copies the fields without going through a file, so a field added to TestDeployment belongs both
// here and in write().
DeploymentSettings TestDeployment::settings() const {
    DeploymentSettings s;
    s.server_url = server_url;
    s.api_key = api_key;
    s.cid_salt = cid_salt;
    s.allowed_hospcodes = allowed_hospcodes;
    s.update_public_key = update_public_key;
    s.ca_file = ca_file;
    return s;
}

TestHttpsServer::TestHttpsServer() : server_(test_pki().server_cert, test_pki().server_key) {
    // Port 0 lets the system pick, so test programs can run side by side; port() and base_url()
    // tell which one it became.
    server_.start("127.0.0.1", 0);
}

TestHttpsServer::~TestHttpsServer() {
    server_.stop();
}

QString TestHttpsServer::base_url() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

void TestHttpsServer::set_answer(const QString& method, const QString& path, Answer answer) {
    server_.set_answer(method.toStdString(), path.toStdString(), std::move(answer));
}

TestDeployment TestHttpsServer::deployment() const {
    TestDeployment d;
    // The key, salt and hospital codes keep TestDeployment's defaults; only the address and the CA
    // depend on this server.
    d.server_url = base_url();
    d.ca_file = QString::fromStdString(test_pki().ca_cert);
    return d;
}

}  // namespace meridan::test
