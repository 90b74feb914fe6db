/*
 * Lists, per indicator, the screenings of one fiscal year that did not count, each with the person
 * it belongs to and the reasons in words. build_not_counted takes the decisions already made for
 * each screening, reads the matching person rows from the store and sorts the result into pages.
 * The text, sheet and JSON functions then only format those pages. Names from outside are an
 * optional step in between: not_counted_unit_pids says whose names to look up, and
 * apply_jhcis_names writes them into the pages, so it has to run before the output is made.
 */
#include "hdc/not_counted.h"

#include <sqlite3.h>

#include <QHash>
#include <QSet>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/json_text.h"
#include "common/user_error.h"
#include "hdc/hdc_texts.h"
#include "hdc/kpi_results.h"
#include "hdc/worklist.h"
#include "jhcis/person_names.h"

namespace meridan {
namespace {

// Null stays null while a blank value becomes an empty string; quoted() words the two differently.
StoreValue trimmed(const StoreValue& v) {
    if (!v) return v;
    return v->trimmed();
}

/// The stored name parts that are there, joined by spaces, the prename as the outreach list reads
/// it: a code becomes its title, or nothing, never a bare code before a name.
StoreValue stored_name(const StoreValue& prename, const StoreValue& name, const StoreValue& lname) {
    QStringList parts;
    if (prename) {
        const QString t = prename_text(prename->trimmed());
        if (!t.isEmpty()) parts << t;
    }
    for (const StoreValue& v : {name, lname}) {
        if (v && !v->trimmed().isEmpty()) parts << v->trimmed();
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(u' ');
}

// Codes other than 1 and 2 are shown as stored, so that an unexpected value stays visible.
QString sex_text(const StoreValue& sex) {
    if (!sex) return {};
    if (*sex == QLatin1String("1")) return MALE_TEXT;
    if (*sex == QLatin1String("2")) return FEMALE_TEXT;
    return *sex;
}

/// A stored value as the reasons quote it.
QString quoted(const StoreValue& v) {
    if (!v) return NO_VALUE_TEXT;
    if (v->isEmpty()) return EMPTY_VALUE_TEXT;
    return *v;
}

// Splits the digits: 20240315 gives 2024, then 202403 % 100 = 3, then 15.
QDate day_of(int yyyymmdd) {
    return QDate(yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100);
}

// Completed years: someone born on 2000-10-05 is 23 on 2024-10-04 and 24 a day later. A birthday
// on 29 February is reached on 1 March in common years.
int age_on(const QDate& birth, const QDate& day) {
    int age = day.year() - birth.year();
    if (day.month() < birth.month() || (day.month() == birth.month() && day.day() < birth.day()))
        --age;
    return age;
}

// What is kept of a person row until its screening is written out. hospcode stays as stored, so
// users of it trim it themselves; the three name columns are already joined into one.
struct PersonColumns {
    StoreValue hospcode, hn, name, sex, birth, nation;
};

// The names written to the JSON output, in the order they appear there, which is not the order of
// the bits. Renaming one changes that output.
const std::array<std::pair<ScreeningFaults, const char*>, 6> FAULT_NAMES = {{
    {FAULT_NO_PERSON, "no_person"},
    {FAULT_NO_DIAGNOSIS, "no_diagnosis"},
    {FAULT_NOT_THAI, "not_thai"},
    {FAULT_NOT_WOMAN, "not_woman"},
    {FAULT_NO_BIRTH_DATE, "no_birth_date"},
    {FAULT_AGE_OUTSIDE, "age_outside"},
}};

}  // namespace

NotCounted build_not_counted(HdcStore& store, const QString& hospcode, int fiscal_year) {
    return build_not_counted(store, hospcode, fiscal_year, indicator_decisions(store, fiscal_year));
}

// The decisions must come from this store in its present state and for this same fiscal year,
// because person rows are matched by their position alone.
NotCounted build_not_counted(HdcStore& store, const QString& hospcode, int fiscal_year,
                             const IndicatorDecisions& d) {
    const std::size_t person_rows = d.cid_group.size();
    // Every person row's unit, as a small number, and the other columns of those that a left-out
    // screening may be shown with.
    std::vector<char> wanted(person_rows, 0);
    // Marks the person rows joined to a left-out screening, so that the full columns are kept for
    // these and not for the whole table. All joined rows are marked, since which one is shown can
    // be decided only once the units are known.
    for (const auto& rows : d.screenings) {
        for (const ScreeningDecision& s : rows) {
            if (s.counted()) continue;
            for (const auto& j : s.persons) wanted[j.person_row] = 1;
        }
    }
    std::vector<int> unit_of(person_rows, -1);
    QHash<QString, int> unit_ids;
    std::unordered_map<std::size_t, PersonColumns> columns;
    {
        const auto have = store.columns_of("person");
        // The column numbers used below follow this list, from hospcode at 0 to nation at 7. r
        // counts the rows as they arrive and has to agree with the numbering in the decisions.
        StoreStatement st(store.handle(), select_or_null(have, "person",
                                                         {"hospcode", "hn", "prename", "name",
                                                          "lname", "sex", "birth", "nation"}));
        std::size_t r = 0;
        while (st.step()) {
            if (r >= person_rows) {  // grown since the decisions were read: said below
                ++r;
                continue;
            }
            const StoreValue unit = st.column_value(0);
            if (unit) {
                auto it = unit_ids.constFind(unit->trimmed());
                // Units get the numbers 0, 1, 2 in order of first appearance, so that later
                // comparisons are between integers.
                if (it == unit_ids.constEnd())
                    it = unit_ids.insert(unit->trimmed(), int(unit_ids.size()));
                unit_of[r] = it.value();
            }
            if (wanted[r]) {
                PersonColumns c;
                c.hospcode = unit;
                c.hn = trimmed(st.column_value(1));
                c.name = stored_name(st.column_value(2), st.column_value(3), st.column_value(4));
                c.sex = trimmed(st.column_value(5));
                c.birth = trimmed(st.column_value(6));
                c.nation = trimmed(st.column_value(7));
                columns.emplace(r, std::move(c));
            }
            ++r;
        }
        // A different number of rows, more or fewer, means the positions in the decisions no
        // longer fit. Stopping here avoids putting one person's details beside another's
        // screening.
        if (r != person_rows) throw UserError(STORE_CHANGED_TEXT);
    }
    const int own = unit_ids.value(hospcode.trimmed(), -2);
    NotCounted out;
    out.hospcode = hospcode;
    out.fiscal_year = fiscal_year;

    for (int i = 0; i < int(INDICATOR_COUNT); ++i) {
        NotCountedPage& page = out.pages[std::size_t(i)];
        page.indicator = i;
        // CID groups reached by the page's counted screenings. Being a set, it takes a person
        // screened twice once.
        std::unordered_set<int> cids;
        for (const ScreeningDecision& s : d.screenings[std::size_t(i)]) {
            // The person row it is shown with: one of its own unit when it names one, else one
            // of the logged-in unit, else the first.
            const int want = s.unit ? unit_ids.value(s.unit->trimmed(), -3) : own;
            const ScreeningDecision::Join* shown = s.persons.empty() ? nullptr : &s.persons.front();
            for (const auto& j : s.persons) {
                if (unit_of[j.person_row] == want) {
                    shown = &j;
                    break;
                }
            }
            // Its unit: its own hospcode, or else its person's; a row that names neither is
            // taken for the logged-in unit's, so that no screening goes unshown.
            bool mine = true;
            if (s.unit) {
                mine = s.unit->trimmed() == hospcode.trimmed();
            } else if (shown) {
                mine = unit_of[shown->person_row] == own;
            }
            const bool counted = s.counted();
            if (!mine) {
                // Work of other units enters the totals only; it gets no row in the list and no
                // part in the page's own numbers.
                ++page.other_unit_rows;
                if (!counted) ++page.other_unit_left_out;
                continue;
            }
            ++page.rows;
            if (counted) {
                ++page.counted;
                // Repeats are included in counted as well, so this is a share of it and not an
                // addition to it.
                if (s.again) ++page.counted_again;
                // One screening may count for several person rows of its pid, and those that fail
                // a rule are passed over. Three counted screenings of two people give counted 3
                // and persons 2.
                for (const auto& j : s.persons) {
                    if (!j.faults) cids.insert(d.cid_group[j.person_row]);
                }
                continue;
            }
            NotCountedRow row;
            row.day = day_of(s.day);
            row.code = QString::fromLatin1(s.code.data(), qsizetype(s.code.size()));
            row.pid = s.pid;
            row.seq = s.seq;
            row.faults = s.faults;
            row.unit = s.unit;
            if (shown) {
                row.has_person = true;
                // Joins the faults of the screening with those of the person row shown: no
                // diagnosis (1) and not Thai (4) make 5. Faults of other rows with the same pid
                // are not mentioned.
                row.faults |= shown->faults;
                const std::size_t r = shown->person_row;
                // at() finds the entry because the first pass marked each person row joined to a
                // left-out screening.
                const PersonColumns& c = columns.at(r);
                row.hospcode = c.hospcode;
                // Only a screening without a unit of its own takes over the person's.
                if (!row.unit) row.unit = trimmed(c.hospcode);
                row.hn = c.hn;
                row.name = c.name;
                row.sex = c.sex;
                row.nation = c.nation;
                // A birth that could be read is written as a uniform date; otherwise the stored
                // text stays, so that the reason can quote what is really there.
                row.birth = d.birth_date[r].isValid()
                                ? StoreValue(d.birth_date[r].toString(QStringLiteral("yyyy-MM-dd")))
                                : c.birth;
                if (d.birth_date[r].isValid()) row.age = age_on(d.birth_date[r], row.day);
            }
            // Has to come after the fields above, since the reason quotes pid, seq, nation, sex,
            // birth and age from the row.
            row.reason = not_counted_reason(i, row);
            page.left_out.push_back(std::move(row));
        }
        page.persons = qsizetype(cids.size());
        // Stable, so screenings of the same day keep their stored order.
        std::stable_sort(
            page.left_out.begin(), page.left_out.end(),
            [](const NotCountedRow& a, const NotCountedRow& b) { return a.day < b.day; });
    }
    return out;
}

// Names each fault that is set, not just the first, so everything that kept the screening out can
// be seen at once. The values quoted are those in the row, which must be filled in beforehand.
QString not_counted_reason(int indicator, const NotCountedRow& row) {
    const IndicatorDef& def = INDICATORS[std::size_t(indicator)];
    QStringList words;
    if (row.faults & FAULT_NO_PERSON) words << no_person_reason(quoted(row.pid));
    if (row.faults & FAULT_NO_DIAGNOSIS) {
        words << no_diagnosis_reason(quoted(row.pid), quoted(row.seq));
    }
    if (row.faults & FAULT_NOT_THAI) words << not_thai_reason(quoted(row.nation));
    if (row.faults & FAULT_NOT_WOMAN) words << not_woman_reason(quoted(row.sex));
    if (row.faults & FAULT_NO_BIRTH_DATE) {
        words << no_birth_date_reason(quoted(row.birth));
    }
    // The age range is optional per indicator; testing it first keeps the accesses below from
    // reading an empty one.
    if ((row.faults & FAULT_AGE_OUTSIDE) && def.counting.age_on_service_day) {
        words << age_outside_reason(row.age ? QString::number(*row.age) : UNKNOWN_AGE_TEXT,
                                    def.counting.age_on_service_day->low,
                                    def.counting.age_on_service_day->high);
    }
    return words.join(QStringLiteral("; "));
}

QString not_counted_count_text(const NotCountedPage& page) {
    return left_out_count_text(page.left_out.size(), page.rows);
}

QString not_counted_numbers_text(const NotCountedPage& page) {
    QString text = counted_numbers_text(page.counted, page.persons);
    // The suffixes appear only for numbers other than zero, which keeps the usual line short.
    if (page.counted_again) {
        text += counted_again_suffix(page.counted_again);
    }
    if (page.other_unit_rows) {
        text += other_unit_work_suffix(page.other_unit_rows);
    }
    return text;
}

QString not_counted_window_text(const NotCounted& pages) {
    // The fiscal year begins in October of the calendar year before, and 543 turns that into the
    // Buddhist era: 2025 gives 2567.
    return not_counted_year_text(pages.b_year(), pages.fiscal_year - 1 + 543);
}

const QStringList& not_counted_headings() {
    return NOT_COUNTED_HEADINGS;
}

// Eleven cells whose order has to match not_counted_headings(). A null value becomes an empty
// cell, while an empty string stays a string.
std::vector<WorkbookCell> not_counted_cells(const NotCountedRow& row, int position) {
    auto text = [](const StoreValue& v) -> WorkbookCell {
        if (!v) return std::monostate{};
        return *v;
    };
    std::vector<WorkbookCell> cells;
    cells.emplace_back(static_cast<long long>(position));
    cells.emplace_back(row.day.toString(QStringLiteral("yyyy-MM-dd")));
    cells.emplace_back(row.code);
    cells.push_back(text(row.pid));
    cells.push_back(text(row.seq));
    cells.push_back(text(row.hn));
    cells.push_back(text(row.name));
    // sex_text gives a plain string even for null, so null is kept apart here to leave the cell
    // empty.
    cells.push_back(text(row.sex ? StoreValue(sex_text(row.sex)) : StoreValue()));
    cells.push_back(text(row.birth));
    // Tests whether there is an age, not its value, so an infant's 0 is still written.
    if (row.age) {
        cells.emplace_back(static_cast<long long>(*row.age));
    } else {
        cells.emplace_back(std::monostate{});
    }
    cells.emplace_back(row.reason);
    return cells;
}

// shown holds positions in the page's left_out list, as a search leaves them, and each must lie
// within it. A null pointer exports every row; an empty list exports none but still adds the line
// about the search.
WorkbookSheet not_counted_sheet(const NotCounted& pages, int i, const QDateTime& computed_at,
                                const std::vector<std::size_t>* shown, const QString& search) {
    const NotCountedPage& page = pages.pages[std::size_t(i)];
    const QString title = kpi_indicator_titles()[std::size_t(i)];
    WorkbookSheet sheet;
    sheet.name = not_counted_sheet_name(title);
    sheet.title_lines << not_counted_sheet_heading_text(title, pages.b_year(), pages.hospcode)
                      << not_counted_count_text(page) << not_counted_numbers_text(page)
                      << not_counted_window_text(pages);
    if (shown) {
        sheet.title_lines << search_rows_only_text(search, shown->size());
    }
    if (!pages.names_note.isEmpty()) sheet.title_lines << pages.names_note;
    sheet.title_lines << computed_at_text(
                             computed_at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                      << personal_data_notice();
    sheet.headings = not_counted_headings();
    if (shown) {
        int n = 0;
        // Numbered afresh from 1, so a filtered sheet counts its own rows rather than repeating
        // positions in the full list.
        for (std::size_t at : *shown)
            sheet.rows.push_back(not_counted_cells(page.left_out[at], ++n));
    } else {
        int n = 0;
        for (const auto& row : page.left_out) sheet.rows.push_back(not_counted_cells(row, ++n));
    }
    return sheet;
}

// Writes one row as a single JSON object. sex keeps its stored code here, unlike in the sheet, and
// hospcode is the unit the row was assigned, which may differ from the person row's.
QByteArray not_counted_json_line(const NotCounted& pages, int i, const NotCountedRow& row) {
    QByteArray out;
    JsonWriter w(out);
    w.begin_object()
        .member("indicator", indicator_cli_name(std::size_t(i)))
        .member("b_year", pages.b_year())
        .member("date", row.day.toString(QStringLiteral("yyyy-MM-dd")))
        .member("code", row.code)
        .member("pid", row.pid)
        .member("seq", row.seq)
        .member("hospcode", row.unit)
        .member("hn", row.hn)
        .member("name", row.name)
        .member("sex", row.sex)
        .member("birth", row.birth)
        .key("age");
    if (row.age) {
        w.value(*row.age);
    } else {
        w.null();
    }
    // A list, as several rules can fail together: faults of 5 give no_diagnosis and not_thai.
    w.key("faults").begin_array();
    for (const auto& [bit, name] : FAULT_NAMES) {
        if (row.faults & bit) w.value(QString::fromLatin1(name));
    }
    w.end_array().member("reason", row.reason).end_object();
    return out;
}

// The pids whose names may be looked up, once each, in order of first appearance over the pages.
// The set finds repeats and the list keeps the order.
QStringList not_counted_unit_pids(const NotCounted& pages) {
    QSet<QString> seen;
    QStringList pids;
    for (const auto& page : pages.pages) {
        for (const auto& r : page.left_out) {
            // The person row's own hospcode decides, not the unit of the screening.
            // apply_jhcis_names tests the same condition, and the two have to change together.
            if (!r.has_person || !r.pid || !r.hospcode ||
                r.hospcode->trimmed() != pages.hospcode.trimmed())
                continue;
            const QString key = worklist_pid_key(*r.pid);
            if (key.isEmpty() || seen.contains(key)) continue;
            seen.insert(key);
            pids << key;
        }
    }
    return pids;
}

// Replaces stored names with those looked up, matching on the same key that not_counted_unit_pids
// hands out. The reasons need no rebuilding, since they quote no name.
void apply_jhcis_names(NotCounted& pages, const PersonNames& names) {
    for (auto& page : pages.pages) {
        for (auto& r : page.left_out) {
            if (!r.has_person || !r.pid || !r.hospcode ||
                r.hospcode->trimmed() != pages.hospcode.trimmed())
                continue;
            const auto it = names.by_pid.constFind(worklist_pid_key(*r.pid));
            // A pid without an answer, or with a blank one, keeps the name from the store.
            if (it == names.by_pid.constEnd() || it->trimmed().isEmpty()) continue;
            r.name = *it;
            r.name_from_jhcis = true;
        }
    }
    // Names that did arrive have been applied by now; the note tells the reader of the sheet that
    // the lookup failed.
    if (!names.failure.isEmpty()) {
        pages.names_note = jhcis_names_failed_text(names.failure);
    }
}

}  // namespace meridan
