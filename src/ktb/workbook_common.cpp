#include <cmath>

#include "common/user_error.h"
#include "ktb/report_readers.h"
#include "ktb/report_size.h"
#include "ktb/workbook_grid.h"

namespace meridan {

QString title_text(const Cell& cell) {
    // Whole numbers below 9e15 are exact in a double, so 2024.0 becomes the title "2024"; other
    // values take the ordinary cell text.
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
    // The cells still share a workbook's repeated texts here; the table and the upload would not.
    check_report_size(report);
    return report;
}

}  // namespace meridan
