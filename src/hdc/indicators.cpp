#include "hdc/indicators.h"

#include <sqlite3.h>

#include <QDateTime>
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/json_text.h"
#include "common/user_error.h"
#include "hdc/hdc_text_reader.h"
#include "hdc/hdc_texts.h"

namespace meridan {
namespace {

// A cell as one comparable text: "" for null, "v" + text otherwise, so null equals only null.
using Key = std::string;

void encode(const StoreStatement& st, int col, Key& out) {
    out.clear();
    if (st.column_is_null(col)) return;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), col));
    const std::string_view raw(p, std::size_t(sqlite3_column_bytes(st.handle(), col)));
    out.push_back('v');
    out.append(trim_blanks(raw));
}

bool is_null(const Key& k) {
    return k.empty();
}
bool equals(const Key& k, std::string_view text) {
    return !k.empty() && std::string_view(k).substr(1) == text;
}

void upper(Key& k) {
    bool ascii = true;
    for (char& c : k) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    if (!ascii && !k.empty())
        k = "v" + QString::fromUtf8(k.data() + 1, qsizetype(k.size() - 1)).toUpper().toStdString();
}

bool is_thai(const Key& nation) {
    return equals(nation, "099") || equals(nation, "99");
}

/// Numbers the distinct texts (encoded cells) it is given, from 0, in one open-addressed table:
/// the per-row lookups of pids stay within a few cache lines, where a node-based map scatters.
class TextIds {
  public:
    /// The id of `text`, numbering it when new.
    int id(std::string_view text) {
        const std::uint64_t h = hash(text);
        if ((size() + 1) * 2 > slots_.size()) grow();
        for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
            int& slot = slots_[at];
            if (slot < 0) {
                slot = int(size());
                hashes_.push_back(h);
                starts_.push_back(texts_.size());
                texts_.append(text);
                return slot;
            }
            if (hashes_[std::size_t(slot)] == h && text_of(slot) == text) return slot;
        }
    }
    /// The id of `text`, or -1 when it was never numbered.
    int find(std::string_view text) const {
        if (slots_.empty()) return -1;
        const std::uint64_t h = hash(text);
        for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
            const int slot = slots_[at];
            if (slot < 0) return -1;
            if (hashes_[std::size_t(slot)] == h && text_of(slot) == text) return slot;
        }
    }
    std::size_t size() const { return hashes_.size(); }
    std::string_view text(int id) const { return text_of(id); }

  private:
    static std::uint64_t hash(std::string_view text) {
        std::uint64_t h = 1469598103934665603ULL;
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
        return h ^ (h >> 31);
    }
    std::string_view text_of(int id) const {
        const std::size_t from = starts_[std::size_t(id)];
        const std::size_t to =
            std::size_t(id) + 1 < starts_.size() ? starts_[std::size_t(id) + 1] : texts_.size();
        return std::string_view(texts_).substr(from, to - from);
    }
    void grow() {
        const std::size_t cap = std::max<std::size_t>(64, slots_.size() * 2);
        slots_.assign(cap, -1);
        mask_ = cap - 1;
        for (std::size_t id = 0; id < hashes_.size(); ++id) {
            std::size_t at = hashes_[id] & mask_;
            while (slots_[at] >= 0) at = (at + 1) & mask_;
            slots_[at] = int(id);
        }
    }

    std::vector<int> slots_;
    std::size_t mask_ = 0;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::size_t> starts_;
    std::string texts_;
};

struct Person {
    int pid = 0;             // index among the distinct pids
    int next_of_pid = -1;    // the next person row of the same pid, -1 after the last
    int cid = 0;             // index among the distinct CIDs
    bool cid_known = false;  // neither null nor blank
    bool sex2 = false;
    bool thai = false;
    bool base = false;
    int birth_year = 1900;
    bool has_birth_dt = false;
    int birth_month = 1;
    int birth_day = 1;
};

