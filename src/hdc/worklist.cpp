/*
 * Works out, per indicator, which target persons of the unit have no counted screening in the
 * indicator's span, and turns them into table cells, sheets and JSON lines. build_worklist takes
 * the indicators' decisions and joins them by row number to a second reading of the person table,
 * so both readings must give the same rows in the same order. JHCIS names come in afterwards:
 * worklist_unit_pids says whom to look up, and apply_jhcis_names replaces the stored names. The
 * text, sheet and JSON functions then read the finished list without changing it.
 */
#include "hdc/worklist.h"

#include <sqlite3.h>

#include <QSet>
#include <algorithm>
#include <climits>

#include "common/json_text.h"
#include "common/user_error.h"
#include "hdc/hdc_texts.h"
#include "hdc/indicators.h"
#include "hdc/kpi_results.h"

namespace meridan {
namespace {

// An absent value stays absent, while one of spaces becomes an empty text, so callers that need
// content must test for both.
StoreValue trimmed(const StoreValue& v) {
    if (!v) return v;
    return v->trimmed();
}

/// The parts that are there, trimmed and joined by spaces; nothing when none is.
StoreValue joined(std::initializer_list<StoreValue> values) {
    QStringList parts;
    for (const StoreValue& v : values) {
        // Blank parts are skipped so that no double space appears: "A", " " and "B" give "A B".
        if (v && !v->trimmed().isEmpty()) parts << v->trimmed();
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(u' ');
}

/// The stored name as people read it: the prename's title (never its code) and the names.
StoreValue readable_name(const StoreValue& prename, const StoreValue& names,
                         const QHash<QString, QString>& titles) {
    // An absent prename gives no title, and joined then leaves the names alone.
    const StoreValue title = prename ? StoreValue(prename_text(*prename, titles)) : StoreValue();
    return joined({title, names});
}

// An absent hospcode reads as the empty unit, which equals no unit with a code.
QString unit_of(const StoreValue& hospcode) {
    return hospcode ? hospcode->trimmed() : QString();
}

// The separator keeps unit "1" with house "23" apart from unit "12" with house "3". The hid is
// used as given, so callers trim it first.
QString home_key(const StoreValue& hospcode, const StoreValue& hid) {
    return (hospcode ? hospcode->trimmed() : QString()) + QChar(0x1F) + hid.value_or(QString());
}

/// The villages of the houses, by unit and house number.
QHash<QString, StoreValue> read_villages(HdcStore& store, bool* has_home, bool* by_unit) {
    QHash<QString, StoreValue> villages;
    const auto have = store.columns_of("home");
    *has_home = !have.empty() && find_column(have, "hid");
    // Without a hid column no house can be matched; by_unit then keeps the value the caller gave
    // it.
    if (!*has_home) return villages;
    *by_unit = bool(find_column(have, "hospcode"));
    StoreStatement st(store.handle(), select_or_null(have, "home", {"hospcode", "hid", "village"}));
    while (st.step()) {
        const StoreValue hid = trimmed(st.column_value(1));
        if (!hid) continue;
        // Where the table has no hospcode the unit part of the key is empty, and the lookup in
        // build_worklist must build its key the same way. Of two houses with the same key, the one
        // read last stays.
        villages.insert(home_key(*by_unit ? st.column_value(0) : StoreValue(), hid),
                        trimmed(st.column_value(2)));
    }
    return villages;
}

QString sex_text(const StoreValue& sex) {
    if (!sex) return {};
    if (*sex == QLatin1String("1")) return MALE_TEXT;
    if (*sex == QLatin1String("2")) return FEMALE_TEXT;
    // A code other than 1 or 2 is shown as stored, so odd data stays visible.
    return *sex;
}

}  // namespace

const std::array<QString, INDICATOR_COUNT>& worklist_indicator_names() {
    static const std::array<QString, INDICATOR_COUNT> names = [] {
        std::array<QString, INDICATOR_COUNT> out;
        for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) out[i] = indicator_cli_name(i);
        return out;
    }();
    return names;
}

// The match is exact, including case; an unknown name gives -1, which must be checked before it is
// used as an index.
int worklist_indicator_of(const QString& name) {
    const auto& names = worklist_indicator_names();
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : int(it - names.begin());
}

std::optional<int> worklist_span_start(int i, int y0) {
    return outreach_span_start(std::size_t(i), y0);
}

// Brings pids that differ only in spaces or leading zeros to one key: " 00123" becomes "123". A
// pid with anything but the digits 0 to 9 is only trimmed, so "A01" stays "A01".
QString worklist_pid_key(const QString& pid) {
    const QString t = pid.trimmed();
    if (t.isEmpty() ||
        !std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return t;
    // Stops before the last digit, so "000" becomes "0" and not an empty key.
    qsizetype first = 0;
    while (first + 1 < t.size() && t[first] == u'0') ++first;
    return t.mid(first);
}

// Persons, not rows, are listed: rows are first gathered into persons, then each indicator marks
// who was screened and walks its target rows. Errors of the store come out as exceptions, and no
// partial list is returned.
Worklist build_worklist(HdcStore& store, const QString& hospcode, int fiscal_year) {
    const IndicatorDecisions d = indicator_decisions(store, fiscal_year);

    // The columns the indicators do not read, row by row in the same stored order.
    const auto have = store.columns_of("person");
    // The hospcode is kept as stored, the other fields trimmed; comparisons of units go through
    // unit_of, which trims.
    struct Extra {
        StoreValue hospcode, pid, hn, prename, names, sex, birth, hid, typearea;
    };
    std::vector<Extra> extras;
    extras.reserve(d.cid_group.size());
    {
        StoreStatement st(store.handle(),
                          select_or_null(have, "person",
                                         {"hospcode", "pid", "hn", "prename", "name", "lname",
                                          "sex", "birth", "hid", "typearea"}));
        while (st.step()) {
            Extra e;
            e.hospcode = st.column_value(0);
            e.pid = trimmed(st.column_value(1));
            e.hn = trimmed(st.column_value(2));
            e.prename = trimmed(st.column_value(3));
            e.names = joined({st.column_value(4), st.column_value(5)});
            e.sex = trimmed(st.column_value(6));
            e.birth = trimmed(st.column_value(7));
            e.hid = trimmed(st.column_value(8));
            e.typearea = trimmed(st.column_value(9));
            extras.push_back(std::move(e));
        }
    }
    const std::size_t rows = d.cid_group.size();
    // Row r here must be row r of the decisions. A different number of rows means the table
    // changed between the two readings, and going on would put names to the wrong persons.
    if (extras.size() != rows) throw UserError(STORE_CHANGED_TEXT);

    // Each row's person: its CID group, or past the groups one number per (hospcode, pid) where
    // the CID names nobody.
    std::vector<int> person_of(rows);
    std::vector<char> of_unit(rows);
    int persons = 0;
    // Finds the first number past the CID groups: with groups 0 to 4, persons becomes 5 and the
    // first unnamed person gets 5.
    for (std::size_t r = 0; r < rows; ++r) persons = std::max(persons, d.cid_group[r] + 1);
    {
        QHash<QString, int> unnamed;
        for (std::size_t r = 0; r < rows; ++r) {
            const QString unit = unit_of(extras[r].hospcode);
            of_unit[r] = unit == hospcode;
            if (d.cid_known[r]) {
                person_of[r] = d.cid_group[r];
                continue;
            }
            // Without a usable CID, rows are one person when both unit and pid agree. An absent
            // pid counts as an empty one.
            const QString key = unit + QChar(0x1F) + extras[r].pid.value_or(QString());
            const auto it = unnamed.constFind(key);
            person_of[r] = it != unnamed.constEnd() ? *it : *unnamed.insert(key, persons++);
        }
    }
    // A person can have rows in several units; one row in this unit is enough to belong to it.
    std::vector<char> person_of_unit(static_cast<std::size_t>(persons), 0);
    for (std::size_t r = 0; r < rows; ++r) {
        if (of_unit[r]) person_of_unit[std::size_t(person_of[r])] = 1;
    }

    Worklist list;
    list.hospcode = hospcode;
    list.fiscal_year = fiscal_year;
    bool by_unit = false;
    const QHash<QString, StoreValue> villages = read_villages(store, &list.has_home, &by_unit);

    // Days are whole numbers of the form yyyymmdd, so they compare in date order: fiscal year 2024
    // ends on 20240930.
    const int span_end = fiscal_year * 10000 + 930;
    const auto people = static_cast<std::size_t>(persons);
    std::vector<char> screened(people), in_target(people);
    std::vector<int> last_before(people);
    // This one is not reset between indicators, because it is read only where in_target is set,
    // and that happens together with a fresh entry_of.
    std::vector<std::size_t> entry_of(people);
    // Marks a target person who has been screened and so has no entry on the page.
    constexpr std::size_t NOT_LISTED = SIZE_MAX;
    for (int i = 0; i < int(INDICATOR_COUNT); ++i) {
        WorklistPage& page = list.pages[std::size_t(i)];
        page.indicator = i;
        const std::optional<int> span = worklist_span_start(i, fiscal_year);
        // A fiscal year starts on 1 October of the year before: a span from 2022 starts on
        // 20211001. An indicator without a span takes a counted screening of whatever day.
        const int span_from = span ? (*span - 1) * 10000 + 1001 : INT_MIN;
        const int to = span ? span_end : INT_MAX;
        std::fill(screened.begin(), screened.end(), 0);
        std::fill(in_target.begin(), in_target.end(), 0);
        std::fill(last_before.begin(), last_before.end(), 0);
        for (const IndicatorDecisions::Counted& c : d.counted[std::size_t(i)]) {
            // The screening goes to the person, not the row, so one recorded under another row
            // with the same CID, even in another unit, also makes them screened.
            const std::size_t who = std::size_t(person_of[c.person_row]);
            if (c.day >= span_from && c.day <= to) {
                screened[who] = 1;
            } else if (c.day < span_from) {
                last_before[who] = std::max(last_before[who], c.day);
            }
        }
        // One entry per person, from their first target row in stored order.
        for (std::size_t r : d.target_rows[std::size_t(i)]) {
            // Target rows of other units are counted for the note on the page and put nobody on
            // the list.
            if (!of_unit[r]) {
                ++page.other_unit_rows;
                continue;
            }
            const std::size_t who = std::size_t(person_of[r]);
            if (in_target[who]) {
                // A further target row adds no second entry. It raises the row count of a listed
                // person; one already screened has no entry to raise.
                if (entry_of[who] != NOT_LISTED) ++page.persons[entry_of[who]].rows_with_cid;
                continue;
            }
            in_target[who] = 1;
            ++page.target;
            // A target person is either counted here or listed below, so target equals
            // screened_in_target plus the number of entries.
            if (screened[who]) {
                ++page.screened_in_target;
                entry_of[who] = NOT_LISTED;
                continue;
            }
            // The index is taken before the push_back below and names the place the new entry will
            // have.
            entry_of[who] = page.persons.size();
            const Extra& e = extras[r];
            WorklistPerson p;
            p.hospcode = e.hospcode;
            p.pid = e.pid;
            p.hn = e.hn;
            // The stored parts are kept beside the built name so that apply_jhcis_names can build
            // it again with the installation's titles.
            p.stored_prename = e.prename;
            p.stored_names = e.names;
            p.name = readable_name(e.prename, e.names, {});
            p.sex = e.sex;
            p.birth = d.birth_date[r].isValid()
                          ? StoreValue(d.birth_date[r].toString(QStringLiteral("yyyy-MM-dd")))
                          : e.birth;
            // A plain difference of years, whatever the month: birth year 1964 in fiscal year 2024
            // gives 60.
            p.age = fiscal_year - d.birth_year[r];
            p.hid = e.hid;
            p.typearea = e.typearea;
            if (list.has_home && e.hid) {
                const auto v =
                    villages.constFind(home_key(by_unit ? e.hospcode : StoreValue(), e.hid));
                if (v != villages.constEnd()) p.village = *v;
            }
            // Zero means no earlier screening and leaves the date invalid. Otherwise the number is
            // taken apart: 20190315 gives 2019, 3 and 15.
            if (const int last = last_before[who]) {
                p.last_screening = QDate(last / 10000, last / 100 % 100, last % 100);
            }
            page.persons.push_back(std::move(p));
        }
        for (std::size_t who = 0; who < people; ++who) {
            // in_target comes from this unit's rows alone, so a person of the unit whose target
            // row lies in another unit is counted here when screened.
            if (screened[who] && !in_target[who] && person_of_unit[who])
                ++page.screened_outside_target;
        }
    }
    // Handing over the same decisions keeps both parts of the list on one reading of the rules.
    list.not_counted = build_not_counted(store, hospcode, fiscal_year, d);
    return list;
}

QStringList worklist_unit_pids(const Worklist& list) {
    QSet<QString> seen;
    QStringList pids;
    for (const auto& page : list.pages) {
        for (const auto& p : page.persons) {
            // A pid means something only within its own unit, so one of another unit must not be
            // looked up here.
            if (!p.pid || !p.hospcode || p.hospcode->trimmed() != list.hospcode) continue;
            const QString key = worklist_pid_key(*p.pid);
            if (key.isEmpty() || seen.contains(key)) continue;
            seen.insert(key);
            pids << key;
        }
    }
    // seen is not extended in this loop, which relies on not_counted_unit_pids giving a pid once.
    for (const QString& key : not_counted_unit_pids(list.not_counted)) {
        if (!seen.contains(key)) pids << key;
    }
    return pids;
}

void apply_jhcis_names(Worklist& list, const PersonNames& names) {
    apply_jhcis_names(list.not_counted, names);
    for (auto& page : list.pages) {
        for (auto& p : page.persons) {
            if (!p.pid || !p.hospcode || p.hospcode->trimmed() != list.hospcode) continue;
            // The lookup needs the same key form as worklist_unit_pids hands out, or pids with
            // leading zeros would find no name.
            const auto it = names.by_pid.constFind(worklist_pid_key(*p.pid));
            // A person JHCIS has no name for, or a blank one, keeps the stored name and is not
            // marked as read from JHCIS.
            if (it == names.by_pid.constEnd() || it->trimmed().isEmpty()) {
                // The installation's own titles come before the national list's.
                if (!names.titles.isEmpty())
                    p.name = readable_name(p.stored_prename, p.stored_names, names.titles);
                continue;
            }
            p.name = *it;
            p.name_from_jhcis = true;
        }
    }
    // A failure can be partial, so the note is set even when some names were put in.
    if (!names.failure.isEmpty()) {
        list.names_note = jhcis_names_failed_text(names.failure);
    }
}

namespace {

/// Whether page `i` has a "last screening" column: only where a span starts somewhere.
bool has_last_screening(int i) {
    // Tests whether a number is there, not its value: 0, the current year alone, gives the column
    // too.
    return bool(INDICATORS[std::size_t(i)].outreach.years_before);
}

}  // namespace

// Must match worklist_cells in number and order; both ask has_last_screening about the extra
// column.
QStringList worklist_headings(int i) {
    QStringList headings = WORKLIST_HEADINGS;
    if (has_last_screening(i)) headings << LAST_SCREENING_HEADING;
    return headings;
}

std::vector<WorkbookCell> worklist_cells(const WorklistPerson& p, int position, int i) {
    auto text = [](const StoreValue& v) -> WorkbookCell {
        if (!v) return std::monostate{};
        return *v;
    };
    std::vector<WorkbookCell> cells;
    cells.emplace_back(static_cast<long long>(position));
    cells.push_back(text(p.pid));
    cells.push_back(text(p.hn));
    cells.push_back(text(p.name));
    // The sheet and table show the sex in words, unlike the JSON line, which keeps the stored
    // code.
    cells.push_back(text(p.sex ? StoreValue(sex_text(p.sex)) : StoreValue()));
    cells.push_back(text(p.birth));
    cells.emplace_back(static_cast<long long>(p.age));
    cells.push_back(text(p.hid));
    cells.push_back(text(p.village));
    cells.push_back(text(p.typearea));
    if (has_last_screening(i)) {
        if (p.last_screening.isValid()) {
            cells.emplace_back(p.last_screening.toString(QStringLiteral("yyyy-MM-dd")));
        } else {
            // A blank cell holds the column's place, so that rows have as many cells as there are
            // headings.
            cells.emplace_back(std::monostate{});
        }
    }
    return cells;
}

QString worklist_count_text(const WorklistPage& page) {
    return not_screened_count_text(page.persons.size(), page.target);
}

QString worklist_numbers_text(const WorklistPage& page) {
    QString text = screened_numbers_text(page.screened_in_target, page.screened_outside_target);
    if (page.other_unit_rows > 0) {
        text += other_unit_rows_suffix(page.other_unit_rows);
    }
    return text;
}

QString worklist_window_text(const Worklist& list, int i) {
    const std::optional<int> back = INDICATORS[std::size_t(i)].outreach.years_before;
    if (!back) return ALL_YEARS_WINDOW_TEXT;
    if (*back == 0) return this_year_window_text(list.b_year());
    // The first year is turned into a Buddhist year by adding 543: two years back from 2024 gives
    // 2565.
    return years_window_text(*back, list.fiscal_year - *back + 543, list.b_year());
}

// Without a search the whole page is written; with one, the chosen persons and a title line that
// says so.
WorkbookSheet worklist_sheet(const Worklist& list, int i, const QDateTime& computed_at,
                             const WorklistSearch* search) {
    const WorklistPage& page = list.pages[std::size_t(i)];
    WorkbookSheet sheet;
    sheet.name = kpi_indicator_titles()[std::size_t(i)];
    sheet.title_lines << worklist_sheet_heading_text(kpi_indicator_titles()[std::size_t(i)],
                                                     list.b_year(), list.hospcode)
                      << worklist_count_text(page) << worklist_numbers_text(page)
                      << worklist_window_text(list, i);
    if (search) {
        sheet.title_lines << search_only_text(search->text, search->shown.size());
    }
    // Tells the reader of the file that the JHCIS names could not be read in full.
    if (!list.names_note.isEmpty()) sheet.title_lines << list.names_note;
    sheet.title_lines << list_computed_at_text(computed_at) << personal_data_notice();
    sheet.headings = worklist_headings(i);
    if (search) {
        for (std::size_t at : search->shown) {
            // Persons keep their number on the page: a search showing places 2 and 7, counted from
            // 0, writes them as 3 and 8. A place past the end is skipped.
            if (at < page.persons.size())
                sheet.rows.push_back(worklist_cells(page.persons[at], int(at) + 1, i));
        }
    } else {
        int n = 0;
        for (const auto& p : page.persons) sheet.rows.push_back(worklist_cells(p, ++n, i));
    }
    return sheet;
}

QByteArray worklist_json_line(const Worklist& list, int i, const WorklistPerson& p) {
    QByteArray out;
    JsonWriter w(out);
    w.begin_object()
        .member("indicator", worklist_indicator_names()[std::size_t(i)])
        .member("b_year", list.b_year())
        .member("hospcode", p.hospcode)
        .member("pid", p.pid)
        .member("hn", p.hn)
        .member("name", p.name)
        .member("sex", p.sex)
        .member("birth", p.birth)
        .member("age", p.age)
        .member("hid", p.hid)
        .member("village", p.village)
        .member("typearea", p.typearea)
        .key("last_screening");
    // The key is written either way, with null where there was no earlier screening, so the
    // objects have the same fields.
    if (p.last_screening.isValid()) {
        w.value(p.last_screening.toString(QStringLiteral("yyyy-MM-dd")));
    } else {
        w.null();
    }
    w.member("rows_with_cid", p.rows_with_cid).end_object();
    return out;
}

}  // namespace meridan
