/*
 * Derives what the review table shows and permits from three fields of a ClaimRow: `saved`,
 * `status_code` and `selected`. `saved` is tested first, because it overrides a status code that
 * may still say "add" or "dup". The functions keep no state; only select_all_add_rows changes
 * rows.
 */
#include "import/claim_review.h"

#include "import/import_texts.h"

namespace meridan {

// Any code other than "dup", "add" and "unchecked" ends at the cross, as it ends at the no-person
// text in status_text; a new code needs a branch in both.
QString chk_icon(const ClaimRow& row) {
    if (row.saved) return QStringLiteral("✅");
    if (row.status_code == QLatin1String("dup") || row.status_code == QLatin1String("add")) {
        return row.selected ? QStringLiteral("☑") : QStringLiteral("☐");
    }
    if (row.status_code == QLatin1String("unchecked")) return QStringLiteral("❓");
    return QStringLiteral("❌");
}

QString status_text(const ClaimRow& row) {
    if (row.saved) return STATUS_SAVED_TEXT;
    if (row.status_code == QLatin1String("dup")) return STATUS_DUP_TEXT;
    if (row.status_code == QLatin1String("add")) return STATUS_ADD_TEXT;
    if (row.status_code == QLatin1String("unchecked")) return UNCHECKED_STATUS_TEXT;
    return STATUS_NO_PERSON_TEXT;
}

QString result_text(const QString& result) {
    return result == QLatin1String("normal") ? RESULT_NORMAL_TEXT : RESULT_ABNORMAL_TEXT;
}

// The case numbers follow the order of REVIEW_COLUMNS, so the two must change together.
QString cell_text(const ClaimRow& row, int column) {
    switch (column) {
        case 0:
            return chk_icon(row);
        case 1:
            return status_text(row);
        case 2:
            return row.cid;
        case 3:
            return row.name.value_or(QString());
        case 4:
            return row.date;
        case 5:
            return row.act;
        case 6:
            return result_text(row.result);
        default:
            return QString();
    }
}

// The result holds places in `rows`, not copies: if only the second and third of three rows match,
// it is {1, 2}. A row without a name can still be found by its CID.
std::vector<int> filter_rows(const QList<ClaimRow>& rows, const QString& search_text) {
    std::vector<int> out;
    out.reserve(static_cast<size_t>(rows.size()));
    const QString needle = search_text.toLower();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ClaimRow& row = rows[i];
        if (!needle.isEmpty() && !row.cid.contains(needle, Qt::CaseInsensitive) &&
            !(row.name && row.name->contains(needle, Qt::CaseInsensitive))) {
            continue;
        }
        out.push_back(static_cast<int>(i));
    }
    return out;
}

bool can_toggle(const ClaimRow& row) {
    // A row that JHCIS could not be asked about may already be there; only a new load decides.
    return !row.saved &&
           (row.status_code == QLatin1String("add") || row.status_code == QLatin1String("dup"));
}

bool can_set_result(const ClaimRow& row) {
    return can_toggle(row);
}

// "dup" rows are left out on purpose of the bulk choice, so each has to be chosen singly. Rows
// hidden by a search are changed too.
void select_all_add_rows(QList<ClaimRow>& rows, bool selected) {
    for (ClaimRow& row : rows) {
        if (!row.saved && row.status_code == QLatin1String("add")) row.selected = selected;
    }
}

// Counts the `selected` flag alone, without looking at status or `saved`.
QString summary_text(const QList<ClaimRow>& rows) {
    qsizetype selected = 0;
    for (const ClaimRow& row : rows) selected += row.selected ? 1 : 0;
    return QStringLiteral("Total: %1 | Select: %2").arg(rows.size()).arg(selected);
}

}  // namespace meridan