/// A screening row that can count: an indicator's code, a date and a person. Its visit is the pid
/// and the `seq` text, kept in one shared buffer.
/// Indicators by their index in INDICATORS, one bit each.
using IndicatorSet = std::uint32_t;
static_assert(INDICATOR_COUNT <= 32, "IndicatorSet holds one bit per indicator");

struct Screening {
    int pid = 0;  // index among the distinct pids of the person rows
    std::uint32_t seq_at = 0, seq_size = 0;
    int next_of_visit = -1;  // the next screening of the same visit, -1 after the last
    bool diagnosed = false;
    IndicatorSet indicators = 0;  // those whose codes it carries
    int date = 0;                 // yyyymmdd
    int year = 0, month = 0, day = 0;
    int row = 0;            // its place among the stored rows
    int unit = -1;          // its hospcode among ScreeningVisits::units, when read
    std::uint8_t code = 0;  // its code's place in screening_codes()
};

/// Every indicator's screening codes, in INDICATORS' order.
const std::vector<std::string_view>& screening_codes() {
    static const std::vector<std::string_view> codes = [] {
        std::vector<std::string_view> out;
        for (const IndicatorDef& def : INDICATORS) {
            for (std::string_view c : code_list(def.screening_codes)) {
                if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
            }
        }
        return out;
    }();
    return codes;
}

/// The indicators whose screening codes include `code`, and the code's place among all of them.
IndicatorSet indicators_of_code(const Key& code, std::uint8_t* at) {
    static const auto codes = [] {
        std::array<std::vector<std::string_view>, INDICATOR_COUNT> out;
        for (std::size_t i = 0; i < INDICATOR_COUNT; ++i)
            out[i] = code_list(INDICATORS[i].screening_codes);
        return out;
    }();
    IndicatorSet set = 0;
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        for (auto c : codes[i]) {
            if (equals(code, c)) set |= IndicatorSet(1) << i;
        }
    }
    if (set) {
        const auto& all = screening_codes();
        *at = std::uint8_t(std::find_if(all.begin(), all.end(),
                                        [&](std::string_view c) { return equals(code, c); }) -
                           all.begin());
    }
    return set;
}

/// Number of ASCII digits `s` reads as, or -1.
int ascii_number(const QString& s) {
    if (s.isEmpty()) return -1;
    int n = 0;
    for (QChar c : s) {
        if (c < u'0' || c > u'9') return -1;
        n = n * 10 + (c.unicode() - '0');
    }
    return n;
}

void read_birth(const Key& birth, Person& p) {
    if (is_null(birth)) {
        p.birth_year = 1900, p.birth_month = 1, p.birth_day = 1, p.has_birth_dt = true;
        return;
    }
    QList<uint> cps = QString::fromUtf8(birth.data() + 1, qsizetype(birth.size() - 1)).toUcs4();
    while (cps.size() < 8) cps.push_back('0');
    auto part = [&](int from, int len) {
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData() + from), len);
    };
    const int y = ascii_number(part(0, 4));
    const int m = ascii_number(part(4, 2));
    const int d = ascii_number(part(6, 2));
    p.birth_year = y < 0 ? 1900 : y;
    p.birth_month = m <= 0 ? 1 : m;
    p.birth_day = d <= 0 ? 1 : d;
    p.has_birth_dt = p.birth_year >= 1 && QDate::isValid(p.birth_year, p.birth_month, p.birth_day);
}

