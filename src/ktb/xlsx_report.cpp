// .xlsx: the first worksheet's cells as the workbook stores them, typed as the report's values.
#include "common/user_error.h"
#include "common/xlsx_workbook.h"
#include "ktb/report_readers.h"
#include "ktb/workbook_grid.h"

namespace meridan {
namespace {

// Text that is_missing_text accepts becomes a default Cell, the same value a blank cell gets, so
// both count as null in the grid.
Cell text_cell(const QString& t) {
    if (is_missing_text(t)) return {};
    return t;
}

// A cell holds its kind plus a number or an index; texts and date-times are looked up in the
// sheet, so `x` must come from this same `sheet`.
Cell report_cell(const XlsxSheet& sheet, const XlsxCell& x) {
    switch (x.kind) {
        case XlsxCell::Kind::Blank:
            return {};
        case XlsxCell::Kind::Text:
            return text_cell(sheet.text(x));
        case XlsxCell::Kind::Bool:
            // Booleans reach the report as text, and any non-zero number counts as TRUE.
            return QString::fromLatin1(x.number != 0 ? "TRUE" : "FALSE");
        case XlsxCell::Kind::DateTime:
            return DateTimeMs{sheet.date_times[x.index].msecs_since_1970()};
        case XlsxCell::Kind::DateSerial:
            // A serial beyond the calendar stays the number it is.
            if (const auto d = excel_serial_date(x.number, sheet.date1904))
                return DateTimeMs{d->msecs_since_1970()};
            return x.number;
        case XlsxCell::Kind::Number:
            return x.number;
    }
    return {};
}

}  // namespace

RawReport read_xlsx_report(const QByteArray& bytes) {
    XlsxSheet sheet;
    try {
        sheet = read_first_xlsx_sheet(bytes);
    } catch (const std::exception& e) {
        throw UserError(QStringLiteral("the .xlsx workbook cannot be read: %1")
                            .arg(QString::fromUtf8(e.what())));
    }
    if (!sheet.found) throw UserError(QStringLiteral("the .xlsx workbook has no worksheet"));

    std::vector<std::vector<Cell>> grid(sheet.rows.size());
    // Empty rows keep their place, so row r of the grid is row r of sheet.rows.
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        auto& row = sheet.rows[r];
        auto& out = grid[r];
        out.reserve(row.size());
        for (const XlsxCell& x : row) out.push_back(report_cell(sheet, x));
        // Swapping with a temporary frees the row's memory at once, which clear() would not do, so
        // the source rows shrink while the grid grows. The row is empty from here on.
        std::vector<XlsxCell>().swap(row);
    }
    return grid_to_report(std::move(grid));
}

}  // namespace meridan
