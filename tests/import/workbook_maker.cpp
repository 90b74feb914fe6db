/*
 * Writes typed cells to an .xlsx file in a temporary folder with libxlsxwriter and returns the
 * file's bytes. The overload for sheets does the work: it goes through sheets, rows and cells in
 * order, lets the cell's kind pick the write call, closes the workbook and reads the file back.
 * The overload for rows wraps them in one sheet. The claims helpers only build rows to pass in,
 * and a workbook that cannot be created, closed or read back throws std::runtime_error.
 */
#include "import/workbook_maker.h"

#include <xlsxwriter.h>

#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

namespace meridan::test {

const QString ACT_HBV = QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ บี");
const QString ACT_HCV = QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ ซี");
const QString ACT_HPV = QStringLiteral("ค่าบริการเก็บตัวอย่าง HPV DNA");
const QString ACT_FLU = QStringLiteral("ฉีดวัคซีนป้องกันโรคไข้หวัดใหญ่ตามฤดูกาล(7กลุ่มเสี่ยง)");

QByteArray make_xlsx(const std::vector<XSheet>& sheets, bool inline_strings) {
    // The folder goes away on return, so the bytes must be read before that. `f` below is declared
    // later and therefore closed first, before its file is deleted.
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath("book.xlsx"));
    // libxlsxwriter's constant-memory mode writes every text as an inline string.
    lxw_workbook_options options{inline_strings ? LXW_TRUE : LXW_FALSE, nullptr, LXW_FALSE};
    lxw_workbook* wb = workbook_new_opt(file.constData(), &options);
    if (!wb) throw std::runtime_error("workbook_new failed");
    lxw_format* date_fmt = workbook_add_format(wb);
    format_set_num_format(date_fmt, "dd/mm/yyyy");
    lxw_format* datetime_fmt = workbook_add_format(wb);
    format_set_num_format(datetime_fmt, "yyyy-mm-dd hh:mm:ss");
    for (const auto& s : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, s.name.toUtf8().constData());
        // Row by row, then column by column: in constant-memory mode libxlsxwriter flushes a row
        // once a later one begins, and cells for an earlier row would be lost.
        for (size_t r = 0; r < s.rows.size(); ++r) {
            for (size_t c = 0; c < s.rows[r].size(); ++c) {
                const XCell& cell = s.rows[r][c];
                const auto row = static_cast<lxw_row_t>(r);
                const auto col = static_cast<lxw_col_t>(c);
                // Stays null unless the cell names a built-in format. Index 0 is a valid format,
                // so a negative number means none.
                lxw_format* fmt = nullptr;
                if (cell.num_format_index >= 0) {
                    fmt = workbook_add_format(wb);
                    format_set_num_format_index(fmt, static_cast<uint8_t>(cell.num_format_index));
                }
                switch (cell.kind) {
                    // Nothing is written, but the column is still used up, so the cells after it
                    // keep their places.
                    case XCell::Kind::Blank:
                        break;
                    case XCell::Kind::Text:
                        worksheet_write_string(ws, row, col, cell.text.toUtf8().constData(),
                                               nullptr);
                        break;
                    case XCell::Kind::Number:
                        worksheet_write_number(ws, row, col, cell.number, fmt);
                        break;
                    case XCell::Kind::Bool:
                        worksheet_write_boolean(ws, row, col, cell.number != 0, nullptr);
                        break;
                    case XCell::Kind::Formula:
                        // libxlsxwriter does not calculate; it stores this number as the result,
                        // which a reader sees if it does not calculate either.
                        worksheet_write_formula_num(ws, row, col, cell.text.toUtf8().constData(),
                                                    nullptr, cell.number);
                        break;
                    case XCell::Kind::Date: {
                        const QDate d = cell.date.date();
                        const QTime t = cell.date.time();
                        // Seconds are a double, so milliseconds survive: 15 s and 250 ms become
                        // 15.25.
                        lxw_datetime dt{d.year(), d.month(),  d.day(),
                                        t.hour(), t.minute(), t.second() + t.msec() / 1000.0};
                        // A date is stored as a serial number, 45356 for 2024-03-05, and only the
                        // format marks it as a date. A built-in format goes before the two made
                        // above.
                        worksheet_write_datetime(
                            ws, row, col, &dt,
                            fmt ? fmt : (cell.with_time ? datetime_fmt : date_fmt));
                        break;
                    }
                }
            }
        }
    }
    // The file is written only here, and the workbook and its formats are freed with it.
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("workbook_close failed");
    QFile f(QString::fromLocal8Bit(file));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the workbook");
    return f.readAll();
}

QByteArray make_xlsx(const std::vector<XRow>& rows) {
    return make_xlsx({XSheet{QStringLiteral("Sheet1"), rows}});
}

// The five titles stand in the order in which claims_line puts its cells; change both together.
XRow claims_header() {
    return {XCell::str("ลำดับ"), XCell::str("หมายเลขบัตรประชาชน"), XCell::str("ชื่อ - นามสกุล"),
            XCell::str("วันที่เข้ารับบริการ"), XCell::str("กิจกรรม")};
}

// The CID and date are cells, so a test can give them as text, number or real date. The row number
// is 1 on every line, and a null name leaves its cell blank.
XRow claims_line(const XCell& cid, const QString& name, const XCell& date, const QString& act) {
    return {XCell::num(1), cid, name.isNull() ? XCell::blank() : XCell::str(name), date,
            XCell::str(act)};
}

}  // namespace meridan::test