bool read_date(const Key& text, Screening& s) {
    if (text.size() != 9) return false;
    int v = 0;
    for (std::size_t i = 1; i < 9; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    s.year = v / 10000, s.month = v / 100 % 100, s.day = v % 100;
    if (s.year < 1 || !QDate::isValid(s.year, s.month, s.day)) return false;
    s.date = v;
    return true;
}

[[noreturn]] void missing(const QString& what) {
    throw UserError(store_error_text(what));
}

/// SELECT of `columns` from `table` in stored order, after checking that each column exists:
/// SQLite would read a double-quoted unknown name as a text literal and succeed silently. A
/// column of `optional` that the table lacks reads as null.
std::string checked_select(HdcStore& store, const std::string& table,
                           const std::vector<std::string>& columns, bool required,
                           const std::vector<std::string>& optional = {}) {
    const auto have = store.columns_of(table);
    if (have.empty()) {
        if (!required) return {};
        missing(QStringLiteral("no such table: %1").arg(QString::fromStdString(table)));
    }
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const bool found = std::any_of(have.begin(), have.end(), [&](const std::string& h) {
            return sqlite3_stricmp(h.c_str(), columns[i].c_str()) == 0;
        });
        if (!found) {
            if (!required) return {};
            missing(QStringLiteral("no such column: %1 (table %2)")
                        .arg(QString::fromStdString(columns[i]), QString::fromStdString(table)));
        }
        if (i) sql += ", ";
        sql += quote_identifier(columns[i]);
    }
    for (const std::string& c : optional) {
        const bool found = std::any_of(have.begin(), have.end(), [&](const std::string& h) {
            return sqlite3_stricmp(h.c_str(), c.c_str()) == 0;
        });
        sql += found ? ", " + quote_identifier(c) : std::string(", NULL");
    }
    return sql + " FROM " + quote_identifier(table) + " ORDER BY " + rowid_alias(have);
}

/// The person rows, each CID replaced by its index among the distinct CIDs.
struct PersonTable {
    std::vector<Person> persons;
    TextIds pid_ids;                // a pid's index, for the other tables to find it by
    std::vector<int> first_of_pid;  // the first person row of each pid
    std::size_t cid_count = 0;
    std::optional<QString> hospcode;  // the first row's; `current_hospcode` when there is none
};

PersonTable read_persons(HdcStore& store, const std::string& sql, const QString& current_hospcode) {
    PersonTable table;
    TextIds cid_ids;
    StoreStatement st(store.handle(), sql);
    Key pid, cid, birth, typearea, sex, discharge, nation;
    bool first = true;
    while (st.step()) {
        if (first) {
            table.hospcode = st.column_value(7);
            first = false;
        }
        Person p;
        encode(st, 0, pid);
        p.pid = table.pid_ids.id(pid);
        encode(st, 1, cid);
        p.cid = cid_ids.id(cid);
        p.cid_known = !is_null(cid) && !equals(cid, "");
        encode(st, 2, birth);
        encode(st, 3, typearea);
        encode(st, 4, sex);
        encode(st, 5, discharge);
        encode(st, 6, nation);
        if (is_null(discharge) || equals(discharge, "") || equals(discharge, "nan") ||
            equals(discharge, "None") || equals(discharge, "NULL")) {
            discharge = "v9";
        }
        read_birth(birth, p);
        p.sex2 = equals(sex, "2");
        p.thai = is_thai(nation);
        p.base =
            equals(discharge, "9") && (equals(typearea, "1") || equals(typearea, "3")) && p.thai;
        table.persons.push_back(p);
    }
    if (first) table.hospcode = current_hospcode;
    table.cid_count = cid_ids.size();
    // Linked from the last row back, so that each pid's rows come in stored order.
    table.first_of_pid.assign(table.pid_ids.size(), -1);
    for (int i = int(table.persons.size()) - 1; i >= 0; --i) {
        Person& p = table.persons[std::size_t(i)];
        p.next_of_pid = table.first_of_pid[std::size_t(p.pid)];
        table.first_of_pid[std::size_t(p.pid)] = i;
    }
    return table;
}

std::uint64_t visit_hash(int pid, std::string_view seq) {
    std::uint64_t h =
        1469598103934665603ULL ^ (std::uint64_t(std::uint32_t(pid)) * 0x9E3779B97F4A7C15ULL);
    for (unsigned char c : seq) h = (h ^ c) * 1099511628211ULL;
    return h ^ (h >> 29);
}

