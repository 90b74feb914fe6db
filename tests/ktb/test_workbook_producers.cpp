// Workbooks from the programs that really write them, read by the report readers: each producer's
// cell of each kind must read to one and the same value, in .xlsx and in .xls alike.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>
#include <functional>
#include <map>
#include <set>

#include "import/qt_print.h"
#include "ktb/report_readers.h"
#include "support/workbook_fixtures.h"

using namespace meridan;
using namespace meridan::test;

namespace {

DateTimeMs at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return DateTimeMs{QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch()};
}

// What every producer's cell of each kind reads to (the value column of the case sheets).
const std::map<QString, Cell>& expected_values() {
    static const std::map<QString, Cell> values = {
        {"cid_number", 1234567890123.0},
        {"cid_text", QStringLiteral("1234567890123")},
        {"date", at(2024, 3, 5)},
        {"date_time", at(2024, 3, 5, 14, 30, 15)},
        {"date_below_60", at(1900, 1, 15)},
        // A time alone is a time of the 1900 system's day 0, which Excel shows as 1900-01-00.
        {"time_of_day", at(1899, 12, 31, 14, 30, 15)},
        {"amount_decimal", 1250.75},
        {"amount_whole", 50.0},
        {"amount_text", QStringLiteral("1,250.50")},
        {"boolean", QStringLiteral("TRUE")},
        {"formula_number", 1100000000005.0},
        {"formula_text", QStringLiteral("abcd")},
        {"error", QStringLiteral("#DIV/0!")},
        {"gap", Cell{}},
        {"thai", QStringLiteral("สมชาย ใจดี")},
        {"date_1904", at(2024, 3, 5)},
        {"date_time_1904", at(2024, 3, 5, 14, 30, 15)},
    };
    return values;
}

const std::set<QString> CASES_1904 = {"date_1904", "date_time_1904"};

std::string describe(const Cell& c) {
    static const char* const kinds[] = {"null", "text", "whole", "decimal", "date-time"};
    std::string s = kinds[c.index()];
    if (const auto* d = std::get_if<double>(&c))
        return s + " " + QString::number(*d, 'g', 17).toStdString();
    return is_null(c) ? s : s + " " + cell_display_text(c).toStdString();
}

