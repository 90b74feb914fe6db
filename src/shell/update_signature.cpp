/*
 * Decides whether an installer may be used, returning quietly on a good signature and throwing
 * UserError otherwise. Key and signature are checked for presence, Base64 form and length before
 * the file is opened, so a setup fault is reported ahead of a file fault.
 */
#include "shell/update_signature.h"

#include <sodium.h>

#include <QByteArray>
#include <QFile>

#include "common/user_error.h"
#include "server/server_client.h"
#include "shell/login_texts.h"

namespace meridan {

namespace {

QByteArray decode_base64(const QString& text) {
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Malformed Base64 becomes an empty array, which the callers' exact length checks then refuse.
    return decoded ? *decoded : QByteArray();
}

}  // namespace

void verify_installer(const QString& path, const QString& public_key_b64,
                      const QString& signature_b64, qint64 max_bytes) {
    // A repeated call returns 1, not an error, so only negative values count as failure.
    if (sodium_init() < 0)
        throw UserError(installer_refused_text(QStringLiteral("libsodium could not start")));
    if (public_key_b64.trimmed().isEmpty()) {
        throw UserError(installer_refused_text(NO_PUBLIC_KEY_REASON));
    }
    const QByteArray key = decode_base64(public_key_b64);
    if (key.size() != crypto_sign_PUBLICKEYBYTES) {
        throw UserError(installer_refused_text(BAD_PUBLIC_KEY_REASON));
    }
    if (signature_b64.trimmed().isEmpty()) {
        throw UserError(installer_refused_text(NO_SIGNATURE_REASON));
    }
    const QByteArray signature = decode_base64(signature_b64);
    if (signature.size() != crypto_sign_BYTES) {
        throw UserError(installer_refused_text(BAD_SIGNATURE_FORM_REASON));
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw UserError(installer_refused_text(file_unreadable_reason(file.errorString())));
    }
    const qint64 size = file.size();
    // A file of exactly max_bytes still passes.
    if (size > max_bytes) {
        throw UserError(
            installer_refused_text(file_too_large_reason(size_limit_text(max_bytes), max_bytes)));
    }
    const uchar* bytes = nullptr;
    // Declared at this level because bytes may point into it until the verification ends; a
    // mapping likewise lasts only while file exists.
    QByteArray whole;
    if (size > 0) bytes = file.map(0, size);
    if (!bytes && size > 0) {
        whole = file.readAll();
        // The verification reads size bytes, so a shorter buffer would be overrun.
        if (whole.size() != size) {
            throw UserError(installer_refused_text(file_unreadable_reason(file.errorString())));
        }
        bytes = reinterpret_cast<const uchar*>(whole.constData());
    }
    // An empty file is never mapped or read, so this gives libsodium a non-null pointer with
    // length 0.
    static const uchar empty = 0;
    const int verdict =
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                    bytes ? bytes : &empty, static_cast<unsigned long long>(size),
                                    reinterpret_cast<const unsigned char*>(key.constData()));
    if (verdict != 0) {
        throw UserError(installer_refused_text(SIGNATURE_MISMATCH_REASON));
    }
}

}  // namespace meridan