/// The screenings that can ever count, and their visits found by (pid, seq) in one open-addressed
/// table: a diagnosis row costs a hash and, mostly, one probe, however many screenings there are.
class ScreeningVisits {
  public:
    /// The screenings that can count: at a diagnosed visit, with a person row of their pid.
    std::vector<Screening> screenings;
    /// Kept only where the decisions are wanted: those at an undiagnosed visit or of a pid that
    /// no person row has (numbered after the persons' pids, from `stray_base`).
    std::vector<Screening> left_out;
    TextIds strays;
    int stray_base = 0;
    TextIds units;
    bool keeps_left_out = false;

    std::string_view seq_of(const Screening& s) const {
        return std::string_view(seqs_).substr(s.seq_at, s.seq_size);
    }

    void add(Screening s, std::string_view seq) {
        s.seq_at = std::uint32_t(seqs_.size());
        s.seq_size = std::uint32_t(seq.size());
        seqs_.append(seq);
        screenings.push_back(s);
    }

    /// Links the screenings of each visit and fills the table; call once, after the last add.
    void index() {
        std::size_t cap = 16;
        while (cap < screenings.size() * 2) cap *= 2;
        slots_.assign(cap, -1);
        mask_ = cap - 1;
        for (int i = int(screenings.size()) - 1; i >= 0; --i) {
            Screening& s = screenings[std::size_t(i)];
            const std::string_view seq = seq_of(s);
            std::size_t at = visit_hash(s.pid, seq) & mask_;
            for (;; at = (at + 1) & mask_) {
                int& head = slots_[at];
                if (head < 0) {
                    head = i;
                    break;
                }
                Screening& h = screenings[std::size_t(head)];
                if (h.pid == s.pid && seq_of(h) == seq) {
                    s.next_of_visit = head;
                    head = i;
                    break;
                }
            }
        }
    }

    /// Marks every screening of the visit (pid, seq) as diagnosed.
    void diagnose(int pid, std::string_view seq) {
        for (std::size_t at = visit_hash(pid, seq) & mask_;; at = (at + 1) & mask_) {
            const int head = slots_[at];
            if (head < 0) return;
            Screening& h = screenings[std::size_t(head)];
            if (h.pid != pid || seq_of(h) != seq) continue;
            if (h.diagnosed) return;
            for (int i = head; i >= 0; i = screenings[std::size_t(i)].next_of_visit) {
                screenings[std::size_t(i)].diagnosed = true;
            }
            return;
        }
    }

  private:
    std::string seqs_;
    std::vector<int> slots_;
    std::size_t mask_ = 0;
};

/// Only screenings with one of the codes, a date and a person can ever count. With
/// `keep_strays`, those of a pid that no person row has are kept too, to be told apart, and the
/// fifth column is the row's hospcode.
ScreeningVisits read_screenings(HdcStore& store, const std::string& sql, const PersonTable& people,
                                bool keep_strays) {
    ScreeningVisits visits;
    visits.stray_base = int(people.pid_ids.size());
    StoreStatement st(store.handle(), sql);
    Key pid, seq, code, date, unit;
    Screening s;
    int row = -1;
    while (st.step()) {
        ++row;
        encode(st, 2, code);
        upper(code);
        s.indicators = indicators_of_code(code, &s.code);
        if (!s.indicators) continue;
        encode(st, 3, date);
        if (!read_date(date, s)) continue;
        encode(st, 0, pid);
        s.pid = people.pid_ids.find(pid);
        if (s.pid < 0) {
            if (!keep_strays) continue;
            s.pid = visits.stray_base + visits.strays.id(pid);
        }
        if (keep_strays) {
            encode(st, 4, unit);
            s.unit = visits.units.id(unit);
        }
        s.row = row;
        encode(st, 1, seq);
        visits.add(s, seq);
    }
    visits.index();
    return visits;
}

