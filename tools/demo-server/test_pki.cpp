/*
 * Builds a two-level certificate chain with OpenSSL and writes it out as four PEM files. A
 * self-signed CA is made first, because the server certificate takes its issuer name, key
 * identifier and signature from it. Both certificates pass through the same steps: fresh key,
 * basic fields, issuer, extensions, then signature. Files are written only after both signatures
 * succeed, and failures reported through fail() reach the caller as std::runtime_error.
 */
#include "test_pki.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace meridan::peer {
namespace {

// The free function is part of the type, so Key and Cert need no deleter argument and still
// release their object when fail() throws.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test PKI: " + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) fail("key generation failed");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context lets values such as "hash" and "keyid:always" be computed from the subject's key
    // and the issuer's certificate.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail(std::string("extension ") + OBJ_nid2sn(nid));
    // X509_add_ext stores a copy, appended at the end (-1), so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const std::string& common_name, int valid_days) {
    Cert cert(X509_new());
    if (!cert) fail("X509_new");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit (0xff becomes 0x7f) keeps the DER integer within 16 bytes, with no
    // extra zero byte for the sign.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Back-dated a little so a clock a minute off does not make the certificate "not yet valid".
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Counted from now, not from notBefore: 30 days gives 2,592,000 seconds.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * valid_days);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("MERIDAN HEALTH LINK tests"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    return cert;
}

void write_pem(const std::string& path, const std::function<int(FILE*)>& write) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot write " + path);
    const int ok = write(f);
    // fclose is tested first so the file is closed even when write failed; it also reports errors
    // from flushing buffered data.
    if (std::fclose(f) != 0 || !ok) fail("cannot write " + path);
}

bool is_ip_address(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

PkiFiles make_pki(const std::string& dir, const std::vector<std::string>& hosts, int valid_days,
                  const std::string& name) {
    if (hosts.empty()) fail("no host names");
    Key ca_key = new_key();
    // One extra day makes the CA outlive the server certificate it signs.
    Cert ca = new_cert(ca_key.get(), name, valid_days + 1);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    // pathlen:0 lets this CA sign end certificates but no further CA below it.
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must precede the server's authority key identifier, which is copied from this one.
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // The signature covers names and extensions, so it comes after all of them.
    if (!X509_sign(ca.get(), ca_key.get(), EVP_sha256())) fail("signing the CA");

    Key server_key = new_key();
    Cert server = new_cert(server_key.get(), hosts.front(), valid_days);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    std::string san;
    for (const std::string& h : hosts) {
        if (!san.empty()) san += ",";
        san += (is_ip_address(h) ? "IP:" : "DNS:") + h;
    }
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_key_usage,
                  "critical,digitalSignature,keyEncipherment");
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(server.get(), ca.get(), NID_subject_alt_name, san.c_str());
    add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (!X509_sign(server.get(), ca_key.get(), EVP_sha256()))
        fail("signing the server certificate");

    PkiFiles files{dir + "/ca.pem", dir + "/ca.key", dir + "/server.pem", dir + "/server.key"};
    write_pem(files.ca_cert, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
    write_pem(files.ca_key, [&](FILE* f) {
        // With no cipher or passphrase given, the key is written as unencrypted PEM.
        return PEM_write_PrivateKey(f, ca_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    write_pem(files.server_cert, [&](FILE* f) { return PEM_write_X509(f, server.get()); });
    write_pem(files.server_key, [&](FILE* f) {
        return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return files;
}

}  // namespace meridan::peer
