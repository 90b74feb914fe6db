#include "import/xlsx_sheet.h"

#include <cmath>

#include "common/common_texts.h"
#include "common/user_error.h"
#include "import/import_texts.h"

namespace meridan {

struct Worksheet::Data {
    XlsxSheet sheet;
};

namespace {

QString number_text(double v) {
    // The limit keeps the cast within qint64, which ends near 9.2e18, and isfinite keeps out
    // infinities and NaN. 1234567890123.0 becomes "1234567890123", 0.5 stays "0.5".
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e18) {
        return QString::number(static_cast<qint64>(v));
    }
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

QString SheetValue::to_text() const {
    switch (kind) {
        case Kind::Empty:
            return QString();
        case Kind::Text:
            return text;
        case Kind::Number:
            return number_text(number);
        case Kind::Bool:
            return number != 0 ? QStringLiteral("True") : QStringLiteral("False");
        case Kind::DateTime:
            // A time of exactly midnight is left out, so a date-time at 00:00:00 reads the same as
            // a plain date.
            return date_time.time() == QTime(0, 0)
                       ? date_time.toString(QStringLiteral("yyyy-MM-dd"))
                       : date_time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    return QString();
}

Worksheet::Worksheet() : d_(std::make_unique<Data>()) {}
Worksheet::~Worksheet() = default;
// Moving takes the data away and leaves `d_` null; a moved-from Worksheet may be assigned to or
// destroyed, but not read.
Worksheet::Worksheet(Worksheet&&) noexcept = default;
Worksheet& Worksheet::operator=(Worksheet&&) noexcept = default;

int Worksheet::row_count() const {
    return static_cast<int>(d_->sheet.rows.size());
}

int Worksheet::column_count(int row) const {
    if (row < 0 || row >= row_count()) return 0;
    return static_cast<int>(d_->sheet.rows[static_cast<size_t>(row)].size());
}

SheetValue Worksheet::cell(int row, int column) const {
    SheetValue v;
    // column_count() gives 0 for a row outside the sheet, so this one test covers both indexes and
    // such a cell comes back Empty.
    if (column < 0 || column >= column_count(row)) return v;
    const XlsxSheet& sheet = d_->sheet;
    const XlsxCell& c = sheet.rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
    switch (c.kind) {
        case XlsxCell::Kind::Blank:
            break;
        case XlsxCell::Kind::Text:
            v.kind = SheetValue::Kind::Text;
            v.text = sheet.text(c);
            break;
        case XlsxCell::Kind::DateSerial:
            // The workbook's date system matters: the same serial lies 1462 days later under 1904
            // than under 1900. A serial that gives no date falls through and stays a number.
            if (const auto d = excel_serial_date(c.number, sheet.date1904)) {
                v.kind = SheetValue::Kind::DateTime;
                v.date_time = d->to_local();
                break;
            }
            [[fallthrough]];
        case XlsxCell::Kind::Number:
            v.kind = SheetValue::Kind::Number;
            v.number = c.number;
            break;
        case XlsxCell::Kind::Bool:
            v.kind = SheetValue::Kind::Bool;
            v.number = c.number;
            break;
        case XlsxCell::Kind::DateTime:
            v.kind = SheetValue::Kind::DateTime;
            // The cell holds only an index; the date-time itself lies in the sheet's list.
            v.date_time = sheet.date_times[c.index].to_local();
            break;
    }
    return v;
}

Worksheet read_first_worksheet(const QByteArray& xlsx) {
    Worksheet sheet;
    try {
        sheet.d_->sheet = read_first_xlsx_sheet(xlsx);
    } catch (const XlsxBadReference& e) {
        throw UserError(bad_cell_reference_text(QString::fromStdString(e.reference)));
    } catch (const std::exception& e) {
        throw UserError(excel_unreadable_text(QString::fromUtf8(e.what())));
    }
    return sheet;
}

}  // namespace meridan
