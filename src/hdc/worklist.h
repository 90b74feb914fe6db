#pragma once
// The outreach list: for each indicator, the logged-in unit's persons of its target in the current
// fiscal year who have no screening that counts, with what the unit needs to reach them. Read from
// the local store only; the targets and the counting are the indicators' own decisions
// (indicator_decisions), so the list and the counts cannot disagree on a rule.
//
// A person is a CID, as the counts take them, except that a null or blank CID names nobody: the
// counts take all such rows for one person each, a list must not fold strangers into one line, so
// such a row is a person of its own by (hospcode, pid), judged by its own screenings.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "common/xlsx_writer.h"
#include "hdc/hdc_store.h"
#include "hdc/indicator_defs.h"
#include "hdc/not_counted.h"
#include "jhcis/person_names.h"

namespace meridan {

/// The indicators as the command line names them ("colon", "cervical", "hepb", "hepc").
const std::array<QString, INDICATOR_COUNT>& worklist_indicator_names();
/// The index of `name` among them, or -1.
int worklist_indicator_of(const QString& name);

/// The first fiscal year (Gregorian) whose screenings take a person off the list of indicator `i`
/// for fiscal year `y0` (its outreach window); nothing where a screening of any year counts.
std::optional<int> worklist_span_start(int i, int y0);

struct WorklistPerson {
    StoreValue hospcode;
    StoreValue pid;
    StoreValue hn;
    /// As people read it: the stored short form with the prename's title ("นาย สม*** ใจ***"), or
    /// the full name read from JHCIS.
    StoreValue name;
    StoreValue stored_prename;  ///< as stored: a code, a title or nothing
    StoreValue stored_names;    ///< the stored name and lname, joined
    bool name_from_jhcis = false;
    StoreValue sex;
    StoreValue birth;  ///< "YYYY-MM-DD" when the birth is a date, otherwise as stored
    int age = 0;       ///< in the fiscal year: the year less the birth year
    StoreValue hid;
    StoreValue village;  ///< of the person's house, when the store has home.txt
    StoreValue typearea;
    QDate last_screening;   ///< the latest counted screening before the span; invalid when none
    int rows_with_cid = 1;  ///< the unit's target person rows that are this person
};

/// One indicator's page. Its numbers add up: target = listed + screened_in_target.
struct WorklistPage {
    int indicator = 0;
    long long target = 0;              ///< the unit's persons in the target
    long long screened_in_target = 0;  ///< of them, with a counted screening in the span
    /// The unit's persons with a counted screening in the span who are not in the target: the
    /// indicator's screened count takes them too.
    long long screened_outside_target = 0;
    long long other_unit_rows = 0;  ///< target person rows of other units, left out
    std::vector<WorklistPerson> persons;
};

struct Worklist {
    QString hospcode;       ///< the logged-in unit
    int fiscal_year = 0;    ///< Gregorian
    bool has_home = false;  ///< the store holds home.txt, so villages are known
    std::array<WorklistPage, INDICATOR_COUNT> pages;
    /// Set when names were to be read from JHCIS and that failed (in part or whole).
    QString names_note;
    /// The same year's screenings of the unit that did not count, with why.
    NotCounted not_counted;

    QString b_year() const { return QString::number(fiscal_year + 543); }
};

/// The lists of fiscal year `fiscal_year` from `store`. Throws UserError like the indicators.
Worklist build_worklist(HdcStore& store, const QString& hospcode, int fiscal_year);

/// `pid` as JHCIS numbers it: trimmed, leading zeros dropped from a number.
QString worklist_pid_key(const QString& pid);

/// The pids (one each) of the listed persons of the logged-in unit, for the JHCIS lookup.
QStringList worklist_unit_pids(const Worklist& list);

/// Puts the JHCIS names in place of the stored ones for the persons of the logged-in unit, and
/// the installation's prename titles before the stored names of the others; a failed lookup
/// keeps the stored form and says so in `names_note`.
void apply_jhcis_names(Worklist& list, const PersonNames& names);

/// The persons of a page that a search shows, by their place in the page.
struct WorklistSearch {
    QString text;
    std::vector<std::size_t> shown;
};

/// The page of indicator `i` as a sheet: title lines naming the unit, the indicator and the fiscal
/// year, the numbers, the span, when the list was computed, and the notice that the file holds
/// personal data. With `search`, only the persons it shows, and a line that says so.
WorkbookSheet worklist_sheet(const Worklist& list, int i, const QDateTime& computed_at,
                             const WorklistSearch* search = nullptr);

/// The table's headings of page `i` and the text of each cell of a person on it, as the view and
/// the sheet show them. Where any stored year counts there is no screening before the span, so
/// no "last screening" column.
QStringList worklist_headings(int i);
std::vector<WorkbookCell> worklist_cells(const WorklistPerson& p, int position, int i);

/// "ยังไม่ได้คัดกรอง N จาก M ราย"
QString worklist_count_text(const WorklistPage& page);
/// How many of the target were screened, how many screened were outside it, and the rows of
/// other units left out.
QString worklist_numbers_text(const WorklistPage& page);
/// The span of page `i` in words.
QString worklist_window_text(const Worklist& list, int i);

/// One JSON object per person, one line each, fields in a fixed order.
QByteArray worklist_json_line(const Worklist& list, int i, const WorklistPerson& p);

}  // namespace meridan
