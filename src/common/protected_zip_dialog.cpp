// The intake's dialogs; the checks themselves live in protected_zip.cpp.
#include "common/dialogs.h"
#include "common/protected_zip.h"

namespace meridan {

// The file and its encryption are settled once; only the password is asked for again. These are
// check_intake's steps with boxes between them, so a change to the order or the texts there
// belongs here too.
std::optional<AcceptedZip> select_protected_zip(QWidget* parent, Dialogs& dialogs,
                                                const QString& hospcode,
                                                const QString& refusal_text) {
    const QString path = dialogs.open_file(parent, QString(), QStringLiteral("ZIP files (*.zip)"));
    // QtDialogs::open_file gives an empty path when the user cancels.
    if (path.isEmpty()) return std::nullopt;

    switch (zip_encryption(path)) {
        case ZipEncryption::Unreadable:
            dialogs.error(parent, QStringLiteral("Error"),
                          QStringLiteral("ไฟล์ ZIP เสียหายหรือเปิดไม่ได้"));
            return std::nullopt;
        case ZipEncryption::None:
            dialogs.error(parent, QStringLiteral("Security Alert"), refusal_text);
            return std::nullopt;
        case ZipEncryption::Encrypted:
            break;
    }

    for (;;) {
        const std::optional<QString> typed =
            dialogs.get_text(parent, QStringLiteral("Password Required"),
                             QStringLiteral("ไฟล์นี้ล็อกรหัสผ่าน\nกรุณากรอกรหัสผ่าน ZIP:"), true);
        // An empty password counts as giving up, just like Cancel; without this the loop would
        // refuse it and ask again.
        if (!typed || typed->isEmpty()) return std::nullopt;
        const std::optional<Refusal> refusal = check_password_attempt(path, *typed, hospcode);
        // Handed on untrimmed, the form that has just opened the archive.
        if (!refusal) return AcceptedZip{path, *typed};
        dialogs.error(parent, refusal->title, refusal->text);
    }
}

}  // namespace meridan
