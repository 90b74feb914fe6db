#pragma once
// What the Main Import tab tells the user, each text once; the command-line tool's claims
// commands use the same words from here.

#include <QString>

namespace meridan {

/// The place combo's two entries, by the code the save writes.
inline const QString PLACE_IN_UNIT_TEXT = QStringLiteral("1 ในสถานบริการ");
inline const QString PLACE_OUTSIDE_TEXT = QStringLiteral("2 นอกสถานบริการ");

/// The save's progress line.
inline QString save_progress_text(int done, int total) {
    return QStringLiteral("บันทึก... %1/%2").arg(done).arg(total);
}

}  // namespace meridan
