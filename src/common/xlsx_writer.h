#pragma once
// Workbooks that the program writes for the unit's own records: one or more sheets of title lines,
// a heading row and rows of texts and numbers. Every text goes in as a text, so a cell that starts
// with "=" is never read as a formula.

#include <QString>
#include <QStringList>
#include <variant>
#include <vector>

namespace meridan {

/// An empty cell, a text, a whole number, or a fraction shown with one decimal (a percentage).
using WorkbookCell = std::variant<std::monostate, QString, long long, double>;

struct WorkbookSheet {
    QString name;             ///< the sheet's tab; cut to 31 characters, []:*?/\ replaced
    QStringList title_lines;  ///< one bold line each above the table
    QStringList headings;
    std::vector<std::vector<WorkbookCell>> rows;
};

/// Writes `sheets` as one .xlsx workbook at `path`. The file is readable by its owner only, and an
/// existing file there is replaced only once the new one is complete. Throws UserError.
void write_xlsx(const QString& path, const std::vector<WorkbookSheet>& sheets);

/// The line every saved table that holds personal data carries.
QString personal_data_notice();

/// `path`, with ".xlsx" added unless it already ends so (whatever the case).
QString with_xlsx_suffix(const QString& path);

}  // namespace meridan
