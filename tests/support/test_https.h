#pragma once
// The HTTPS reporting server of a test: in-process, on a free loopback port, with a certificate
// from a throwaway CA made at test time. Tests script its answers and read back what it received.

#include <QString>
#include <QStringList>

#include "common/deployment_settings.h"
#include "https_server.h"
#include "test_pki.h"

namespace meridan::test {

using peer::Answer;
using peer::ReceivedRequest;

/// The CA and server certificate of this test process, made once into a temporary folder.
const peer::PkiFiles& test_pki();
/// A second, unrelated CA (with its own server certificate) that the test server does not use.
const peer::PkiFiles& foreign_pki();

/// A loopback port on which nothing listens (bound once, then released).
int closed_port();

/// The contents of a deployment.ini for tests; defaults are valid values.
struct TestDeployment {
    QString server_url;
    QString api_key = QStringLiteral("test-api-key-5b7e");
    QString cid_salt = QStringLiteral("test-salt-c1d");
    QStringList allowed_hospcodes = {QStringLiteral("01234"), QStringLiteral("10669"),
                                     QStringLiteral("12345")};
    QString update_public_key;
    QString ca_file;

    /// Writes `dir`/deployment.ini and returns its path.
    QString write(const QString& dir) const;
    /// The settings the program reads from such a file.
    DeploymentSettings settings() const;
};

/// The test server: started by the constructor, stopped by the destructor (also when requests are
/// still held by Answer::silent()).
class TestHttpsServer {
  public:
    TestHttpsServer();
    ~TestHttpsServer();

    peer::HttpsServer& server() { return server_; }
    int port() const { return server_.port(); }
    /// "https://127.0.0.1:{port}"
    QString base_url() const;

    void set_answer(const QString& method, const QString& path, Answer answer);
    std::vector<ReceivedRequest> requests() const { return server_.requests(); }
    bool wait_for_requests(std::size_t count, int timeout_ms = 5000) const {
        return server_.wait_for_requests(count, timeout_ms);
    }

    /// A deployment pointing at this server and trusting the test CA through ca_file.
    TestDeployment deployment() const;

  private:
    peer::HttpsServer server_;
};

}  // namespace meridan::test
