#include "import/xlsx_sheet.h"

#include <cmath>

#include "common/user_error.h"

namespace meridan {

struct Worksheet::Data {
    XlsxSheet sheet;
};

namespace {

QString number_text(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e18) {
        return QString::number(static_cast<qint64>(v));
    }
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// A cell that holds only a format is as good as no cell: styled blank rows and columns must not
// make the sheet look larger.
void drop_trailing_blanks(XlsxSheet& sheet) {
    auto& rows = sheet.rows;
    for (auto& row : rows) {
        while (!row.empty() && row.back().kind == XlsxCell::Kind::Blank) row.pop_back();
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
}

}  // namespace

QString SheetValue::to_text() const {
    switch (kind) {
    case Kind::Empty: return QString();
    case Kind::Text: return text;
    case Kind::Number: return number_text(number);
    case Kind::Bool: return number != 0 ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::DateTime:
        return date_time.time() == QTime(0, 0) ? date_time.toString(QStringLiteral("yyyy-MM-dd"))
                                               : date_time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    return QString();
}

Worksheet::Worksheet() : d_(std::make_unique<Data>()) {}
Worksheet::~Worksheet() = default;
Worksheet::Worksheet(Worksheet&&) noexcept = default;
Worksheet& Worksheet::operator=(Worksheet&&) noexcept = default;

int Worksheet::row_count() const { return static_cast<int>(d_->sheet.rows.size()); }

int Worksheet::column_count(int row) const {
    if (row < 0 || row >= row_count()) return 0;
    return static_cast<int>(d_->sheet.rows[static_cast<size_t>(row)].size());
}

SheetValue Worksheet::cell(int row, int column) const {
    SheetValue v;
    if (column < 0 || column >= column_count(row)) return v;
    const XlsxSheet& sheet = d_->sheet;
    const XlsxCell& c = sheet.rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
    switch (c.kind) {
    case XlsxCell::Kind::Blank: break;
    case XlsxCell::Kind::Text: {
        const std::string& s = sheet.text(c);
        v.kind = SheetValue::Kind::Text;
        v.text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
        break;
    }
    case XlsxCell::Kind::DateSerial:
        v.date_time = excel_serial_to_datetime(c.number, sheet.origin);
        if (v.date_time.isValid()) {
            v.kind = SheetValue::Kind::DateTime;
            break;
        }
        v.date_time = QDateTime();
        [[fallthrough]];
    case XlsxCell::Kind::Number:
        v.kind = SheetValue::Kind::Number;
        v.number = c.number;
        break;
    case XlsxCell::Kind::Bool:
        v.kind = SheetValue::Kind::Bool;
        v.number = c.number;
        break;
    case XlsxCell::Kind::DateTime: {
        const XlsxDateTime& t = sheet.date_times[c.index];
        const double whole = std::floor(t.second);
        v.kind = SheetValue::Kind::DateTime;
        v.date_time = QDateTime(QDate(t.year, t.month, t.day),
                                QTime(t.hour, t.minute, static_cast<int>(whole),
                                      static_cast<int>(std::lround((t.second - whole) * 1000)) % 1000));
        break;
    }
    }
    return v;
}

QDateTime excel_serial_to_datetime(double serial, QDate origin) {
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) return QDateTime();
    const auto whole = static_cast<qint64>(std::floor(serial));
    auto msecs = static_cast<qint64>(std::llround((serial - static_cast<double>(whole)) * 86400000.0));
    qint64 days = whole;
    if (msecs >= 86400000) {
        ++days;
        msecs -= 86400000;
    }
    return QDateTime(origin.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}

Worksheet read_first_worksheet(const QByteArray& xlsx) {
    Worksheet sheet;
    try {
        sheet.d_->sheet = read_first_xlsx_sheet(xlsx);
    } catch (const XlsxBadReference& e) {
        throw UserError(QStringLiteral("ตำแหน่งเซลล์ในไฟล์ Excel ไม่ถูกต้อง: %1")
                            .arg(QString::fromStdString(e.reference)));
    } catch (const std::exception& e) {
        throw UserError(QStringLiteral("อ่านไฟล์ Excel ไม่ได้: %1").arg(QString::fromUtf8(e.what())));
    }
    drop_trailing_blanks(sheet.d_->sheet);
    return sheet;
}

}  // namespace meridan
