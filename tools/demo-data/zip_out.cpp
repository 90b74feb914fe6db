/*
 * Writes a list of in-memory entries to a new zip archive with libzip, optionally encrypting them
 * with one password. Adding an entry only registers it; the data is read and written in
 * zip_close(), and errors after opening go through one cleanup path.
 */
#include <zip.h>

#include <QFile>
#include <stdexcept>

#include "demo_files.h"

namespace demo {

void write_zip(const QString& path, const QList<ZipEntry>& entries, ZipCrypto crypto,
               const QByteArray& password) {
    // ZIP_EXCL below refuses an existing file, so an earlier archive must go first.
    QFile::remove(path);
    int err = 0;
    const QByteArray native = QFile::encodeName(path);
    zip_t* z = zip_open(native.constData(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        const std::string msg =
            std::string("cannot create ") + native.constData() + ": " + zip_error_strerror(&e);
        zip_error_fini(&e);
        throw std::runtime_error(msg);
    }
    auto fail = [&](const char* what) {
        // The message is copied before zip_discard(), which frees the archive that owns the error
        // text.
        const std::string msg = std::string(what) + ": " + zip_strerror(z);
        zip_discard(z);
        QFile::remove(path);
        throw std::runtime_error(msg);
    };
    // The sources point into `entries`, which outlives zip_close below.
    for (const ZipEntry& e : entries) {
        zip_source_t* src =
            zip_source_buffer(z, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        if (!src) fail("zip source");
        const zip_int64_t idx = zip_file_add(z, e.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            // libzip takes over the source only when the add succeeds; after a failure it is still
            // ours to free.
            zip_source_free(src);
            fail("zip add");
        }
        if (crypto != ZipCrypto::None) {
            const zip_uint16_t method =
                crypto == ZipCrypto::Aes256 ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE;
            if (zip_file_set_encryption(z, zip_uint64_t(idx), method, password.constData()) < 0)
                fail("zip encryption");
        }
    }
    if (zip_close(z) < 0) fail("zip close");
}

}  // namespace demo
