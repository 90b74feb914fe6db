/*
 * Builds KTB report files as bytes for the tests. Workbook rows go through libxlsxwriter into a
 * temporary file that is read back whole, while delimited text is joined in memory. make_xlsx
 * writes rows exactly as given, so callers start from ktb_heading_rows() and append titles and
 * data; make_csv puts its own seven heading lines in front.
 */
#include "ktb/report_fixtures.h"

#include <xlsxwriter.h>

#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

namespace meridan::test {

std::vector<XRow> ktb_heading_rows() {
    std::vector<XRow> rows;
    rows.push_back({QStringLiteral("รายงานการเบิกจ่าย KTB")});
    rows.push_back({QStringLiteral("หน่วยบริการ"), QStringLiteral("12345")});
    // With the two rows above, "heading 3" to "heading 7" make seven, so the next row pushed is
    // the title row at index 7.
    for (int i = 2; i < 7; ++i) rows.push_back({QStringLiteral("heading %1").arg(i + 1)});
    return rows;
}

namespace {

// A std::monostate cell matches no branch and is left unwritten, which is how a test makes a gap.
void write_sheet(lxw_workbook* wb, lxw_worksheet* ws, const std::vector<XRow>& rows) {
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const XCell& cell = rows[r][c];
            const auto row = lxw_row_t(r);
            const auto col = lxw_col_t(c);
            if (auto* s = std::get_if<QString>(&cell)) {
                worksheet_write_string(ws, row, col, s->toUtf8().constData(), nullptr);
            } else if (auto* d = std::get_if<double>(&cell)) {
                worksheet_write_number(ws, row, col, *d, nullptr);
            } else if (auto* n = std::get_if<XNumber>(&cell)) {
                lxw_format* f = nullptr;
                if (*n->format) {
                    f = workbook_add_format(wb);
                    format_set_num_format(f, n->format);
                }
                worksheet_write_number(ws, row, col, n->value, f);
            } else if (auto* t = std::get_if<XDate>(&cell)) {
                lxw_format* f = workbook_add_format(wb);
                format_set_num_format(f, t->format);
                lxw_datetime dt{t->year, t->month, t->day, t->hour, t->minute, double(t->second)};
                worksheet_write_datetime(ws, row, col, &dt, f);
            }
        }
    }
}

}  // namespace

QByteArray make_xlsx(const std::vector<XRow>& rows, const std::vector<XRow>& extra_sheet,
                     bool inline_strings) {
    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QStringLiteral("report.xlsx")).toUtf8();
    // The first option is constant_memory, which puts strings in the cells but needs rows written
    // in ascending order, as write_sheet does.
    lxw_workbook_options options{inline_strings ? LXW_TRUE : LXW_FALSE, nullptr, LXW_FALSE};
    lxw_workbook* wb = workbook_new_opt(path.constData(), &options);
    if (!wb) throw std::runtime_error("workbook_new failed");
    write_sheet(wb, workbook_add_worksheet(wb, "Report"), rows);
    if (!extra_sheet.empty()) write_sheet(wb, workbook_add_worksheet(wb, "Other"), extra_sheet);
    // Closing writes the file and frees wb, so it must come before the read below.
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("workbook_close failed");
    QFile f(QString::fromUtf8(path));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the workbook");
    return f.readAll();
}

QByteArray make_csv(const QStringList& lines) {
    QStringList all;
    for (int i = 1; i <= 7; ++i) all << QStringLiteral("heading line %1,,").arg(i);
    all << lines;
    return all.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

}  // namespace meridan::test
