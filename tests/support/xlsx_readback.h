#pragma once
// Reads a workbook the program wrote back with openpyxl, a reader that is not ours, so a test sees
// the file the way another program (and the unit's own staff) would.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace meridan::test {

struct ReadBack {
    QStringList sheet_names;  ///< in workbook order
    /// Per sheet: an array of rows, each an array of cell values (null, number or text).
    QJsonObject sheets;

    QJsonArray rows(const QString& sheet) const { return sheets.value(sheet).toArray(); }
};

/// Every sheet of `path` as openpyxl reads it (values only), through tests/support/
/// xlsx_readback.py (on the Linux side under Wine). Throws std::runtime_error when openpyxl cannot
/// read the file.
ReadBack read_xlsx_with_openpyxl(const QString& path);

/// A workbook saved as a private file: in place, no part file left beside it, and on POSIX
/// readable by its owner only (0600). On Windows the file takes its folder's access list, as the
/// user's other files do, so no mode is checked there.
void expect_private_workbook(const QString& path);

}  // namespace meridan::test
