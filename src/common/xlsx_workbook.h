#pragma once
// The first worksheet of an .xlsx workbook held in memory, with its cells as the workbook stores
// them: texts (shared, the cell's own, or "inlineStr"), numbers, booleans, typed dates, numbers
// shown with a date format, and the cached results of formulas. Each reader of a workbook turns
// these into its own values.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace meridan {

struct XlsxCell {
    enum class Kind : unsigned char {
        Blank,     ///< in the sheet without a value: a styled empty cell, a formula without result
        Text,      ///< `index` into XlsxSheet::texts
        Number,    ///< `number`
        DateSerial,///< `number`: days since XlsxSheet::origin, shown with a date format
        Bool,      ///< `number` 0 or 1
        DateTime,  ///< `index` into XlsxSheet::date_times: a typed date cell
    };
    double number = 0;
    std::uint32_t index = 0;
    std::uint32_t xf = 0;  ///< the cell format, while the workbook is read
    Kind kind = Kind::Blank;
};

/// A typed date cell as the workbook writes it.
struct XlsxDateTime {
    int year, month, day, hour, minute;
    double second;
};

struct XlsxSheet {
    /// False when the workbook has no worksheet at all.
    bool found = false;
    /// Rows from the sheet's first row and column; rows may differ in length.
    std::vector<std::vector<XlsxCell>> rows;
    std::vector<std::string> texts;  ///< UTF-8
    std::vector<XlsxDateTime> date_times;
    /// Day 0 of the date serials: 1899-12-30, or 1904-01-01 for the 1904 date system.
    QDate origin{1899, 12, 30};

    const std::string& text(const XlsxCell& c) const { return texts[c.index]; }
};

/// A cell reference in the workbook that is not a plain "A1" within the sheet's limits.
class XlsxBadReference : public std::runtime_error {
public:
    explicit XlsxBadReference(std::string_view ref)
        : std::runtime_error("invalid cell reference: " + std::string(ref)), reference(ref) {}
    std::string reference;
};

/// Reads the workbook's first worksheet (workbook order) from the bytes of the .xlsx file; nothing
/// is written to disk. Throws XlsxBadReference, or another std::exception with the parser's text,
/// when the bytes are not a readable workbook.
XlsxSheet read_first_xlsx_sheet(const QByteArray& xlsx);

/// Whether an Excel number format shows a date or a time: its code when the workbook gives one,
/// otherwise the built-in id.
bool number_format_is_date(int format_id, const QString& code);
/// Whether an Excel number format code shows a date or a time.
bool is_date_format_code(const QString& code);

}  // namespace meridan
