#pragma once
// Protected ZIPs made at test time: WinZip AES through libzip, traditional encryption through
// the `zip` tool (libzip here cannot write it).

#include <QByteArray>
#include <QString>
#include <vector>

namespace meridan::test {

enum class ZipCipher { None, Aes128, Aes192, Aes256, Traditional };

struct ZipMember {
    QString name;
    QByteArray data;
    ZipCipher cipher = ZipCipher::Aes256;
    bool compress = true;
};

/// Writes `members` in this order into a new archive at `path`; encrypted members use `password`.
/// Traditional members need every member to be traditional or plain (one `zip -P` run per kind).
void make_zip(const QString& path, const std::vector<ZipMember>& members, const QString& password);

/// Bytes that compress well but are not trivially repetitive, of about `size` bytes.
QByteArray sample_bytes(int size, int seed = 1);

}  // namespace meridan::test
