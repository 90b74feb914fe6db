#pragma once
// A small store with the indicators' edge cases for the outreach list (fiscal year 2569, the day
// 2025-10-01): birth on the fiscal-year boundary, an invalid birth date, null CIDs, a shared CID,
// a hepatitis diagnosis, a screening at an undiagnosed visit, and screenings before the span.

#include <QString>
#include <optional>
#include <vector>

#include "hdc/hdc_store.h"

namespace meridan::test {

inline StoreValue sv(const char* s) {
    return s ? StoreValue(QString::fromUtf8(s)) : StoreValue();
}

/// Writes person, specialpp, diagnosis_opd and (unless `without_home`) home into `store`.
inline void write_worklist_store(HdcStore& store, bool without_home = false) {
    struct P {
        const char *pid, *cid, *birth, *sex;
        const char* nation = "099";
        const char* discharge = "9";
        const char* hid = nullptr;
        const char* hospcode = "07001";
    };
    const std::vector<P> persons = {
        {"1", "c1", "19751015", "1", "099", "9", "h1"},  // 51 in the year, 49 at the FIT
        {"2", "c2", "19600101", "1", "099", "9", "h2"},
        {"3", "c3", "19701340", "1"},     // no date, a good year
        {"4", nullptr, "19650505", "1"},  // two null CIDs: one person
        {"5", nullptr, "19660606", "1"},
        {"6", "c6", "19800101", "2"},
        {"7", "c7", "19850101", "2"},
        {"8", "c8", "19700101", "1"},  // hepatitis B patient
        {"9", "c9", "19500101", "1"},
        {"10", "c10", "19761001", "1"},  // 50 in the year, 49 at its FIT on 1 October
        {"11", "c11", "19560930", "1"},  // 70 at its FIT on 30 September
        {"12", "c12", "19600101", "1", "048"},
        {"13", "c13", "19600101", "1", "099", "1"},
        {"14", "c1", "19751015", "1"},  // the CID of person 1 again
        {"15", "c15", "19950101", "2"},
    };
    std::vector<StoreRow> rows;
    for (const P& p : persons) {
        rows.push_back({sv(p.hospcode), sv(p.pid), sv(p.cid),
                        sv((std::string("HN") + p.pid).c_str()), sv("สม***"), sv("ใจ***"),
                        sv(p.sex), sv(p.birth), sv(p.hid), sv("1"), sv(p.discharge), sv(p.nation)});
    }
    replace_table(store, "person",
                  {"hospcode", "pid", "cid", "hn", "name", "lname", "sex", "birth", "hid",
                   "typearea", "discharge", "nation"},
                  rows);
    struct S {
        const char *pid, *seq, *code, *date;
    };
    const std::vector<S> screenings = {
        {"1", "1", "1B0060", "20251014"},  {"2", "1", "1B0060", "20251201"},
        {"2", "2", "1B0061", "20230101"},  {"3", "1", "1B0060", "20260101"},
        {"5", "1", "1b0061", "20251111"},  {"6", "1", "1B0046", "20220301"},
        {"7", "1", "1B0046", "20210901"},  {"8", "1", "1B0101", "20200101"},
        {"8", "1", "1B0060", "20200101"},  {"9", "99", "1B0101", "20240101"},
        {"9", "2", "1B0111", "20150101"},  {"10", "1", "1B0060", "20251001"},
        {"11", "1", "1B0060", "20260930"}, {"15", "1", "1B0046", "20250101"},
    };
    rows.clear();
    for (const S& s : screenings) rows.push_back({sv(s.pid), sv(s.seq), sv(s.code), sv(s.date)});
    replace_table(store, "specialpp", {"pid", "seq", "ppspecial", "date_serv"}, rows);
    rows.clear();
    for (const char* pid : {"1", "2", "3", "5", "6", "7", "10", "11", "15"}) {
        rows.push_back({sv(pid), sv("1"), sv("Z000")});
    }
    rows.push_back({sv("2"), sv("2"), sv("Z121")});
    rows.push_back({sv("8"), sv("1"), sv("B181")});
    rows.push_back({sv("9"), sv("2"), sv("Z000")});
    replace_table(store, "diagnosis_opd", {"pid", "seq", "diagcode"}, rows);
    if (!without_home) {
        replace_table(store, "home", {"hospcode", "hid", "village"},
                      {{sv("07001"), sv("h1"), sv("3")}, {sv("07001"), sv("h2"), sv("5")}});
    }
}

}  // namespace meridan::test
