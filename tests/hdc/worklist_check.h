#pragma once
// An account of the outreach list kept apart from the program's code: plain SQL over the store
// that counts, per indicator, the target persons of fiscal year Y0 who have a counted screening in
// the list's span. Target minus that count must be the list's length.

#include <sqlite3.h>

#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

#include "hdc/hdc_store.h"

namespace meridan::test {

/// Number of distinct CIDs (nulls together as one) among the target rows of indicator `i`
/// (0 colon, 1 cervical, 2 hepatitis B, 3 hepatitis C) for fiscal year `y0` that have a counted
/// screening from fiscal year `from_year` on (nothing: any day) up to the end of `y0`. The store
/// must have `person`, `specialpp` and `diagnosis_opd`.
inline long long screened_targets_sql(HdcStore& store, int i, int y0,
                                      std::optional<int> from_year) {
    const std::string persons = R"(
        p0 AS (SELECT trim(pid) AS pid, trim(cid) AS cid, trim(sex) AS sex, trim(nation) AS nat,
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
    std::string period = "1";
    if (from_year) {
        period = "s.d BETWEEN " + std::to_string((*from_year - 1) * 10000 + 1001) + " AND " +
                 std::to_string(y0 * 10000 + 930);
    }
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
