#pragma once
// The screening indicators of indicator_defs.h for the current fiscal year and the five before it,
// computed from everything the store holds.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "hdc/hdc_store.h"
#include "hdc/indicator_defs.h"

namespace meridan {

/// The body of the KPI upload.
struct KpiReport {
    std::optional<QString> hospcode;  ///< null when the first stored person row has none
    std::vector<KpiYear> data;        ///< six fiscal years, oldest first

    /// JSON with the fields in their fixed order; non-ASCII written as UTF-8.
    QByteArray to_json() const;
};

using LogSink = std::function<void(const QString&)>;

/// The fiscal year (Gregorian) that `day` lies in: October to December belong to the next year.
int fiscal_year_of(const QDate& day);

/// Reads `person`, `specialpp` and, when usable, `diagnosis_opd`, and computes the report. The
/// clock is read once. Throws UserError when a required table or column is missing.
KpiReport calculate_indicators(HdcStore& store, const QString& current_hospcode, const LogSink& log,
                               const Clock& clock);

/// The rules of an indicator that leave a screening out, one bit each.
enum ScreeningFault : std::uint8_t {
    FAULT_NO_DIAGNOSIS = 1 << 0,   ///< its visit (pid, seq) has no row in diagnosis_opd
    FAULT_NO_PERSON = 1 << 1,      ///< no person row has its pid
    FAULT_NOT_THAI = 1 << 2,       ///< the person's nation is neither "099" nor "99"
    FAULT_NOT_WOMAN = 1 << 3,      ///< sex not "2" where only women count
    FAULT_NO_BIRTH_DATE = 1 << 4,  ///< the birth is no calendar date: no age on the day
    FAULT_AGE_OUTSIDE = 1 << 5,    ///< the age on the service day is outside the range
};
using ScreeningFaults = std::uint8_t;

/// One screening row of an indicator's codes in a fiscal year, and what the indicator made of it.
struct ScreeningDecision {
    std::size_t row = 0;         ///< its place among the specialpp rows in stored order
    StoreValue pid;              ///< trimmed
    StoreValue seq;              ///< trimmed
    StoreValue unit;             ///< its own hospcode, trimmed; null when the table has none
    std::string_view code;       ///< the indicator's code that it carries
    int day = 0;                 ///< yyyymmdd
    ScreeningFaults faults = 0;  ///< of the row itself: no diagnosis, no person
    struct Join {
        std::size_t person_row;
        ScreeningFaults faults;  ///< the rules this person row fails for it
    };
    /// The person rows of its pid in stored order: it counts once for each that fails no rule.
    std::vector<Join> persons;
    /// It counts, but only for persons (CIDs) that an earlier row of the year already counted.
    bool again = false;

    bool counted() const {
        if (faults) return false;
        for (const Join& j : persons) {
            if (!j.faults) return true;
        }
        return false;
    }
};

/// What the indicators decide for each stored person row, for lists of persons rather than counts
/// (the outreach list). Person rows are numbered in stored order, as `ORDER BY rowid` reads them.
struct IndicatorDecisions {
    /// Per person row: its CID as a group number; rows of equal CID (nulls included) share one.
    std::vector<int> cid_group;
    /// Per person row: whether its CID names someone, that is, is neither null nor blank. The
    /// counts take all null CIDs for one person and all blank ones for another; a list of persons
    /// cannot.
    std::vector<char> cid_known;
    std::vector<int> birth_year;    ///< per person row, as the indicators read it
    std::vector<QDate> birth_date;  ///< per person row; invalid where the birth is no date
    /// Per indicator: every screening row of its codes dated in the fiscal year, in stored order,
    /// each counted or left out and why. The year's screened count is the number of distinct CIDs
    /// of the person rows that the counted ones count for.
    std::array<std::vector<ScreeningDecision>, INDICATOR_COUNT> screenings;
    /// Per indicator (INDICATORS' order): the person rows in its target of the year.
    std::array<std::vector<std::size_t>, INDICATOR_COUNT> target_rows;

    /// A screening that counts, joined with one person row of its pid.
    struct Counted {
        std::size_t person_row;
        int cid_group;  ///< the person row's
        int day;        ///< yyyymmdd
    };
    /// Per indicator: every screening that counts for it, whatever its fiscal year, once per
    /// joined person row that it counts for.
    std::array<std::vector<Counted>, INDICATOR_COUNT> counted;
};

/// The targets of fiscal year `fiscal_year` (Gregorian) and the counted screenings of every year.
/// Throws UserError like calculate_indicators.
IndicatorDecisions indicator_decisions(HdcStore& store, int fiscal_year);

}  // namespace meridan
