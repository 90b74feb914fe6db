#pragma once
// KTB claims reports made at test time: workbooks through libxlsxwriter (and a minimal BIFF8
// writer for .xls), delimited text by hand.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <variant>
#include <vector>

namespace meridan::test {

/// A date-time cell written with a date number format.
struct XDate {
    int year, month, day, hour = 0, minute = 0, second = 0;
    const char* format = "yyyy-mm-dd";
};
/// A number cell with its number format (empty: General).
struct XNumber {
    double value;
    const char* format = "";
};
using XCell = std::variant<std::monostate, QString, double, XNumber, XDate>;
using XRow = std::vector<XCell>;

/// The seven heading lines a KTB report carries above its titles.
std::vector<XRow> ktb_heading_rows();

/// An .xlsx workbook whose first sheet holds `rows`; `extra_sheet` adds a second sheet after it.
/// `inline_strings` writes texts in the cells themselves, as streaming writers do, instead of in
/// the shared-strings part.
QByteArray make_xlsx(const std::vector<XRow>& rows, const std::vector<XRow>& extra_sheet = {},
                     bool inline_strings = false);

/// An .xls (BIFF8 in an OLE2 compound file) whose only sheet holds `rows`. Dates are written as
/// numbers with a built-in date format.
QByteArray make_xls(const std::vector<XRow>& rows);

/// Seven heading lines, then `lines`, joined with CR LF, as UTF-8.
QByteArray make_csv(const QStringList& lines);

}  // namespace meridan::test
