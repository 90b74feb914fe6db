#pragma once
// The save log error_log.txt: started when a save begins, one line for each row that fails and for
// a run that fails as a whole. UTF-8, with the platform's line end.

#include <QDateTime>
#include <QString>

namespace meridan {

namespace save_log {

/// "\r\n" on Windows, "\n" elsewhere.
QString line_end();

/// "YYYY-MM-DD HH:MM:SS" followed by ".ffffff" unless the microseconds are 0.
QString start_stamp(const QDateTime& now);

/// Creates the file anew with its first line "Start Saving: {start}". Throws UserError naming the
/// file when it cannot be written; the save must then not start.
void start(const QString& path, const QDateTime& now);

/// Appends "[{stamp}] {message}". Returns false when the file could not be written.
bool append(const QString& path, const QDateTime& now, const QString& message);

}  // namespace save_log

}  // namespace meridan
