// The intake's dialogs; the checks themselves live in protected_zip.cpp.
#include "common/dialogs.h"
#include "common/protected_zip.h"

namespace meridan {

std::optional<AcceptedZip> select_protected_zip(QWidget* parent, Dialogs& dialogs,
                                                const QString& hospcode,
                                                const QString& refusal_text) {
    const QString path = dialogs.open_file(parent, QString(), ZIP_FILES_FILTER);
    if (path.isEmpty()) return std::nullopt;

    // Settled once, before any prompt: no password could change either refusal.
    switch (zip_encryption(path)) {
        case ZipEncryption::Unreadable:
            dialogs.error(parent, ERROR_TITLE, ZIP_DAMAGED_TEXT);
            return std::nullopt;
        case ZipEncryption::None:
            dialogs.error(parent, SECURITY_ALERT_TITLE, refusal_text);
            return std::nullopt;
        case ZipEncryption::Encrypted:
            break;
    }

    // A refusal leads back to the prompt with the same file, so a typing slip does not cost the
    // user the choice of file.
    for (;;) {
        const std::optional<QString> typed =
            dialogs.get_text(parent, PASSWORD_REQUIRED_TITLE, ZIP_PASSWORD_PROMPT, true);

        // Cancel and an empty entry both end the intake. Blanks alone are not empty and go on to
        // the check.
        if (!typed || typed->isEmpty()) return std::nullopt;
        const std::optional<Refusal> refusal = check_password_attempt(path, *typed, hospcode);
        // Handed back untrimmed, exactly the text that opened the archive.
        if (!refusal) return AcceptedZip{path, *typed};
        dialogs.error(parent, refusal->title, refusal->text);
    }
}

}  // namespace meridan
