#pragma once
// The review table's rules without widgets: what each cell of a claim row shows, which rows a
// search keeps, and which rows the table's handlers may change.

#include <QList>
#include <QString>
#include <vector>

#include "import/claim_types.h"
#include "import/import_texts.h"

namespace meridan {

/// Column identifiers of the review table, which are also its headings, left to right.
inline const QStringList REVIEW_COLUMNS{QStringLiteral("chk"),   QStringLiteral("status"),
                                        QStringLiteral("cid"),   QStringLiteral("name"),
                                        QStringLiteral("date"),  QStringLiteral("act"),
                                        QStringLiteral("result")};

/// The selection icon. A chosen "dup" row shows "☑" like a chosen "add" row: the icon tells what
/// the save will write.
QString chk_icon(const ClaimRow& row);
QString status_text(const ClaimRow& row);
/// "ปกติ" for "normal", "ผิดปกติ" otherwise.
QString result_text(const QString& result);
/// The text of column `column` (an index into REVIEW_COLUMNS). A missing name is shown empty.
QString cell_text(const ClaimRow& row, int column);

/// Indices of the rows a search text keeps, in list order: the text is lower-cased, not trimmed,
/// and must occur in the lower-cased CID or name; an empty text keeps every row.
std::vector<int> filter_rows(const QList<ClaimRow>& rows, const QString& search_text);

/// A first-column click may flip the choice of unsaved "add" and "dup" rows (never of a row that
/// could not be checked).
bool can_toggle(const ClaimRow& row);
/// The result menu may change unsaved "add" and "dup" rows.
bool can_set_result(const ClaimRow& row);
/// The check-all box: every unsaved "add" row takes `selected`; other rows keep their choice.
void select_all_add_rows(QList<ClaimRow>& rows, bool selected);

/// "Total: {total} | Select: {selected}" over every row, whatever the search shows.
QString summary_text(const QList<ClaimRow>& rows);

}  // namespace meridan
