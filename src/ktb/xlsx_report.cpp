// .xlsx: the first worksheet's cells as the workbook stores them, typed as the report's values.
#include <QDateTime>
#include <QTimeZone>
#include <cmath>

#include "common/user_error.h"
#include "common/xlsx_workbook.h"
#include "ktb/report_readers.h"
#include "ktb/workbook_grid.h"

namespace meridan {
namespace {

Cell text_cell(const std::string& s) {
    const QString t = QString::fromStdString(s);
    if (is_missing_text(t)) return {};
    return t;
}

Cell report_cell(const XlsxSheet& sheet, const XlsxCell& x) {
    switch (x.kind) {
    case XlsxCell::Kind::Blank: return {};
    case XlsxCell::Kind::Text: return text_cell(sheet.text(x));
    case XlsxCell::Kind::Bool: return QString::fromLatin1(x.number != 0 ? "TRUE" : "FALSE");
    case XlsxCell::Kind::DateTime: {
        const XlsxDateTime& d = sheet.date_times[x.index];
        const QDateTime t(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute), Qt::UTC);
        return DateTimeMs{qint64(std::llround(double(t.toMSecsSinceEpoch()) + d.second * 1000.0))};
    }
    case XlsxCell::Kind::DateSerial:
        return excel_serial_to_datetime(x.number, sheet.origin.year() == 1904);
    case XlsxCell::Kind::Number: return x.number;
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
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        auto& row = sheet.rows[r];
        auto& out = grid[r];
        out.reserve(row.size());
        for (const XlsxCell& x : row) out.push_back(report_cell(sheet, x));
        std::vector<XlsxCell>().swap(row);
    }
    return grid_to_report(std::move(grid));
}

}  // namespace meridan
