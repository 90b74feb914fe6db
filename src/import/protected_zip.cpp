/*
 * Decides whether a ZIP may be taken in and reads one entry out of it, through libzip.
 * check_intake asks zip_encryption first and goes on to check_password_attempt only for an
 * encrypted archive, where the unit code is compared before the password is tried. These checks
 * report trouble as a value, while read_zip_entry throws UserError and repeats none of them. Every
 * call that needs the archive opens it anew by path, so no handle outlives a call.
 */
#include "import/protected_zip.h"

#include <zip.h>

#include <QFileInfo>
#include <memory>

#include "common/user_error.h"

namespace meridan {

namespace {

// zip_discard closes the archive without writing anything and reports no failure, unlike
// zip_close, which leaves the archive open when it fails.
struct ZipCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, FileCloser>;

// libzip takes an empty file for an empty archive; for the user it is no ZIP at all.
ZipHandle open_zip(const QString& path, int* error_code = nullptr) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0) {
        // A path that exists but is empty or a directory gives ZIP_ER_NOZIP, a missing one
        // ZIP_ER_NOENT; zip_open is not reached in either case.
        if (error_code) *error_code = info.exists() ? ZIP_ER_NOZIP : ZIP_ER_NOENT;
        return nullptr;
    }
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (error_code) *error_code = err;
    return ZipHandle(za);
}

// The message belongs to the zip_error_t, so it is copied into the QString before zip_error_fini
// frees it.
QString libzip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// libzip hands the name out as UTF-8, converted from the encoding it guesses; a failed call gives
// an empty string.
QString entry_name(zip_t* za, zip_uint64_t index) {
    const char* name = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
    return name ? QString::fromUtf8(name) : QString();
}

bool entry_encrypted(zip_t* za, zip_uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0) return false;
    // encryption_method means something only when its bit in `valid` is set.
    return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
}

}  // namespace

// The first encrypted entry settles the answer, whatever the others are; an archive with no
// entries or only plain ones gives None.
ZipEncryption zip_encryption(const QString& path) {
    ZipHandle za = open_zip(path);
    if (!za) return ZipEncryption::Unreadable;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    if (count < 0) return ZipEncryption::Unreadable;
    for (zip_int64_t i = 0; i < count; ++i) {
        if (entry_encrypted(za.get(), static_cast<zip_uint64_t>(i))) return ZipEncryption::Encrypted;
    }
    return ZipEncryption::None;
}

// "xy01234 " gives "01234": blanks go first, then the last five characters are kept. A shorter
// password is returned whole.
QString unit_code_of(const QString& password) { return password.trimmed().right(5); }

// Tries the password on the first encrypted entry only. False covers every other outcome alike: a
// file that does not open, no encrypted entry, a wrong password, damaged data or an exception.
bool check_zip_password(const QString& path, const QString& password) {
    try {
        ZipHandle za = open_zip(path);
        if (!za) return false;
        const zip_int64_t count = zip_get_num_entries(za.get(), 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const auto index = static_cast<zip_uint64_t>(i);
            if (!entry_encrypted(za.get(), index)) continue;
            const QByteArray pw = password.toUtf8();
            // Declared after `za`, so it is closed before the archive is discarded, on the early
            // returns too.
            ZipFileHandle file(zip_fopen_index_encrypted(za.get(), index, 0, pw.constData()));
            if (!file) return false;
            // The CRC (traditional encryption) and the authentication code (AES) are checked
            // only when the entry has been read to its end; that is what proves the password.
            char buffer[64 * 1024];
            for (;;) {
                // The content is thrown away; what counts is reaching 0 without a negative result
                // on the way.
                const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
                if (n < 0) return false;
                if (n == 0) break;
            }
            return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

std::optional<IntakeRefusal> check_password_attempt(const QString& path, const QString& password,
                                                    const QString& hospcode) {
    // The unit check comes first: a password of another unit is never tried on the file.
    const QString file_code = unit_code_of(password);
    // The codes are compared as text, so leading zeros count: "01234" and "1234" differ.
    if (file_code != hospcode) {
        return IntakeRefusal{
            QStringLiteral("Security Alert"),
            QStringLiteral("ไม่อนุญาตให้นำเข้าไฟล์ข้ามหน่วยบริการ!\n\nหน่วยบริการที่ Login: %1\n"
                           "รหัสไฟล์ที่ระบุ: %2")
                .arg(hospcode, file_code)};
    }
    if (!check_zip_password(path, password)) {
        return IntakeRefusal{QStringLiteral("ผิดพลาด"), QStringLiteral("รหัสผ่านไม่ถูกต้อง!")};
    }
    return std::nullopt;
}

std::optional<IntakeRefusal> check_intake(const QString& path, const QString& password,
                                          const QString& hospcode, const QString& refusal_text) {
    switch (zip_encryption(path)) {
    case ZipEncryption::Unreadable:
        return IntakeRefusal{QStringLiteral("Error"), QStringLiteral("ไฟล์ ZIP เสียหายหรือเปิดไม่ได้")};
    case ZipEncryption::None:
        // Only this refusal takes its wording from the caller.
        return IntakeRefusal{QStringLiteral("Security Alert"), refusal_text};
    case ZipEncryption::Encrypted:
        break;
    }
    return check_password_attempt(path, password, hospcode);
}

// Returns the first entry in archive order whose name `matches` accepts; later matches are not
// looked at, and no match gives nullopt, not an exception.
std::optional<ZipEntryData> read_zip_entry(const QString& path, const QString& password,
                                           const std::function<bool(const QString&)>& matches) {
    int err = 0;
    ZipHandle za = open_zip(path, &err);
    if (!za) {
        throw UserError(QStringLiteral("ไฟล์ ZIP เสียหายหรือเปิดไม่ได้ (%1)").arg(libzip_error_text(err)));
    }
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const QString name = entry_name(za.get(), index);
        if (!matches(name)) continue;

        zip_stat_t st;
        // Clears `valid`, so if the stat call below fails, the size is not used.
        zip_stat_init(&st);
        zip_stat_index(za.get(), index, 0, &st);
        const QByteArray pw = password.toUtf8();
        ZipFileHandle file(zip_fopen_index_encrypted(za.get(), index, 0, pw.constData()));
        if (!file) {
            throw UserError(QStringLiteral("อ่านไฟล์ %1 ใน ZIP ไม่ได้: %2")
                                .arg(name, QString::fromLocal8Bit(zip_strerror(za.get()))));
        }
        QByteArray data;
        // The stated size only saves reallocations. From 2 GiB (1 << 31 bytes) up nothing is
        // reserved and append() grows the array.
        if ((st.valid & ZIP_STAT_SIZE) && st.size < (zip_uint64_t(1) << 31)) {
            data.reserve(static_cast<qsizetype>(st.size));
        }
        char buffer[256 * 1024];
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
            // A wrong password or damage may show only at the last read, so the data is returned
            // only after a read of 0; a part already read is dropped with the exception.
            if (n < 0) {
                throw UserError(QStringLiteral("อ่านไฟล์ %1 ใน ZIP ไม่ได้: %2")
                                    .arg(name, QString::fromLocal8Bit(zip_file_strerror(file.get()))));
            }
            if (n == 0) break;
            data.append(buffer, static_cast<qsizetype>(n));
        }
        return ZipEntryData{name, std::move(data)};
    }
    return std::nullopt;
}

}  // namespace meridan