/// Per indicator, the pids (by index) with one of its patient diagnoses: they are out of its
/// target.
struct Patients {
    std::array<std::vector<char>, INDICATOR_COUNT> of;
};

/// One pass over the diagnoses (when `sql` is not empty): drops the screenings whose visit has no
/// diagnosis and finds the patients. A diagnosis of a pid that no person row has can neither make
/// a screening count nor take anyone out of a target, so it is passed over.
Patients settle_diagnoses(HdcStore& store, const std::string& sql, const PersonTable& people,
                          ScreeningVisits& visits) {
    Patients patients;
    std::array<std::vector<std::string_view>, INDICATOR_COUNT> beginnings;
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        beginnings[i] = code_list(INDICATORS[i].target.patient_diagnoses);
        if (!beginnings[i].empty()) patients.of[i].assign(people.pid_ids.size(), 0);
    }
    if (!sql.empty()) {
        StoreStatement st(store.handle(), sql);
        Key pid, seq, code;
        const bool strays = visits.strays.size() > 0;
        while (st.step()) {
            encode(st, 0, pid);
            const int id = people.pid_ids.find(pid);
            if (id < 0) {
                if (!strays) continue;
                const int stray = visits.strays.find(pid);
                if (stray < 0) continue;
                encode(st, 1, seq);
                visits.diagnose(visits.stray_base + stray, seq);
                continue;
            }
            encode(st, 1, seq);
            visits.diagnose(id, seq);
            encode(st, 2, code);
            upper(code);
            if (is_null(code)) continue;
            const std::string_view c = std::string_view(code).substr(1);
            for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
                for (std::string_view b : beginnings[i]) {
                    if (c.starts_with(b)) patients.of[i][std::size_t(id)] = 1;
                }
            }
        }
    }
    std::size_t kept = 0;
    for (const Screening& s : visits.screenings) {
        if (s.diagnosed && s.pid < visits.stray_base) {
            visits.screenings[kept++] = s;
        } else if (visits.keeps_left_out) {
            visits.left_out.push_back(s);
        }
    }
    visits.screenings.resize(kept);
    return patients;
}

/// One count of distinct CIDs.
struct Distinct {
    std::vector<int>& stamp;
    int id;
    long long n = 0;
    void add(int cid) {
        if (stamp[std::size_t(cid)] != id) {
            stamp[std::size_t(cid)] = id;
            ++n;
        }
    }
};

/// Distinct CIDs counted with stamps: one pass per count, no hashing.
class DistinctCounts {
  public:
    explicit DistinctCounts(std::size_t cid_count) : stamp_(cid_count, 0) {}

    /// A new count; the one before must not be added to any more.
    Distinct distinct() { return Distinct{stamp_, ++next_stamp_}; }

  private:
    std::vector<int> stamp_;
    int next_stamp_ = 0;
};

/// Whether person row `p` is in the target of indicator `i` for fiscal year `y`.
bool in_target(std::size_t i, const Person& p, int y, const Patients& patients) {
    if (!p.base) return false;
    const TargetRule& rule = INDICATORS[i].target;
    if (rule.age_in_year && !rule.age_in_year->holds(y - p.birth_year)) return false;
    if (rule.women_only && !p.sex2) return false;
    if (rule.born_by && p.birth_year > *rule.born_by) return false;
    const std::vector<char>& patient = patients.of[i];
    return patient.empty() || !patient[std::size_t(p.pid)];
}

/// The rules of indicator `i` (one of those whose codes screening `s` carries) that person row
/// `p` of the screening's pid fails; none when the screening counts for that row, its visit being
/// diagnosed.
ScreeningFaults person_faults(std::size_t i, const Screening& s, const Person& p) {
    ScreeningFaults faults = 0;
    if (!p.thai) faults |= FAULT_NOT_THAI;
    const CountRule& rule = INDICATORS[i].counting;
    if (rule.women_only && !p.sex2) faults |= FAULT_NOT_WOMAN;
    if (!rule.age_on_service_day) return faults;
    if (!p.has_birth_dt) return faults | FAULT_NO_BIRTH_DATE;
    const bool before =
        s.month < p.birth_month || (s.month == p.birth_month && s.day < p.birth_day);
    if (!rule.age_on_service_day->holds(s.year - p.birth_year - (before ? 1 : 0)))
        faults |= FAULT_AGE_OUTSIDE;
    return faults;
}

