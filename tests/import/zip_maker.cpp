#include "import/zip_maker.h"

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <stdexcept>

namespace meridan::test {

namespace {

zip_uint16_t libzip_method(ZipCipher c) {
    switch (c) {
    case ZipCipher::Aes128: return ZIP_EM_AES_128;
    case ZipCipher::Aes192: return ZIP_EM_AES_192;
    case ZipCipher::Aes256: return ZIP_EM_AES_256;
    default: return ZIP_EM_NONE;
    }
}

void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

// `zip` appends members in command-line order, one run per cipher, so directory order is kept.
void add_with_zip_tool(const QString& path, const ZipMember& m, const QString& password) {
    QTemporaryDir dir;
    const QString file = dir.filePath(m.name);
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) fail("cannot write " + file);
    f.write(m.data);
    f.close();
    QStringList args{QStringLiteral("-q"), QStringLiteral("-X")};
    if (!m.compress) args << QStringLiteral("-0");
    if (m.cipher == ZipCipher::Traditional) args << QStringLiteral("-P") << password;
    args << QFileInfo(path).absoluteFilePath() << m.name;
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral("zip"), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        fail("zip failed: " + QString::fromLocal8Bit(p.readAllStandardError()));
    }
}

}  // namespace

void make_zip(const QString& path, const std::vector<ZipMember>& members, const QString& password) {
    QFile::remove(path);
    bool traditional = false;
    for (const auto& m : members) traditional |= m.cipher == ZipCipher::Traditional;
    if (traditional) {
        for (const auto& m : members) {
            if (m.cipher != ZipCipher::Traditional && m.cipher != ZipCipher::None) {
                fail("traditional and AES members cannot be mixed");
            }
            add_with_zip_tool(path, m, password);
        }
        return;
    }
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) fail("zip_open failed");
    // libzip keeps the buffers until zip_close, so they must outlive it.
    std::vector<QByteArray> keep;
    keep.reserve(members.size());
    const QByteArray pw = password.toUtf8();
    for (const auto& m : members) {
        keep.push_back(m.data);
        zip_source_t* src = zip_source_buffer(za, keep.back().constData(),
                                              static_cast<zip_uint64_t>(keep.back().size()), 0);
        const zip_int64_t idx = zip_file_add(za, m.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) fail("zip_file_add failed");
        const auto i = static_cast<zip_uint64_t>(idx);
        zip_set_file_compression(za, i, m.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        if (m.cipher != ZipCipher::None &&
            zip_file_set_encryption(za, i, libzip_method(m.cipher), pw.constData()) != 0) {
            fail("zip_file_set_encryption failed");
        }
    }
    if (zip_close(za) != 0) fail("zip_close failed");
}

QByteArray sample_bytes(int size, int seed) {
    QByteArray out;
    out.reserve(size);
    unsigned x = 2463534242u + static_cast<unsigned>(seed);
    while (out.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.append(QByteArray::number(x % 1000)).append(' ');
    }
    out.truncate(size);
    return out;
}

}  // namespace meridan::test
