#pragma once
// The two rules every reader of Excel files shares: which number formats show dates, and which
// day and time a date serial stands for.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

namespace meridan {

/// A calendar day and a time of day to the millisecond, without a time zone.
struct CivilDateTime {
    QDate date;
    int msecs = 0;  ///< since midnight

    bool operator==(const CivilDateTime&) const = default;
    /// The wall-clock time read as if it were UTC, in milliseconds since 1970-01-01 00:00.
    qint64 msecs_since_1970() const;
    /// The same wall-clock time in the local time zone.
    QDateTime to_local() const { return QDateTime(date, QTime::fromMSecsSinceStartOfDay(msecs)); }
};

/// The day and time an Excel date serial stands for, rounded to the millisecond. The 1900 system
/// counts from 1899-12-30 and keeps Excel's fictitious 29 February 1900: serials below 60 begin one
/// day later, so 1 is 1900-01-01 and 61 is 1900-03-01. The 1904 system counts from 1904-01-01.
/// Nothing for a serial that is not finite, negative, or past 9999-12-31.
std::optional<CivilDateTime> excel_serial_date(double serial, bool date1904 = false);

/// Whether an Excel number format shows a date or a time: its code when the workbook gives one,
/// otherwise the built-in id.
bool number_format_is_date(int format_id, const QString& code);
/// Whether an Excel number format code shows a date or a time.
bool is_date_format_code(const QString& code);

}  // namespace meridan