bool counts_as_screened(std::size_t i, const Screening& s, const Person& p) {
    return person_faults(i, s, p) == 0;
}

/// Whether day `date` (yyyymmdd) lies in fiscal year `y`: 1 October of y - 1 to 30 September.
bool in_fiscal_year(int date, int y) {
    return date >= (y - 1) * 10000 + 1001 && date <= y * 10000 + 930;
}

/// The indicators of the set, in report order.
template <typename F>
void for_each_indicator(IndicatorSet set, F&& f) {
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        if (set & (IndicatorSet(1) << i)) f(i);
    }
}

/// The target of indicator `i` in fiscal year `y`, as distinct CIDs.
long long target_of(std::size_t i, int y, const std::vector<Person>& persons,
                    const Patients& patients, DistinctCounts& counts) {
    Distinct cids = counts.distinct();
    for (const auto& p : persons) {
        if (in_target(i, p, y, patients)) cids.add(p.cid);
    }
    return cids.n;
}

/// Calls f(i, s, person row, faults) for every screening `s` that can count dated in fiscal
/// year `y`, every indicator `i` of its codes and every person row of its pid: the one place
/// where a screening meets the rules, for the counts and for the decisions alike.
template <typename F>
void for_each_join(int y, const PersonTable& people, const std::vector<Screening>& screenings,
                   F&& f) {
    const std::vector<Person>& persons = people.persons;
    for (const auto& s : screenings) {
        if (!in_fiscal_year(s.date, y)) continue;
        for (int idx = people.first_of_pid[std::size_t(s.pid)]; idx >= 0;
             idx = persons[std::size_t(idx)].next_of_pid) {
            const Person& p = persons[std::size_t(idx)];
            for_each_indicator(s.indicators,
                               [&](std::size_t i) { f(i, s, idx, person_faults(i, s, p)); });
        }
    }
}

/// The persons screened in fiscal year `y` for each indicator, by the CIDs.
std::array<long long, INDICATOR_COUNT> screened_in(int y, const PersonTable& people,
                                                   const std::vector<Screening>& screenings,
                                                   DistinctCounts& counts) {
    const std::vector<Person>& persons = people.persons;
    std::array<std::vector<int>, INDICATOR_COUNT> hits;
    for_each_join(y, people, screenings,
                  [&](std::size_t i, const Screening&, int idx, ScreeningFaults faults) {
                      if (!faults) hits[i].push_back(persons[std::size_t(idx)].cid);
                  });
    std::array<long long, INDICATOR_COUNT> screened{};
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        Distinct d = counts.distinct();
        for (int c : hits[i]) d.add(c);
        screened[i] = d.n;
    }
    return screened;
}

/// Fiscal year `y` (Gregorian): the targets in that year, and those screened in it. The targets
/// that are the same every year come from `steady_targets`.
KpiYear count_year(int y, const PersonTable& people, const std::vector<Screening>& screenings,
                   const Patients& patients,
                   const std::array<std::optional<long long>, INDICATOR_COUNT>& steady_targets,
                   DistinctCounts& counts) {
    KpiYear year;
    year.b_year = QString::number(y + 543);
    const std::array<long long, INDICATOR_COUNT> screened =
        screened_in(y, people, screenings, counts);
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        const long long target = steady_targets[i]
                                     ? *steady_targets[i]
                                     : target_of(i, y, people.persons, patients, counts);
        year.*INDICATORS[i].field = {target, screened[i]};
    }
    return year;
}

