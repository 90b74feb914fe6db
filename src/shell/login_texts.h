#pragma once
// What the login screen tells the user, shared with the command-line tool so that both say it in
// the same words.

#include <QString>

namespace meridan {

/// The status line of the server-status probe.
inline QString server_status_text(bool online) {
    return online ? QStringLiteral("● Server Status: Online")
                  : QStringLiteral("● Server Status: Offline");
}

/// The error box of a unit code that is not one of allowed_hospcodes.
inline const QString ACCESS_DENIED_TITLE = QStringLiteral("Access Denied");
inline const QString ACCESS_DENIED_TEXT = QStringLiteral("รหัสหน่วยบริการไม่ถูกต้อง");

}  // namespace meridan
