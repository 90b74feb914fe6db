#pragma once
// What the server client says about an exchange that failed, each text once. These are the
// technical details that follow a window's Thai message; the windows own the message itself.

#include <QString>

namespace meridan {

/// An answer larger than the client takes; `limit` as the user reads it, `bytes` the bound itself.
inline QString too_large_answer_text(const QString& limit, qint64 bytes) {
    return QStringLiteral("คำตอบของเซิร์ฟเวอร์ใหญ่เกินขีดจำกัด %1 จึงหยุดรับ (answer body above %2 bytes)")
        .arg(limit)
        .arg(bytes);
}

inline QString http_status_text(int status) {
    return QStringLiteral("HTTP status %1").arg(status);
}

/// Deadlines, with the seconds already written out.
inline QString no_answer_within_text(const QString& seconds) {
    return QStringLiteral("no answer within %1 s").arg(seconds);
}
inline QString no_data_for_text(const QString& seconds) {
    return QStringLiteral("no data for %1 s").arg(seconds);
}
inline QString answer_not_complete_text(const QString& seconds) {
    return QStringLiteral("answer not complete within %1 s").arg(seconds);
}

}  // namespace meridan