/// The three inputs read and cleaned, the screenings that cannot count already dropped.
struct StoreInputs {
    PersonTable people;
    ScreeningVisits visits;
    Patients patients;
};

/// With `keep_left_out`, the screenings that can never count are kept, with the screenings' own
/// hospcodes, for the decisions.
StoreInputs read_inputs(HdcStore& store, const QString& current_hospcode, bool keep_left_out) {
    const std::string person_sql = checked_select(
        store, "person",
        {"pid", "cid", "birth", "typearea", "sex", "discharge", "nation", "hospcode"}, true);
    const std::string pp_sql = checked_select(
        store, "specialpp", {"pid", "seq", "ppspecial", "date_serv"}, true,
        keep_left_out ? std::vector<std::string>{"hospcode"} : std::vector<std::string>{});
    const std::string diag_sql =
        checked_select(store, "diagnosis_opd", {"pid", "seq", "diagcode"}, false);
    StoreInputs in;
    in.people = read_persons(store, person_sql, current_hospcode);
    in.visits = read_screenings(store, pp_sql, in.people, keep_left_out);
    in.visits.keeps_left_out = keep_left_out;
    in.patients = settle_diagnoses(store, diag_sql, in.people, in.visits);
    return in;
}

StoreValue value_of(std::string_view key) {
    if (key.empty()) return std::nullopt;
    return QString::fromUtf8(key.data() + 1, qsizetype(key.size() - 1));
}

/// The decisions on every screening row of fiscal year `y`, per indicator in stored order.
std::array<std::vector<ScreeningDecision>, INDICATOR_COUNT> decide_year(int y,
                                                                        const StoreInputs& in) {
    const PersonTable& people = in.people;
    const ScreeningVisits& visits = in.visits;
    std::array<std::vector<ScreeningDecision>, INDICATOR_COUNT> out;
    auto start = [&](std::size_t i, const Screening& s, ScreeningFaults faults) {
        ScreeningDecision d;
        d.row = std::size_t(s.row);
        d.pid = value_of(s.pid < visits.stray_base ? people.pid_ids.text(s.pid)
                                                   : visits.strays.text(s.pid - visits.stray_base));
        d.seq = value_of(visits.seq_of(s));
        if (s.unit >= 0) d.unit = value_of(visits.units.text(s.unit));
        d.code = screening_codes()[s.code];
        d.day = s.date;
        d.faults = faults;
        out[i].push_back(std::move(d));
    };
    for_each_join(y, people, visits.screenings,
                  [&](std::size_t i, const Screening& s, int idx, ScreeningFaults faults) {
                      if (out[i].empty() || out[i].back().row != std::size_t(s.row)) start(i, s, 0);
                      out[i].back().persons.push_back({std::size_t(idx), faults});
                  });
    for (const Screening& s : visits.left_out) {
        if (!in_fiscal_year(s.date, y)) continue;
        ScreeningFaults faults = s.diagnosed ? 0 : FAULT_NO_DIAGNOSIS;
        if (s.pid >= visits.stray_base) faults |= FAULT_NO_PERSON;
        for_each_indicator(s.indicators, [&](std::size_t i) {
            start(i, s, faults);
            if (s.pid >= visits.stray_base) return;
            for (int idx = people.first_of_pid[std::size_t(s.pid)]; idx >= 0;
                 idx = people.persons[std::size_t(idx)].next_of_pid) {
                out[i].back().persons.push_back(
                    {std::size_t(idx), person_faults(i, s, people.persons[std::size_t(idx)])});
            }
        });
    }
    std::vector<char> seen(people.cid_count);
    for (std::vector<ScreeningDecision>& rows : out) {
        std::stable_sort(
            rows.begin(), rows.end(),
            [](const ScreeningDecision& a, const ScreeningDecision& b) { return a.row < b.row; });
        std::fill(seen.begin(), seen.end(), 0);
        for (ScreeningDecision& d : rows) {
            if (!d.counted()) continue;
            bool first = false;
            for (const ScreeningDecision::Join& j : d.persons) {
                if (j.faults) continue;
                char& s = seen[std::size_t(people.persons[j.person_row].cid)];
                if (!s) first = true;
                s = 1;
            }
            d.again = !first;
        }
    }
    return out;
}

}  // namespace

