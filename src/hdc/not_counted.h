#pragma once
// The screenings that did not count: for each indicator and fiscal year, every screening row of
// the logged-in unit carrying one of the indicator's codes in the year that the indicator left
// out, with the person, the day, the code and why, in the words of the rule that left it out.
// What counts and what not is the indicators' own decision (indicator_decisions), so the page and
// the counts cannot disagree on a rule. One builder for the outreach window's pages, their sheets
// and `hdc-worklist --not-counted`.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "common/xlsx_writer.h"
#include "hdc/hdc_store.h"
#include "hdc/indicator_defs.h"
#include "hdc/indicators.h"
#include "jhcis/person_names.h"

namespace meridan {

/// One screening row left out, with its person as the outreach list shows persons.
struct NotCountedRow {
    QDate day;
    QString code;
    StoreValue pid;  ///< the screening's, trimmed
    StoreValue seq;  ///< the visit's, trimmed
    /// The unit it belongs to: its own hospcode, or its person's where it has none.
    StoreValue unit;
    bool has_person = false;
    StoreValue hospcode;  ///< the person row's, as stored
    StoreValue hn;
    StoreValue name;  ///< the stored short form, or the full name read from JHCIS
    bool name_from_jhcis = false;
    StoreValue sex;
    StoreValue birth;        ///< "YYYY-MM-DD" when the birth is a date, otherwise as stored
    std::optional<int> age;  ///< completed years on the service day, when the birth is a date
    StoreValue nation;
    ScreeningFaults faults = 0;  ///< every rule that left it out
    QString reason;              ///< those rules in words, for the unit's staff
};

/// One indicator's page. Its numbers add up: rows = counted + left_out.size(), and the unit's
/// screening rows of other units are neither.
struct NotCountedPage {
    int indicator = 0;
    long long rows = 0;     ///< the unit's screening rows of the indicator's codes in the year
    long long counted = 0;  ///< of them, those that count
    /// Of the counted, those whose persons an earlier row of the year had already counted: no
    /// error, the person is counted once.
    long long counted_again = 0;
    long long persons = 0;          ///< the persons (distinct CIDs) that the counted rows count for
    long long other_unit_rows = 0;  ///< screening rows of other units in the year, not shown
    long long other_unit_left_out = 0;  ///< of them, those that do not count
    std::vector<NotCountedRow> left_out;
};

struct NotCounted {
    QString hospcode;     ///< the logged-in unit
    int fiscal_year = 0;  ///< Gregorian
    std::array<NotCountedPage, INDICATOR_COUNT> pages;
    /// Set when names were to be read from JHCIS and that failed (in part or whole).
    QString names_note;

    QString b_year() const { return QString::number(fiscal_year + 543); }
};

/// The pages of fiscal year `fiscal_year` from `store`, with the decisions the caller already has
/// for that year, or read here. Throws UserError like the indicators.
NotCounted build_not_counted(HdcStore& store, const QString& hospcode, int fiscal_year,
                             const IndicatorDecisions& decisions);
NotCounted build_not_counted(HdcStore& store, const QString& hospcode, int fiscal_year);

/// Which rules `faults` names, in words; `row` gives the values the words quote.
QString not_counted_reason(int indicator, const NotCountedRow& row);

/// "ไม่ถูกนับ N จาก M รายการ"
QString not_counted_count_text(const NotCountedPage& page);
/// How many rows counted, for how many persons, how many of them were the same person again, and
/// the rows of other units left off the page.
QString not_counted_numbers_text(const NotCountedPage& page);
/// The year the page covers, in words.
QString not_counted_window_text(const NotCounted& pages);

const QStringList& not_counted_headings();
std::vector<WorkbookCell> not_counted_cells(const NotCountedRow& row, int position);

/// The page of indicator `i` as a sheet: title lines naming the unit, the indicator and the year,
/// the numbers, when it was computed, and the notice that the file holds personal data. With
/// `shown`, only those rows (by their place on the page), and a line that says so.
WorkbookSheet not_counted_sheet(const NotCounted& pages, int i, const QDateTime& computed_at,
                                const std::vector<std::size_t>* shown = nullptr,
                                const QString& search = {});

/// One JSON object per row, fields in a fixed order.
QByteArray not_counted_json_line(const NotCounted& pages, int i, const NotCountedRow& row);

/// The pids (one each, as JHCIS numbers them) of the persons of the logged-in unit on the pages.
QStringList not_counted_unit_pids(const NotCounted& pages);
/// Puts the JHCIS names in place of the stored ones for the persons of the logged-in unit.
void apply_jhcis_names(NotCounted& pages, const PersonNames& names);

}  // namespace meridan
