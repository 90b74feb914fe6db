#pragma once
// The first worksheet of an .xlsx workbook held in memory, with its cells as the workbook stores
// them: texts (shared, inline, formula results, error values), numbers, booleans, typed dates,
// numbers shown with a date format, and the cached results of formulas. Each reader of a workbook
// turns these into its own values. Beside it, the two rules every reader of Excel files shares:
// which number formats show dates, and which day and time a date serial stands for.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

struct XlsxCell {
    enum class Kind : unsigned char {
        Blank,       ///< no value; only gaps inside a row are ever Blank
        Text,        ///< `index` into XlsxSheet::texts: a string, a formula's text, an error value
        Number,      ///< `number`
        DateSerial,  ///< `number`: a date serial (XlsxSheet::date1904), shown with a date format
        Bool,        ///< `number` 0 or 1
        DateTime,    ///< `index` into XlsxSheet::date_times: a typed date cell (t="d")
    };
    double number = 0;
    std::uint32_t index = 0;
    Kind kind = Kind::Blank;
};

struct XlsxSheet {
    /// False when the workbook has no worksheet at all.
    bool found = false;
    /// Rows from the sheet's first row and column; rows differ in length and end with their last
    /// cell that holds a value; trailing rows without values are left out.
    std::vector<std::vector<XlsxCell>> rows;
    std::vector<QString> texts;
    std::vector<CivilDateTime> date_times;
    /// The workbook counts its date serials in the 1904 system.
    bool date1904 = false;

    const QString& text(const XlsxCell& c) const { return texts[c.index]; }
};

/// A cell or row reference in the workbook that is not a plain "A1" within the sheet's limits.
class XlsxBadReference : public std::runtime_error {
  public:
    explicit XlsxBadReference(std::string_view ref)
        : std::runtime_error("invalid cell reference: " + std::string(ref)), reference(ref) {}
    std::string reference;
};

/// Reads the workbook's first worksheet (workbook order) from the bytes of the .xlsx file; nothing
/// is written to disk. Throws XlsxBadReference, or another std::exception with the reader's text,
/// when the bytes are not a readable workbook.
XlsxSheet read_first_xlsx_sheet(const QByteArray& xlsx);

}  // namespace meridan
