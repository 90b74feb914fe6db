#include "import/claims_load.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include "common/protected_zip.h"
#include "common/user_error.h"
#include "import/claim_review.h"
#include "import/import_texts.h"
#include "import/xlsx_sheet.h"
#include "jhcis/activity_catalogue.h"
#include "jhcis/db_engine.h"
#include "jhcis/save_recovery.h"
#include "jhcis/save_statement.h"

namespace meridan {

namespace {

// The heading row may stand below title lines, but only within this many rows from the top.
constexpr int HEADER_SEARCH_ROWS = 30;

QString missing_column(const QString& title) {
    return missing_column_text(title);
}

// Joins the texts of a row and takes the first row that contains the CID title anywhere. This is
// looser than find_column, which wants a cell equal to the title, so a row can pass here and still
// make required_column throw.
int find_header_row(const Worksheet& sheet) {
    const int last = std::min(HEADER_SEARCH_ROWS, sheet.row_count());
    for (int r = 0; r < last; ++r) {
        QString joined;
        for (int c = 0; c < sheet.column_count(r); ++c) joined += sheet.cell(r, c).to_text();
        if (joined.contains(claim_titles::cid)) return r;
    }
    return -1;
}

// The cell text must equal the title exactly, without trimming; of two equal headings the left one
// wins.
int find_column(const Worksheet& sheet, int header_row, const QString& title) {
    for (int c = 0; c < sheet.column_count(header_row); ++c) {
        const SheetValue v = sheet.cell(header_row, c);
        if (!v.empty() && v.to_text() == title) return c;
    }
    return -1;
}

int required_column(const Worksheet& sheet, int header_row, const QString& title) {
    const int c = find_column(sheet, header_row, title);
    if (c < 0) throw UserError(missing_column(title));
    return c;
}

std::optional<QDateTime> make_datetime(int year, int month, int day, int hour, int minute,
                                       int second) {
    // Years from 2400 on are read as Buddhist era. The shift must come before the validity check
    // because leap years differ: 29 February 2567 becomes 2024-02-29, which exists, while the year
    // 2567 itself has no such day.
    if (year >= 2400) year -= 543;
    const QDate d(year, month, day);
    const QTime t(hour, minute, second);
    if (!d.isValid() || !t.isValid()) return std::nullopt;
    return QDateTime(d, t);
}

/// The recovery of an earlier save's unfinished rows before the lookups; its log lines.
QStringList recover_journal(const DbEngine& engine, const QString& save_journal) {
    try {
        if (const auto report = recover_before_load(engine, save_journal)) return report->log;
    } catch (const RunFailure& f) {
        throw UserError(journal_recovery_failed_text(f.text));
    }
    return {};
}

/// The rows' statuses from the lookups; a CID is unchecked when its person was never asked about,
/// or when its person is known and that person's visits were never asked about (a CID without a
/// person needs no visits).
QSet<QString> unchecked_cids(const QStringList& cids, const LookupResult<PersonCache>& persons,
                             const LookupResult<VisitDetailsCache>& visits) {
    QSet<QString> unchecked;
    for (qsizetype i = 0; i < cids.size(); ++i) {
        if (!persons.checked(i) || (persons.map.contains(cids[i]) && !visits.checked(i)))
            unchecked.insert(cids[i]);
    }
    return unchecked;
}

Classification classify_row(const ClaimRow& row, const QSet<QString>& unchecked,
                            const LoadResult& result) {
    if (unchecked.contains(row.cid)) return {QStringLiteral("unchecked"), false};
    return classify_claim(row.cid, row.date, ACTIVITY_CODE_MAP().constFind(row.act)->check_codes,
                          result.person_cache, result.visit_details_cache);
}

}  // namespace

// Accepts a date cell, an Excel serial number or a text; whatever cannot be read gives nullopt,
// and read_claim_lines then leaves the row out. Only the text form passes through make_datetime
// with its Buddhist-era shift.
std::optional<QDateTime> parse_service_date(const SheetValue& value) {
    switch (value.kind) {
        case SheetValue::Kind::DateTime:
            if (value.date_time.isValid()) return value.date_time;
            return std::nullopt;
        case SheetValue::Kind::Number: {
            // Below 1 a plain number is a time of day at most, never a service date.
            if (value.number < 1) return std::nullopt;
            if (const auto d = excel_serial_date(value.number)) return d->to_local();
            return std::nullopt;
        }
        case SheetValue::Kind::Text:
            break;
        default:
            return std::nullopt;
    }
    // The \2 demands the same separator twice, so "2024-03/05" is refused. The time is optional,
    // and fractions of a second are matched but dropped.
    static const QRegularExpression year_first(QStringLiteral(
        R"(^(\d{4})([-/])(\d{1,2})\2(\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?$)"));
    // Day before month: "5/3/2567 08:30" is 5 March 2024, half past eight.
    static const QRegularExpression day_first(QStringLiteral(
        R"(^(\d{1,2})([-/])(\d{1,2})\2(\d{4})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?$)"));
    const QString text = value.text.trimmed();
    QRegularExpressionMatch m = year_first.match(text);
    int year = 0, month = 0, day = 0;
    if (m.hasMatch()) {
        year = m.captured(1).toInt();
        month = m.captured(3).toInt();
        day = m.captured(4).toInt();
    } else {
        m = day_first.match(text);
        if (!m.hasMatch()) return std::nullopt;
        day = m.captured(1).toInt();
        month = m.captured(3).toInt();
        year = m.captured(4).toInt();
    }
    // Groups 5 to 7 are hour, minute and second in both patterns, so one call serves either match.
    // A group that took no part converts to 0, which puts a date without a time at midnight.
    return make_datetime(year, month, day, m.captured(5).toInt(), m.captured(6).toInt(),
                         m.captured(7).toInt());
}

std::vector<ClaimLine> read_claim_lines(const Worksheet& sheet) {
    const int header = find_header_row(sheet);
    if (header < 0) throw UserError(missing_column(claim_titles::cid));
    const int cid_col = required_column(sheet, header, claim_titles::cid);
    const int date_col = required_column(sheet, header, claim_titles::date);
    const int act_col = required_column(sheet, header, claim_titles::activity);
    const int name_col = find_column(sheet, header, claim_titles::name);

    struct Dated {
        int row;
        QString cid;
        QDateTime date;
    };
    std::vector<Dated> dated;
    for (int r = header + 1; r < sheet.row_count(); ++r) {
        const SheetValue cid = sheet.cell(r, cid_col);
        if (cid.empty()) continue;
        QString cid_text = cid.to_text().trimmed();
        // A CID of blanks only is as good as none and could never match a person.
        if (cid_text.isEmpty()) continue;
        const std::optional<QDateTime> date = parse_service_date(sheet.cell(r, date_col));
        if (!date) continue;
        dated.push_back({r, std::move(cid_text), *date});
    }
    if (dated.empty()) throw UserError(NO_VALID_DATE_TEXT);

    const auto& catalogue = ACTIVITY_CODE_MAP();
    std::vector<ClaimLine> lines;
    lines.reserve(dated.size());
    for (auto& d : dated) {
        const SheetValue act = sheet.cell(d.row, act_col);
        if (act.kind != SheetValue::Kind::Text || !catalogue.contains(act.text)) continue;
        ClaimLine line;
        line.cid = std::move(d.cid);
        line.date_obj = d.date;
        line.act = act.text;
        if (name_col >= 0) {
            const SheetValue name = sheet.cell(d.row, name_col);
            QString text = name.to_text();
            if (!name.empty() && !text.isEmpty()) line.name = std::move(text);
        }
        lines.push_back(std::move(line));
    }
    if (lines.empty()) throw UserError(NO_SUPPORTED_ACTIVITY_TEXT);
    return lines;
}

// Keeps the order of first appearance. The list must not be reordered between the lookups and the
// reading of their results, since these tell what was checked by position in it.
QStringList distinct_cids(const std::vector<ClaimLine>& lines) {
    QStringList out;
    QSet<QString> seen;
    seen.reserve(static_cast<qsizetype>(lines.size()));
    for (const auto& line : lines) {
        if (!seen.contains(line.cid)) {
            seen.insert(line.cid);
            out.append(line.cid);
        }
    }
    return out;
}

LoadResult load_claims_timed(const QString& path, const QString& password, const QString& hospcode,
                             std::shared_ptr<const DbEngine> engine,
                             const std::function<void(const QString&)>& progress,
                             LoadTimings& timings, const LookupOptions& lookup_options,
                             const QString& save_journal) {
    QElapsedTimer clock;
    clock.start();
    progress(LOAD_STEP_READ);
    if (unit_code_of(password) != hospcode) {
        throw UserError(QStringLiteral("Security Verification Failed: Hospcode Mismatch"));
    }
    std::vector<ClaimLine> lines;
    {
        // The decrypted workbook lives in memory only, and only as long as this block.
        const std::optional<ZipEntryData> entry = read_zip_entry(
            path, password,
            [](const QString& name) { return name.endsWith(QLatin1String(".xlsx")); });
        if (!entry) throw UserError(NO_EXCEL_TEXT);
        const Worksheet sheet = read_first_worksheet(entry->data);
        if (find_header_row(sheet) < 0) throw UserError(missing_column(claim_titles::cid));
        progress(LOAD_STEP_DATA);
        lines = read_claim_lines(sheet);
    }
    const QStringList cids = distinct_cids(lines);
    QDateTime earliest = lines.front().date_obj, latest = earliest;
    for (const auto& line : lines) {
        earliest = std::min(earliest, line.date_obj);
        latest = std::max(latest, line.date_obj);
    }
    timings.reading_ms = clock.restart();

    progress(load_step_check(cids.size()));
    LoadResult result;
    if (engine && !save_journal.isEmpty())
        result.recovery_log = recover_journal(*engine, save_journal);
    LookupResult<PersonCache> persons = fetch_person_cache(engine.get(), cids, lookup_options);
    LookupResult<VisitDetailsCache> visits =
        fetch_visit_details_range(engine.get(), cids, earliest, latest, lookup_options);
    timings.lookups_ms = clock.restart();
    const QSet<QString> unchecked = unchecked_cids(cids, persons, visits);
    result.person_cache = std::move(persons.map);
    result.visit_details_cache = std::move(visits.map);
    result.person_failure = std::move(persons.failure);
    result.visit_failure = std::move(visits.failure);

    progress(LOAD_STEP_SHOW);
    result.rows.reserve(static_cast<qsizetype>(lines.size()));
    for (auto& line : lines) {
        ClaimRow row;
        row.cid = std::move(line.cid);
        row.name = std::move(line.name);
        row.date_obj = line.date_obj;
        row.date = line.date_obj.date().toString(QStringLiteral("yyyy-MM-dd"));
        row.act = std::move(line.act);
        const Classification c = classify_row(row, unchecked, result);
        row.status_code = c.status_code;
        row.selected = c.selected;
        result.rows.append(std::move(row));
    }
    return result;
}

LoadResult reclassify_rows(const QList<ClaimRow>& rows, const DbEngine* engine,
                           const LookupOptions& lookup_options) {
    QStringList cids;
    QSet<QString> seen;
    QDateTime earliest, latest;
    for (const ClaimRow& row : rows) {
        if (!seen.contains(row.cid)) {
            seen.insert(row.cid);
            cids << row.cid;
        }
        if (!earliest.isValid() || row.date_obj < earliest) earliest = row.date_obj;
        if (!latest.isValid() || row.date_obj > latest) latest = row.date_obj;
    }
    LookupResult<PersonCache> persons = fetch_person_cache(engine, cids, lookup_options);
    LookupResult<VisitDetailsCache> visits =
        fetch_visit_details_range(engine, cids, earliest, latest, lookup_options);
    const QSet<QString> unchecked = unchecked_cids(cids, persons, visits);
    LoadResult result;
    result.person_cache = std::move(persons.map);
    result.visit_details_cache = std::move(visits.map);
    result.person_failure = std::move(persons.failure);
    result.visit_failure = std::move(visits.failure);
    result.rows = rows;
    for (ClaimRow& row : result.rows) {
        if (row.saved) continue;
        const Classification c = classify_row(row, unchecked, result);
        const bool was_add = row.status_code == QLatin1String("add");
        row.selected = c.status_code == QLatin1String("add") && (!was_add || row.selected);
        row.status_code = c.status_code;
    }
    return result;
}

// Counts rows, not persons: a CID with three claim lines that could not be checked adds three.
qsizetype LoadResult::unchecked_rows() const {
    qsizetype n = 0;
    for (const ClaimRow& row : rows) n += row.status_code == QLatin1String("unchecked") ? 1 : 0;
    return n;
}

QString lookup_failure_text(const LoadResult& result) {
    if (result.lookups_complete()) return {};
    QStringList lines;
    if (result.person_failure) {
        lines << person_lookup_failed_text(result.person_failure->error);
    }
    if (result.visit_failure) {
        lines << visit_lookup_failed_text(result.visit_failure->error);
    }
    lines << QString() << unchecked_rows_text(result.unchecked_rows())
          << CHECK_CONNECTION_AND_RELOAD_TEXT;

    return lines.join(u'\n');
}

LoadResult load_claims(const QString& path, const QString& password, const QString& hospcode,
                       std::shared_ptr<const DbEngine> engine,
                       const std::function<void(const QString&)>& progress,
                       const LookupOptions& lookup_options, const QString& save_journal) {
    LoadTimings unused;
    return load_claims_timed(path, password, hospcode, std::move(engine), progress, unused,
                             lookup_options, save_journal);
}

}  // namespace meridan
