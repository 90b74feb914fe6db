#pragma once
// A throwaway certificate authority and a server certificate signed by it, made on the spot for the
// tests and the demo: nothing secret is ever committed, and every run trusts a CA of its own.

#include <string>
#include <vector>

namespace meridan::peer {

struct PkiFiles {
    std::string ca_cert;      ///< PEM certificate of the CA (what a client's ca_file names)
    std::string ca_key;       ///< PEM private key of the CA
    std::string server_cert;  ///< PEM certificate of the server, signed by the CA
    std::string server_key;   ///< PEM private key of the server
};

/// Writes a new CA and a server certificate for `hosts` (DNS names or IP addresses) into `dir`,
/// which must exist. Keys are P-256. Throws std::runtime_error on failure.
PkiFiles make_pki(const std::string& dir,
                  const std::vector<std::string>& hosts = {"127.0.0.1", "localhost"},
                  int valid_days = 30, const std::string& name = "MERIDAN test CA");

}  // namespace meridan::peer
