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

/// Every sheet of `path` as openpyxl reads it (values only). Throws std::runtime_error when
/// openpyxl cannot read the file.
ReadBack read_xlsx_with_openpyxl(const QString& path);

/// The Unix permission bits of `path` (e.g. 0600).
int unix_mode(const QString& path);

}  // namespace meridan::test
