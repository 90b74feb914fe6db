#pragma once
// The Main Import load without widgets: the claims workbook of an accepted ZIP, read from memory,
// filtered to dated lines of catalogued activities, looked up in JHCIS and classified.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "import/claim_types.h"
#include "import/import_texts.h"
#include "import/person_lookup.h"

namespace meridan {

class DbEngine;
class Worksheet;
struct SheetValue;

/// Column titles as the claims workbook carries them, taken exactly.
namespace claim_titles {
inline const QString cid = QStringLiteral("หมายเลขบัตรประชาชน");
inline const QString name = QStringLiteral("ชื่อ - นามสกุล");
inline const QString date = QStringLiteral("วันที่เข้ารับบริการ");
inline const QString activity = QStringLiteral("กิจกรรม");
}  // namespace claim_titles

/// One kept line of the workbook before the lookups.
struct ClaimLine {
    QString cid;  ///< trimmed
    std::optional<QString> name;
    QDateTime date_obj;
    QString act;
};

/// The header search (first 30 rows), the columns by title, then the drops in their order: no CID,
/// no usable date, activity outside the catalogue. Throws UserError with the user's text.
std::vector<ClaimLine> read_claim_lines(const Worksheet& sheet);

/// A service date cell as a date-time: a real date cell as it is; a text in "YYYY-MM-DD",
/// "YYYY/MM/DD", "DD/MM/YYYY" or "DD-MM-YYYY" (with an optional "hh:mm[:ss]"), a year of 2400 or
/// more taken as Buddhist era; a plain number as an Excel day number. Nothing otherwise.
std::optional<QDateTime> parse_service_date(const SheetValue& value);

/// Every line's CID once, in order of first appearance.
QStringList distinct_cids(const std::vector<ClaimLine>& lines);

/// What a successful load hands to the panel.
struct LoadResult {
    QList<ClaimRow> rows;
    PersonCache person_cache;
    VisitDetailsCache visit_details_cache;
    /// Set when a lookup stopped early; the rows it left unchecked are "unchecked".
    std::optional<LookupFailure> person_failure;
    std::optional<LookupFailure> visit_failure;
    /// What the recovery of an earlier save's unfinished rows did before the lookups, as lines
    /// for error_log.txt (empty when there was nothing to recover).
    QStringList recovery_log;

    bool lookups_complete() const { return !person_failure && !visit_failure; }
    qsizetype unchecked_rows() const;
};

/// The text of the box that tells which lookup failed (LOOKUP_FAILED_TITLE); nothing when both
/// were complete.

QString lookup_failure_text(const LoadResult& result);

/// Everything the load worker does, in order, with `progress` told each step's text.
/// `engine` may be null (no JHCIS connection): every row is then "no_person". With a
/// `save_journal` path, what an earlier save left unfinished there is recovered first (see
/// save_recovery.h), so that no row is classified by records that are about to go. Throws
/// UserError.
LoadResult load_claims(const QString& path, const QString& password, const QString& hospcode,
                       std::shared_ptr<const DbEngine> engine,
                       const std::function<void(const QString&)>& progress,
                       const LookupOptions& lookup_options = {},
                       const QString& save_journal = QString());

/// The lookups of a load again, over rows already shown (after a save found that the records they
/// were classified by had changed). A row that was saved keeps its state; the others take their
/// new status; a row that stays "add" keeps the user's tick, a row that became "add" is ticked,
/// the others are not.
LoadResult reclassify_rows(const QList<ClaimRow>& rows, const DbEngine* engine,
                           const LookupOptions& lookup_options = {});

/// Timings of the load's phases in milliseconds, for the benchmark.
struct LoadTimings {
    qint64 reading_ms = 0;
    qint64 lookups_ms = 0;
};
LoadResult load_claims_timed(const QString& path, const QString& password, const QString& hospcode,
                             std::shared_ptr<const DbEngine> engine,
                             const std::function<void(const QString&)>& progress,
                             LoadTimings& timings, const LookupOptions& lookup_options = {},
                             const QString& save_journal = QString());

}  // namespace meridan
