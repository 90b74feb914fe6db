#pragma once
// The first worksheet of an .xlsx workbook held in memory, with its cells as the workbook stores
// them: texts (shared, inline, formula results, error values), numbers, booleans, typed dates,
// numbers shown with a date format, and the cached results of formulas. Each reader of a workbook
// turns these into its own values. The date rules that every reader of Excel files shares come
// with it (xlsx_dates.h).

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/xlsx_dates.h"

namespace meridan {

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
