#pragma once
// A small store in which every rule of the indicators leaves some screening out, for fiscal year
// 2569 (1 October 2025 to 30 September 2026), with screenings that keep their own hospcode; and,
// on request, a second unit whose pids collide with the first's.

#include <sqlite3.h>

#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

#include "hdc/hdc_store.h"

namespace meridan::test {

inline StoreValue nv(const char* s) {
    return s ? StoreValue(QString::fromUtf8(s)) : StoreValue();
}

/// Writes person, specialpp and diagnosis_opd of unit 07001 and, with `second_unit`, of 07002.
inline void write_not_counted_store(HdcStore& store, bool second_unit = false) {
    struct P {
        const char *hospcode, *pid, *cid, *birth, *sex, *nation;
    };
    std::vector<P> persons = {
        {"07001", "1", "c1", "19600101", "2", "099"},     // 65: FIT counts, HPV too old
        {"07001", "2", "c2", "19751015", "1", "099"},     // 49 at the FIT of 14 October 2025
        {"07001", "3", "c3", "19701340", "1", "099"},     // no birth date
        {"07001", "4", "c4", "19600101", "1", "048"},     // not Thai
        {"07001", "5", "c5", "19800101", "1", "099"},     // a man's HPV
        {"07001", "6", "c6", "19800101", "2", "99"},      // two HPVs: counted, then again
        {"07001", "7", nullptr, "19600101", "1", "099"},  // null CIDs: one person to the count
        {"07001", "8", nullptr, "19610101", "1", "099"},
        {"07001", "9", " ", "19620101", "1", "099"},     // a blank CID
        {"07001", "10", "c10", "19600101", "1", "048"},  // one pid, two rows: one Thai
        {"07001", "10", "c10", "19600101", "1", "099"},
        {"07001", "11", "c11", "19600101", "1", "048"},  // one pid, two rows: neither Thai
        {"07001", "11", "c11b", "19600101", "1", "048"},
        {"07001", "12", "c12", "19850101", "2", "099"},  // HPV at an undiagnosed visit
        {"07001", "14", "c14", "19600101", "1", "099"},  // a FIT keyed in lower case
        {"07001", "15", "c15", "19700101", "1", "099"},  // screenings outside the year
        {"07001", "16", "c1", "19600101", "2", "099"},   // person 1's CID again
    };
    if (second_unit) {
        persons.push_back({"07002", "1", "d1", "19580101", "1", "099"});  // pid 1 of 07002
        persons.push_back({"07002", "50", "d50", "19900101", "1", "048"});
        persons.push_back({"07002", "51", "d51", "19600101", "1", "099"});
    }
    std::vector<StoreRow> rows;
    for (const P& p : persons) {
        rows.push_back({nv(p.hospcode), nv(p.pid), nv(p.cid), nv(p.birth), nv("1"), nv(p.sex),
                        nv("9"), nv(p.nation), nv((std::string("HN") + p.pid).c_str()), nv("004"),
                        nv("สม***"), nv("ใจ***")});
    }
    replace_table(store, "person",
                  {"hospcode", "pid", "cid", "birth", "typearea", "sex", "discharge", "nation",
                   "hn", "prename", "name", "lname"},
                  rows);
    struct S {
        const char *hospcode, *pid, *seq, *code, *date;
        bool diagnosed;
    };
    std::vector<S> screenings = {
        {"07001", "1", "1", "1B0060", "20251101", true},
        {"07001", "1", "2", "1B0046", "20251101", true},  // 65 for HPV
        {"07001", "2", "1", "1B0060", "20251014", true},  // 49
        {"07001", "3", "1", "1B0061", "20251201", true},  // no birth date
        {"07001", "4", "1", "1B0060", "20251201", true},  // not Thai
        {"07001", "4", "2", "1B0111", "20260105", true},  // not Thai, hepatitis C
        {"07001", "5", "1", "1B0046", "20260301", true},  // a man
        {"07001", "6", "1", "1B0046", "20251002", true},
        {"07001", "6", "2", "1B0046", "20260402", true},  // again
        {"07001", "7", "1", "1B0060", "20251010", true},
        {"07001", "8", "1", "1B0060", "20251011", true},  // the null CID again
        {"07001", "9", "1", "1B0060", "20251012", true},
        {"07001", "10", "1", "1B0060", "20251013", true},    // through the Thai row
        {"07001", "11", "1", "1B0060", "20251014", true},    // neither row Thai
        {"07001", "12", "1", "1B0046", "20251015", false},   // no diagnosis
        {"07001", "14", "1", "1b0061", "20260930", true},    // lower case, the year's last day
        {"07001", "15", "1", "1B0060", "20250930", true},    // the year before
        {"07001", "15", "2", "1B0060", "2025-10-05", true},  // no date as the indicators read it
        {"07001", "15", "3", "1B0101", "20251001", true},    // the year's first day
        {"07001", "16", "1", "1B0060", "20251105", true},    // person 1's CID: again
        {"07001", "99", "1", "1B0101", "20251201", true},    // no person
        {"07001", "98", "1", "1B0100", "20251202", false},   // no person, no diagnosis
        {"07001", "1", "3", "1B0101", "20251103", true},
    };
    if (second_unit) {
        screenings.push_back({"07002", "1", "900", "1B0060", "20251120", true});  // counts
        screenings.push_back({"07002", "50", "1", "1B0101", "20251120", true});   // not Thai
        screenings.push_back({"07002", "51", "1", "1B0060", "20251121", false});  // undiagnosed
        screenings.push_back({"07002", "77", "1", "1B0111", "20251122", true});   // no person
    }
    rows.clear();
    for (const S& s : screenings)
        rows.push_back({nv(s.hospcode), nv(s.pid), nv(s.seq), nv(s.code), nv(s.date)});
    replace_table(store, "specialpp", {"hospcode", "pid", "seq", "ppspecial", "date_serv"}, rows);
    rows.clear();
    for (const S& s : screenings) {
        if (s.diagnosed) rows.push_back({nv(s.hospcode), nv(s.pid), nv(s.seq), nv("Z000")});
    }
    replace_table(store, "diagnosis_opd", {"hospcode", "pid", "seq", "diagcode"}, rows);
}

/// Screening rows of `codes` (quoted, comma-separated SQL texts) dated in fiscal year `y`, as
/// plain SQL over the store counts them; of unit `hospcode` only when it is given.
inline long long screening_rows_sql(HdcStore& store, const std::string& codes, int y,
                                    const char* hospcode = nullptr) {
    const std::string d = "trim(date_serv)";
    const std::string iso = "substr(" + d + ", 1, 4) || '-' || substr(" + d +
                            ", 5, 2) || '-' || substr(" + d + ", 7, 2)";
    std::string sql = "SELECT count(*) FROM specialpp WHERE upper(trim(ppspecial)) IN (" + codes +
                      ") AND " + d + " GLOB '[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]' AND date(" +
                      iso + ") IS " + iso + " AND CAST(" + d + " AS INTEGER) BETWEEN " +
                      std::to_string((y - 1) * 10000 + 1001) + " AND " +
                      std::to_string(y * 10000 + 930);
    if (hospcode) sql += std::string(" AND trim(hospcode) = '") + hospcode + "'";
    StoreStatement st(store.handle(), sql);
    if (!st.step()) throw std::runtime_error("no count");
    return st.column_int(0);
}

/// Of those, the rows whose visit (pid, seq) has no diagnosis row.
inline long long undiagnosed_rows_sql(HdcStore& store, const std::string& codes, int y) {
    const std::string d = "trim(date_serv)";
    const std::string sql =
        "SELECT count(*) FROM specialpp s WHERE upper(trim(ppspecial)) IN (" + codes + ") AND " +
        d + " GLOB '[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]' AND CAST(" + d +
        " AS INTEGER) BETWEEN " + std::to_string((y - 1) * 10000 + 1001) + " AND " +
        std::to_string(y * 10000 + 930) +
        " AND NOT EXISTS (SELECT 1 FROM diagnosis_opd x WHERE trim(x.pid) IS trim(s.pid) AND "
        "trim(x.seq) IS trim(s.seq))";
    StoreStatement st(store.handle(), sql);
    if (!st.step()) throw std::runtime_error("no count");
    return st.column_int(0);
}

/// The indicators' codes as SQL texts, in report order.
inline const std::vector<std::string>& indicator_codes_sql() {
    static const std::vector<std::string> codes = {"'1B0060', '1B0061'", "'1B0046'",
                                                   "'1B0101', '1B0100'", "'1B0111', '1B0110'"};
    return codes;
}

}  // namespace meridan::test
