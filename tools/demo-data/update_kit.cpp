// The demo's signed update: a key pair of the demo's own, a small stand-in installer and its
// signature, made the way the province's release signing makes them (Ed25519, detached, standard
// Base64), so that the program's own check accepts the download.
#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <stdexcept>

#include "demo_files.h"

namespace demo {
namespace {

const QString SECRET_KEY_FILE = QStringLiteral("update-signing.key");

QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void write_private(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // Created owner-only before anything is written: the secret key never sits readable by others.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        f.write(bytes) != bytes.size() || !f.flush()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

/// The secret key kept in `dir`, made on first use. Kept across runs so that the public key in
/// the demo's deployment.ini stays the same.
QByteArray secret_key(const QString& dir) {
    const QString path = QDir(dir).filePath(SECRET_KEY_FILE);
    if (QFile::exists(path)) {
        const QByteArray key = QByteArray::fromBase64(read_all(path).trimmed());
        if (key.size() != crypto_sign_SECRETKEYBYTES) {
            throw std::runtime_error(path.toStdString() + " is not an Ed25519 secret key");
        }
        return key;
    }
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray sk(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()),
                        reinterpret_cast<unsigned char*>(sk.data()));
    write_private(path, sk.toBase64() + '\n');
    return sk;
}

}  // namespace

UpdateKit write_update_kit(const QString& dir, const QString& version) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    if (!QDir().mkpath(dir)) throw std::runtime_error("cannot create " + dir.toStdString());
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QByteArray sk = secret_key(dir);
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(pk.data()),
                                 reinterpret_cast<const unsigned char*>(sk.constData()));

    UpdateKit kit;
    kit.installer = QStringLiteral("MERIDAN_Update.exe");
    const QByteArray installer =
        QStringLiteral(
            "MERIDAN HEALTH LINK %1 (demo)\n"
            "A stand-in for the installer, made by meridan-demo-data. It installs "
            "nothing; it is here so that the download and its signature check can be "
            "tried.\n")
            .arg(version)
            .toUtf8();
    QFile out(QDir(dir).filePath(kit.installer));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(installer) != installer.size() || !out.flush()) {
        throw std::runtime_error("cannot write " + out.fileName().toStdString());
    }
    out.close();

    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(installer.constData()),
                         static_cast<unsigned long long>(installer.size()),
                         reinterpret_cast<const unsigned char*>(sk.constData()));
    kit.public_key_b64 = QString::fromLatin1(pk.toBase64());
    kit.signature_b64 = QString::fromLatin1(signature.toBase64());
    return kit;
}

}  // namespace demo