// The case sheet as libxlsxwriter writes it; in constant-memory mode every text is an inline
// string.
QByteArray xlsxwriter_cases(bool constant_memory) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("cases.xlsx")));
    lxw_workbook_options options{constant_memory ? LXW_TRUE : LXW_FALSE, nullptr, LXW_FALSE};
    lxw_workbook* wb = workbook_new_opt(path.constData(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Cases");
    const auto format = [&](const char* code) {
        lxw_format* f = workbook_add_format(wb);
        format_set_num_format(f, code);
        return f;
    };
    lxw_format* date = format("yyyy-mm-dd");
    lxw_format* date_time = format("yyyy-mm-dd hh:mm:ss");
    lxw_format* time = format("hh:mm:ss");
    lxw_row_t r = 0;
    for (; r < 7; ++r)
        worksheet_write_string(ws, r, 0, ("heading " + std::to_string(r + 1)).c_str(), nullptr);
    const char* titles[] = {"case", "value", "next"};
    for (lxw_col_t c = 0; c < 3; ++c) worksheet_write_string(ws, r, c, titles[c], nullptr);
    const std::vector<std::pair<const char*, std::function<void(lxw_row_t)>>> cases = {
        {"cid_number",
         [&](lxw_row_t row) { worksheet_write_number(ws, row, 1, 1234567890123.0, nullptr); }},
        {"cid_text",
         [&](lxw_row_t row) { worksheet_write_string(ws, row, 1, "1234567890123", nullptr); }},
        {"date",
         [&](lxw_row_t row) {
             lxw_datetime d{2024, 3, 5, 0, 0, 0};
             worksheet_write_datetime(ws, row, 1, &d, date);
         }},
        {"date_time",
         [&](lxw_row_t row) {
             lxw_datetime d{2024, 3, 5, 14, 30, 15};
             worksheet_write_datetime(ws, row, 1, &d, date_time);
         }},
        {"date_below_60", [&](lxw_row_t row) { worksheet_write_number(ws, row, 1, 15, date); }},
        {"time_of_day",
         [&](lxw_row_t row) {
             worksheet_write_number(ws, row, 1, (14 * 3600 + 30 * 60 + 15) / 86400.0, time);
         }},
        {"amount_decimal",
         [&](lxw_row_t row) { worksheet_write_number(ws, row, 1, 1250.75, nullptr); }},
        {"amount_whole", [&](lxw_row_t row) { worksheet_write_number(ws, row, 1, 50, nullptr); }},
        {"amount_text",
         [&](lxw_row_t row) { worksheet_write_string(ws, row, 1, "1,250.50", nullptr); }},
        {"boolean", [&](lxw_row_t row) { worksheet_write_boolean(ws, row, 1, 1, nullptr); }},
        {"formula_number",
         [&](lxw_row_t row) {
             worksheet_write_formula_num(ws, row, 1, "=1100000000000+5", nullptr, 1100000000005.0);
         }},
        {"formula_text",
         [&](lxw_row_t row) {
             worksheet_write_formula_str(ws, row, 1, "=\"ab\"&\"cd\"", nullptr, "abcd");
         }},
        {"gap", [](lxw_row_t) {}},
        {"thai", [&](lxw_row_t row) { worksheet_write_string(ws, row, 1, "สมชาย ใจดี", nullptr); }},
    };
    for (const auto& [name, write] : cases) {
        ++r;
        worksheet_write_string(ws, r, 0, name, nullptr);
        write(r);
        worksheet_write_string(ws, r, 2, "end", nullptr);
    }
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("libxlsxwriter failed");
    QFile f(QFile::decodeName(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

struct Producer {
    const char* name;
    std::function<QByteArray()> bytes;
    std::set<QString> cases;  // the kinds it writes and the reader gives back
};

std::set<QString> all_but(const std::set<QString>& left_out) {
    std::set<QString> out;
    for (const auto& [name, value] : expected_values()) {
        if (!CASES_1904.count(name) && !left_out.count(name)) out.insert(name);
    }
    return out;
}

std::function<QByteArray()> fixture(const char* name) {
    return [name] { return workbook_fixture_bytes(QString::fromLatin1(name)); };
}

// Reads a case sheet and checks every case the producer writes: the value, and the "end" marker
// after it in its column.
void check_producer(const Producer& p, RawReport (*read)(const QByteArray&)) {
    SCOPED_TRACE(p.name);
    const RawReport report = read(p.bytes());
    ASSERT_EQ(report.titles, QStringList({"case", "value", "next"}));
    std::set<QString> seen;
    for (qsizetype row = 0; row < report.row_count; ++row) {
        const Cell& label = report.columns[0][size_t(row)];
        ASSERT_TRUE(std::holds_alternative<QString>(label)) << "row " << row;
        const QString name = std::get<QString>(label);
        if (!p.cases.count(name)) continue;
        seen.insert(name);
        const Cell& value = report.columns[1][size_t(row)];
        EXPECT_EQ(value, expected_values().at(name))
            << name.toStdString() << ": read " << describe(value) << ", expected "
            << describe(expected_values().at(name));
        EXPECT_EQ(report.columns[2][size_t(row)], Cell(QStringLiteral("end")))
            << name.toStdString();
    }
    for (const QString& name : p.cases)
        EXPECT_TRUE(seen.count(name)) << name.toStdString() << " missing";
}

}  // namespace

TEST(WorkbookProducers, Xlsx) {
    const std::vector<Producer> producers = {
        // openpyxl writes formulas without a result; there is nothing to read for them.
        {"openpyxl", fixture("openpyxl.xlsx"), all_but({"formula_number", "formula_text"})},
        {"openpyxl 1904", fixture("openpyxl-1904.xlsx"), CASES_1904},
        {"LibreOffice", fixture("libreoffice.xlsx"), all_but({})},
        {"LibreOffice 1904", fixture("libreoffice-1904.xlsx"), CASES_1904},
        // libxlsxwriter has no way to write an error value, nor a 1904 workbook.
        {"libxlsxwriter", [] { return xlsxwriter_cases(false); }, all_but({"error"})},
        {"libxlsxwriter constant memory", [] { return xlsxwriter_cases(true); },
         all_but({"error"})},
        {"by hand", fixture("hand.xlsx"), all_but({})},
        {"by hand 1904", fixture("hand-1904.xlsx"), CASES_1904},
    };
    for (const Producer& p : producers) check_producer(p, read_xlsx_report);
}

TEST(WorkbookProducers, Xls) {
    // FreeXL gives no formula results, and neither booleans nor error values (xlwt's booleans come
    // back as the numbers 0 and 1), so .xls workbooks carry only the other kinds.
    const std::set<QString> freexl_lacks = {"boolean", "formula_number", "formula_text", "error"};
    const std::vector<Producer> producers = {
        {"xlwt", fixture("xlwt.xls"), all_but(freexl_lacks)},
        {"xlwt 1904", fixture("xlwt-1904.xls"), CASES_1904},
        {"LibreOffice", fixture("libreoffice.xls"), all_but(freexl_lacks)},
        {"LibreOffice 1904", fixture("libreoffice-1904.xls"), CASES_1904},
    };
    for (const Producer& p : producers) check_producer(p, read_xls_report);
}
