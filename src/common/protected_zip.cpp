/*
 * Tests a claim ZIP and a typed password, then reads one entry from it. No archive stays open
 * between calls: each step opens the path again. The checks report a refusal as a value, and an
 * empty optional means passed, while read_zip_entry lets its exceptions reach the caller.
 */
#include "common/protected_zip.h"

#include "common/zip_archive.h"

namespace meridan {

ZipEncryption zip_encryption(const QString& path) {
    try {
        const ZipArchive zip = ZipArchive::open_file(path);
        for (const ZipEntryInfo& e : zip.entries()) {
            if (e.encrypted) return ZipEncryption::Encrypted;
        }
        return ZipEncryption::None;
    } catch (const ZipOpenError&) {
        // Only a failure to open counts as unreadable; another exception would go on to the
        // caller.
        return ZipEncryption::Unreadable;
    }
}

QString unit_code_of(const QString& password) {
    return password.trimmed().right(5);
}

bool check_zip_password(const QString& path, const QString& password) {
    try {
        const ZipArchive zip = ZipArchive::open_file(path);
        for (const ZipEntryInfo& e : zip.entries()) {
            if (!e.encrypted) continue;
            // The CRC (traditional encryption) and the authentication code (AES) are checked
            // only when the entry has been read to its end; that is what proves the password.
            ZipEntryStream stream = zip.open_entry(e.index, password.toUtf8());
            char buffer[64 * 1024];
            while (stream.read(buffer, sizeof buffer) > 0) {
            }
            // The first encrypted entry decides; later ones are not tried, so one with a different
            // password fails only when it is read.
            return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

std::optional<Refusal> check_password_attempt(const QString& path, const QString& password,
                                              const QString& hospcode) {
    // The unit check comes first: a password of another unit is never tried on the file.
    const QString file_code = unit_code_of(password);
    // Only the code is trimmed: " abc12345 " gives "12345", but the archive is tried with the
    // blanks still in place.
    if (file_code != hospcode) {
        return Refusal{SECURITY_ALERT_TITLE, other_unit_text(hospcode, file_code)};
    }
    if (!check_zip_password(path, password)) {
        return Refusal{WRONG_PASSWORD_TITLE, WRONG_PASSWORD_TEXT};
    }
    return std::nullopt;
}

std::optional<Refusal> check_intake(const QString& path, const QString& password,
                                    const QString& hospcode, const QString& refusal_text) {
    // Refusals here come before the password is looked at, so an unprotected file is refused
    // whatever was typed.
    switch (zip_encryption(path)) {
        case ZipEncryption::Unreadable:
            return Refusal{ERROR_TITLE, ZIP_DAMAGED_TEXT};
        case ZipEncryption::None:
            return Refusal{SECURITY_ALERT_TITLE, refusal_text};

        case ZipEncryption::Encrypted:
            break;
    }
    return check_password_attempt(path, password, hospcode);
}

std::optional<ZipEntryData> read_zip_entry(const QString& path, const QString& password,
                                           const std::function<bool(const QString&)>& matches,
                                           qint64 max_bytes) {
    const ZipArchive zip = ZipArchive::open_file(path);
    for (const ZipEntryInfo& e : zip.entries()) {
        // The name test precedes decryption, so entries that do not match cost no reading.
        if (e.directory || !matches(e.name)) continue;
        return ZipEntryData{e.name, zip.read_entry(e.index, password.toUtf8(), max_bytes)};
    }
    return std::nullopt;
}

}  // namespace meridan
