#include "shell/update_signature.h"

#include <sodium.h>

#include <QByteArray>
#include <QFile>

#include "common/user_error.h"
#include "server/server_client.h"

namespace meridan {

namespace {

QByteArray decode_base64(const QString& text) {
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

}  // namespace

void verify_installer(const QString& path, const QString& public_key_b64,
                      const QString& signature_b64, qint64 max_bytes) {
    const QString refused = QStringLiteral("ตัวติดตั้งไม่ผ่านการตรวจสอบความถูกต้อง จึงไม่ถูกเปิด: %1");
    if (sodium_init() < 0)
        throw UserError(refused.arg(QStringLiteral("libsodium could not start")));
    if (public_key_b64.trimmed().isEmpty()) {
        throw UserError(
            refused.arg(QStringLiteral("ไม่ได้ตั้งค่ากุญแจสาธารณะ update_public_key ใน deployment.ini")));
    }
    const QByteArray key = decode_base64(public_key_b64);
    if (key.size() != crypto_sign_PUBLICKEYBYTES) {
        throw UserError(
            refused.arg(QStringLiteral("กุญแจสาธารณะ update_public_key ใน deployment.ini ไม่ถูกต้อง")));
    }
    if (signature_b64.trimmed().isEmpty()) {
        throw UserError(refused.arg(QStringLiteral("ข้อมูลอัปเดตไม่มีลายเซ็น (signature) ของตัวติดตั้ง")));
    }
    const QByteArray signature = decode_base64(signature_b64);
    if (signature.size() != crypto_sign_BYTES) {
        throw UserError(refused.arg(QStringLiteral("ลายเซ็น (signature) ในข้อมูลอัปเดตมีรูปแบบไม่ถูกต้อง")));
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw UserError(refused.arg(QStringLiteral("อ่านไฟล์ไม่ได้: %1").arg(file.errorString())));
    }
    const qint64 size = file.size();
    if (size > max_bytes) {
        throw UserError(refused.arg(QStringLiteral("ไฟล์ใหญ่เกินขีดจำกัด %1 (file above %2 bytes)")
                                        .arg(size_limit_text(max_bytes))
                                        .arg(max_bytes)));
    }
    const uchar* bytes = nullptr;
    QByteArray whole;
    if (size > 0) bytes = file.map(0, size);
    if (!bytes && size > 0) {
        whole = file.readAll();
        if (whole.size() != size) {
            throw UserError(refused.arg(QStringLiteral("อ่านไฟล์ไม่ได้: %1").arg(file.errorString())));
        }
        bytes = reinterpret_cast<const uchar*>(whole.constData());
    }
    static const uchar empty = 0;
    const int verdict =
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                    bytes ? bytes : &empty, static_cast<unsigned long long>(size),
                                    reinterpret_cast<const unsigned char*>(key.constData()));
    if (verdict != 0) {
        throw UserError(refused.arg(QStringLiteral("ลายเซ็นไม่ตรงกับไฟล์ที่ดาวน์โหลดมา")));
    }
}

}  // namespace meridan
