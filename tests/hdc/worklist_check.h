#pragma once
// An account of the outreach list kept apart from the program's code: plain SQL over the store
// that counts, per indicator, the target persons of fiscal year Y0 who have a counted screening in
// the list's span. Target minus that count must be the list's length.

#include <sqlite3.h>

#include <QString>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "hdc/hdc_store.h"

namespace meridan::test {

/// Number of distinct CIDs (nulls together as one) among the target rows of indicator `i`
/// (0 colon, 1 cervical, 2 hepatitis B, 3 hepatitis C) for fiscal year `y0` that have a counted
/// screening from fiscal year `from_year` on (nothing: any day) up to the end of `y0`. The store
/// must have `person`, `specialpp` and `diagnosis_opd`.
/// The CTEs of the person rows (`p`, cleaned as the indicators clean them, with `unit` and the
/// list's `ident`: the CID, or (hospcode, pid) where the CID is null or blank), the diagnoses
/// (`dx`) and the screenings at diagnosed visits (`s`).
inline std::string person_ctes() {
    return R"(
        p0 AS (SELECT trim(pid) AS pid, trim(cid) AS cid, trim(sex) AS sex, trim(nation) AS nat,
                      trim(hospcode) AS unit,
                      CASE WHEN trim(cid) IS NULL OR trim(cid) = ''
                           THEN 'p' || coalesce(trim(hospcode), '') || char(31) || coalesce(trim(pid), '')
                           ELSE 'c' || trim(cid) END AS ident,
                      trim(typearea) AS ta,
                      CASE WHEN discharge IS NULL OR trim(discharge) IN ('', 'nan', 'None', 'NULL')
                           THEN '9' ELSE trim(discharge) END AS dis,
                      CASE WHEN birth IS NULL THEN '19000101'
                           ELSE substr(trim(birth) || '00000000', 1, 8) END AS b
               FROM person),
        p1 AS (SELECT *,
                 CASE WHEN substr(b, 1, 4) GLOB '[0-9][0-9][0-9][0-9]' THEN CAST(substr(b, 1, 4) AS INTEGER) ELSE 1900 END AS byear,
                 CASE WHEN substr(b, 5, 2) GLOB '[0-9][0-9]' AND CAST(substr(b, 5, 2) AS INTEGER) > 0 THEN CAST(substr(b, 5, 2) AS INTEGER) ELSE 1 END AS bmon,
                 CASE WHEN substr(b, 7, 2) GLOB '[0-9][0-9]' AND CAST(substr(b, 7, 2) AS INTEGER) > 0 THEN CAST(substr(b, 7, 2) AS INTEGER) ELSE 1 END AS bday
               FROM p0),
        p AS (SELECT *, nat IN ('099', '99') AS thai,
                 date(printf('%04d-%02d-%02d', byear, bmon, bday)) IS printf('%04d-%02d-%02d', byear, bmon, bday) AS valid,
                 dis = '9' AND ta IN ('1', '3') AND nat IN ('099', '99') AS base
              FROM p1),
        dx AS (SELECT trim(pid) AS pid, trim(seq) AS seq, upper(trim(diagcode)) AS code FROM diagnosis_opd),
        s AS (SELECT trim(pid) AS pid, trim(seq) AS seq, upper(trim(ppspecial)) AS code,
                     CAST(trim(date_serv) AS INTEGER) AS d
              FROM specialpp
              WHERE trim(date_serv) GLOB '[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]'
                AND date(substr(trim(date_serv), 1, 4) || '-' || substr(trim(date_serv), 5, 2) || '-' || substr(trim(date_serv), 7, 2))
                    IS substr(trim(date_serv), 1, 4) || '-' || substr(trim(date_serv), 5, 2) || '-' || substr(trim(date_serv), 7, 2)
                AND EXISTS (SELECT 1 FROM dx WHERE dx.pid IS trim(specialpp.pid) AND dx.seq IS trim(specialpp.seq))))";
}

/// Indicator `i`'s target condition on `t` for fiscal year `y0`, its codes, and the filter of a
/// joined screening `s` with person row `q`.
struct IndicatorSql {
    std::string target, codes, filter;
};