QByteArray KpiReport::to_json() const {
    QByteArray out;
    JsonWriter w(out);
    w.begin_object().member("hospcode", hospcode).key("data").begin_array();
    for (const KpiYear& y : data) {
        w.begin_object().member("b_year", y.b_year);
        for (const IndicatorDef& def : INDICATORS) {
            const KpiIndicator& k = y.*def.field;
            w.key(def.json_name)
                .begin_object()
                .member("target", k.target)
                .member("screened", k.screened)
                .end_object();
        }
        w.end_object();
    }
    w.end_array().end_object();
    return out;
}

int fiscal_year_of(const QDate& day) {
    return day.month() >= 10 ? day.year() + 1 : day.year();
}

KpiReport calculate_indicators(HdcStore& store, const QString& current_hospcode, const LogSink& log,
                               const Clock& clock) {
    log(CLEANSING_TEXT);

    KpiReport report;
    StoreInputs in = read_inputs(store, current_hospcode, false);
    const PersonTable& people = in.people;
    report.hospcode = in.people.hospcode;
    const std::vector<Screening>& screenings = in.visits.screenings;
    const Patients& patients = in.patients;

    DistinctCounts counts(people.cid_count);
    std::array<std::optional<long long>, INDICATOR_COUNT> steady_targets;
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        if (INDICATORS[i].target.same_every_year())
            steady_targets[i] = target_of(i, 0, people.persons, patients, counts);
    }

    const int y0 = fiscal_year_of(clock().date());
    for (int y = y0 - 5; y <= y0; ++y) {
        KpiYear year = count_year(y, people, screenings, patients, steady_targets, counts);
        QStringList screened;
        for (const IndicatorDef& def : INDICATORS) {
            screened << QStringLiteral("%1: %2")
                            .arg(QLatin1String(def.log_label.data(),
                                               qsizetype(def.log_label.size())))
                            .arg((year.*def.field).screened);
        }
        log(year_done_text(year.b_year, screened.join(u", ")));

        report.data.push_back(std::move(year));
    }
    return report;
}

IndicatorDecisions indicator_decisions(HdcStore& store, int fiscal_year) {
    const StoreInputs in = read_inputs(store, QString(), true);
    const std::vector<Person>& persons = in.people.persons;
    IndicatorDecisions d;
    d.cid_group.reserve(persons.size());
    d.cid_known.reserve(persons.size());
    d.birth_year.reserve(persons.size());
    d.birth_date.reserve(persons.size());
    for (std::size_t r = 0; r < persons.size(); ++r) {
        const Person& p = persons[r];
        d.cid_group.push_back(p.cid);
        d.cid_known.push_back(p.cid_known);
        d.birth_year.push_back(p.birth_year);
        d.birth_date.push_back(p.has_birth_dt ? QDate(p.birth_year, p.birth_month, p.birth_day)
                                              : QDate());
        for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
            if (in_target(i, p, fiscal_year, in.patients)) d.target_rows[i].push_back(r);
        }
    }
    for (const Screening& s : in.visits.screenings) {
        for (int idx = in.people.first_of_pid[std::size_t(s.pid)]; idx >= 0;
             idx = persons[std::size_t(idx)].next_of_pid) {
            const Person& p = persons[std::size_t(idx)];
            for_each_indicator(s.indicators, [&](std::size_t i) {
                if (counts_as_screened(i, s, p))
                    d.counted[i].push_back({std::size_t(idx), p.cid, s.date});
            });
        }
    }
    d.screenings = decide_year(fiscal_year, in);
    return d;
}

}  // namespace meridan
