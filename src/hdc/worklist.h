#pragma once
// The outreach list: for each indicator, the persons of its target in the current fiscal year who
// have no screening that counts, with what the unit needs to reach them. Read from the local store
// only; the targets and the counting are the indicators' own (indicators.h).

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
    StoreValue name;  ///< as stored ("สม*** ใจ***"), or the full name read from JHCIS
    bool name_from_jhcis = false;
    StoreValue sex;
    StoreValue birth;  ///< "YYYY-MM-DD" when the birth is a date, otherwise as stored
    int age = 0;       ///< in the fiscal year: the year less the birth year
    StoreValue hid;
    StoreValue village;  ///< of the person's house, when the store has home.txt
    StoreValue typearea;
    QDate last_screening;   ///< the latest counted screening before the span; invalid when none
    int rows_with_cid = 1;  ///< target person rows sharing this person's CID (counted as one)
};

struct WorklistPage {
    int indicator = 0;
    long long target = 0;  ///< persons (distinct CIDs) in the target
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

/// Puts the JHCIS names in place of the stored ones for the persons of the logged-in unit; a
/// failed lookup keeps the stored form and says so in `names_note`.
void apply_jhcis_names(Worklist& list, const PersonNames& names);

/// The page of indicator `i` as a sheet: title lines naming the unit, the indicator and the fiscal
/// year, the count, and the notice that the file holds personal data.
WorkbookSheet worklist_sheet(const Worklist& list, int i, const QDateTime& at);

/// The table's headings and the text of each cell of a person, as the view and the sheet show them.
const QStringList& worklist_headings();
std::vector<WorkbookCell> worklist_cells(const WorklistPerson& p, int position);

/// "ยังไม่ได้คัดกรอง N จาก M ราย"
QString worklist_count_text(const WorklistPage& page);

/// One JSON object per person, one line each, fields in a fixed order.
QByteArray worklist_json_line(const Worklist& list, int i, const WorklistPerson& p);

}  // namespace meridan