inline IndicatorSql indicator_sql(int i, int y0) {
    const std::string y = std::to_string(y0);
    std::string target, codes, filter;
    switch (i) {
        case 0:
            target = "t.base AND " + y + " - t.byear BETWEEN 50 AND 70";
            codes = "'1B0060', '1B0061'";
            filter =
                "q.thai AND q.valid AND (s.d / 10000 - q.byear - ((s.d % 10000) < (q.bmon * 100 + "
                "q.bday))) BETWEEN 50 AND 70";
            break;
        case 1:
            target = "t.base AND t.sex = '2' AND " + y + " - t.byear BETWEEN 30 AND 60";
            codes = "'1B0046'";
            filter =
                "q.thai AND q.valid AND q.sex = '2' AND (s.d / 10000 - q.byear - ((s.d % 10000) < "
                "(q.bmon * 100 + q.bday))) BETWEEN 30 AND 60";
            break;
        case 2:
            target =
                "t.base AND t.byear <= 1992 AND NOT EXISTS (SELECT 1 FROM dx WHERE dx.pid IS t.pid "
                "AND (dx.code LIKE 'B180%' OR dx.code LIKE 'B181%' OR dx.code LIKE 'B16%'))";
            codes = "'1B0101', '1B0100'";
            filter = "q.thai";
            break;
        default:
            target =
                "t.base AND t.byear <= 1992 AND NOT EXISTS (SELECT 1 FROM dx WHERE dx.pid IS t.pid "
                "AND (dx.code LIKE 'B182%' OR dx.code LIKE 'B171%'))";
            codes = "'1B0111', '1B0110'";
            filter = "q.thai";
            break;
    }
    return {target, codes, filter};
}

/// The span's condition on `s.d`.
inline std::string period_sql(int y0, std::optional<int> from_year) {
    if (!from_year) return "1";
    return "s.d BETWEEN " + std::to_string((*from_year - 1) * 10000 + 1001) + " AND " +
           std::to_string(y0 * 10000 + 930);
}

inline long long screened_targets_sql(HdcStore& store, int i, int y0,
                                      std::optional<int> from_year) {
    const std::string persons = person_ctes();
    const auto [target, codes, filter] = indicator_sql(i, y0);
    const std::string period = period_sql(y0, from_year);
    const std::string sql =
        "WITH " + persons +
        " SELECT COUNT(DISTINCT coalesce('v' || t.cid, 'null')) FROM p t WHERE " + target +
        " AND EXISTS (SELECT 1 FROM s JOIN p q ON q.pid IS s.pid WHERE q.cid IS t.cid AND s.code "
        "IN (" +
        codes + ") AND " + period + " AND " + filter + ")";
    StoreStatement st(store.handle(), sql);
    if (!st.step()) throw std::runtime_error("no count");
    return st.column_int(0);
}

}  // namespace meridan::test

namespace meridan::test {

/// The outreach list's numbers of one page, counted apart from the program.
struct ListNumbers {
    long long target = 0, screened_in_target = 0, screened_outside_target = 0, other_unit_rows = 0;
    bool operator==(const ListNumbers&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ListNumbers& n) {
    return os << "{target " << n.target << ", in " << n.screened_in_target << ", outside "
              << n.screened_outside_target << ", other units' rows " << n.other_unit_rows << "}";
}

/// The page of indicator `i` for unit `unit` and fiscal year `y0` as plain SQL counts it, with
/// the list's persons (`ident`): only the unit's target rows, a null or blank CID a person of its
/// own by (hospcode, pid), each judged by the screenings joined with rows of the same person.
inline ListNumbers list_numbers_sql(HdcStore& store, int i, int y0, std::optional<int> from_year,
                                    const std::string& unit) {
    const auto [target, codes, filter] = indicator_sql(i, y0);
    const std::string screened_ident =
        "(SELECT DISTINCT q.ident AS ident FROM s JOIN p q ON q.pid IS s.pid WHERE s.code IN (" +
        codes + ") AND " + period_sql(y0, from_year) + " AND " + filter + ")";
    const std::string u = "'" + unit + "'";
    const std::string sql =
        "WITH " + person_ctes() + ", tg AS (SELECT * FROM p t WHERE " + target + "), screened AS " +
        screened_ident + " SELECT (SELECT COUNT(DISTINCT ident) FROM tg WHERE unit IS " + u +
        "), (SELECT COUNT(DISTINCT ident) FROM tg WHERE unit IS " + u +
        " AND ident IN (SELECT ident FROM screened)), (SELECT COUNT(DISTINCT ident) FROM p WHERE "
        "unit IS " +
        u +
        " AND ident IN (SELECT ident FROM screened) AND ident NOT IN (SELECT ident FROM tg "
        "WHERE unit IS " +
        u + ")), (SELECT COUNT(*) FROM tg WHERE unit IS NOT " + u + ")";
    StoreStatement st(store.handle(), sql);
    if (!st.step()) throw std::runtime_error("no count");
    return {st.column_int(0), st.column_int(1), st.column_int(2), st.column_int(3)};
}

}  // namespace meridan::test
