#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

#include "common/user_error.h"
#include "ktb/report_readers.h"

namespace meridan {

DateTimeMs excel_serial_to_datetime(double serial, bool date1904) {
    // Serial 60 is the 29 February 1900 that never was; days below it start one day later.
    const QDate origin = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    double days = serial;
    if (!date1904 && serial < 60) days += 1;
    const qint64 origin_ms = QDateTime(origin, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    return DateTimeMs{origin_ms + qint64(std::llround(days * 86400000.0))};
}

bool is_builtin_date_format(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

bool is_date_format_code(const QString& code) {
    // Quoted literals, escaped characters and bracketed parts ([Red], [$-409]) carry no date part,
    // except elapsed-time brackets such as [h] or [mm].
    static const QRegularExpression elapsed(QStringLiteral("\\[(h+|m+|s+)\\]"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (elapsed.match(code).hasMatch()) return true;
    QString s;
    bool in_quote = false;
    int bracket = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (in_quote) {
            if (c == u'"') in_quote = false;
            continue;
        }
        if (c == u'"') {
            in_quote = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u'[') {
            ++bracket;
        } else if (c == u']') {
            if (bracket > 0) --bracket;
        } else if (bracket == 0) {
            s += c;
        }
    }
    // Only the first section (positive numbers) decides.
    s = s.section(u';', 0, 0).toLower();
    if (s.contains(QStringLiteral("general"))) return false;
    for (QChar c : s)
        if (c == u'd' || c == u'm' || c == u'y' || c == u'h' || c == u's') return true;
    return false;
}

}  // namespace meridan

#include "ktb/workbook_grid.h"

namespace meridan {

QString title_text(const Cell& cell) {
    if (auto* d = std::get_if<double>(&cell)) {
        if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9e15)
            return QString::number(qint64(*d));
    }
    return cell_display_text(cell);
}

RawReport grid_to_report(std::vector<std::vector<Cell>>&& rows) {
    RawReport report;
    const size_t first = KTB_SKIPPED_LINES;
    // No title row: the same failure as a delimited-text report without a title line.
    if (rows.size() <= first) throw UserError(QStringLiteral("No columns to parse from file"));
    size_t width = 0;
    for (size_t r = first; r < rows.size(); ++r) width = std::max(width, rows[r].size());
    for (size_t c = 0; c < width; ++c) {
        report.titles << (c < rows[first].size() ? title_text(rows[first][c]) : QString());
    }
    report.columns.resize(width);
    report.row_count = qsizetype(rows.size() - first - 1);
    for (auto& col : report.columns) col.reserve(size_t(report.row_count));
    for (size_t r = first + 1; r < rows.size(); ++r) {
        auto& row = rows[r];
        for (size_t c = 0; c < width; ++c)
            report.columns[c].push_back(c < row.size() ? std::move(row[c]) : Cell{});
        std::vector<Cell>().swap(row);
    }
    return report;
}

}  // namespace meridan
