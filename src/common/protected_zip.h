#pragma once
// Password-protected claim ZIPs: the intake that both the Main Import and the Export KTB tabs run
// from their file buttons, and the reads of a protected archive that their loads need.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "common/common_texts.h"
#include "common/user_error.h"

class QWidget;

namespace meridan {

class Dialogs;

/// A ZIP that passed the intake: the path as the file dialog gave it and the password as typed.
struct AcceptedZip {
    QString path;
    QString password;
};

// ---- logic (meridan_core) --------------------------------------------------------------------

/// What the central directory says about encryption; read without any password.
enum class ZipEncryption {
    Unreadable,  ///< missing, unreadable, not a ZIP, damaged directory
    None,        ///< no entry carries the encryption bit (an empty archive included)
    Encrypted,   ///< at least one entry carries it
};
ZipEncryption zip_encryption(const QString& path);

/// The unit code a password claims: its last five characters after trimming (fewer when shorter).
QString unit_code_of(const QString& password);

/// True when `password` (as typed; sent as UTF-8) opens the archive's first encrypted entry and
/// reads it to its end, so that the entry's own check (CRC or AES authentication code) proves it.
/// False for an archive without encrypted entries and on any failure; never throws.
bool check_zip_password(const QString& path, const QString& password);

/// One attempt of the password loop: the unit check against `hospcode`, then the password test.
std::optional<Refusal> check_password_attempt(const QString& path, const QString& password,
                                              const QString& hospcode);

/// The intake's checks without dialogs, in the dialog's order (encryption test, unit check,
/// password test), for callers that already hold a password (the command-line tool).
std::optional<Refusal> check_intake(const QString& path, const QString& password,
                                    const QString& hospcode, const QString& refusal_text);

/// An entry read whole into memory.
struct ZipEntryData {
    QString name;
    QByteArray data;
};

/// What a claim file (the workbook or the report inside a protected ZIP) may hold: the files that
/// units receive hold a few thousand lines and a few megabytes.
inline constexpr qint64 MAX_CLAIM_FILE_BYTES = qint64(256) * 1024 * 1024;

/// Reads the first entry, in directory order, whose name satisfies `matches`, decrypting with
/// `password` (UTF-8) where the entry is encrypted. Nothing when no name matches. Throws UserError
/// when the archive or the entry cannot be read (wrong password, damage, changed file) and when the
/// entry holds more than `max_bytes`.
std::optional<ZipEntryData> read_zip_entry(const QString& path, const QString& password,
                                           const std::function<bool(const QString&)>& matches,
                                           qint64 max_bytes = MAX_CLAIM_FILE_BYTES);

// ---- dialogs (meridan_ui) --------------------------------------------------------------------

/// The modal intake on the UI thread: file dialog, encryption test, then the password loop until
/// the password passes the unit check against `hospcode` and the password test, or the user gives
/// up. Every box goes through `dialogs`. Nothing when cancelled or refused.
std::optional<AcceptedZip> select_protected_zip(QWidget* parent, Dialogs& dialogs,
                                                const QString& hospcode,
                                                const QString& refusal_text);

}  // namespace meridan
