#pragma once
// The screening indicators, each described once: the report's and the command line's names for
// it, its Thai title, the screening codes it counts, who is in its target and which screenings
// count, how far back a screening takes a person off the outreach list, and its chart colour.
// The counts, the report's JSON, the log line, the results table, the chart, the outreach pages
// and the command line all loop over INDICATORS: an indicator is its entry below and its field in
// KpiYear, nothing else.

#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace meridan {

struct KpiIndicator {
    long long target = 0;
    long long screened = 0;
    bool operator==(const KpiIndicator&) const = default;
};

/// One fiscal year of the report, one field per indicator, in the receiver's names.
struct KpiYear {
    QString b_year;  ///< fiscal year in the Buddhist era
    KpiIndicator colon_cancer;
    KpiIndicator cervical_cancer_5y;
    KpiIndicator hepatitis_b;
    KpiIndicator hepatitis_c;
    bool operator==(const KpiYear&) const = default;
};

/// Whole years, both ends included.
struct AgeRange {
    int low = 0;
    int high = 0;
    constexpr bool holds(int age) const { return age >= low && age <= high; }
};

/// Who is in the target of a fiscal year. Every target is drawn from the base target: person rows
/// not discharged ("9"), living in the unit's area (typearea "1" or "3") and Thai.
struct TargetRule {
    std::optional<AgeRange> age_in_year;  ///< of the fiscal year less the birth year
    bool women_only = false;              ///< sex "2"
    std::optional<int> born_by;           ///< the latest birth year
    /// Beginnings of diagnosis codes, separated by spaces, that take a person (by pid) out of the
    /// target whatever the year: a patient is no longer screened for it.
    std::string_view patient_diagnoses;

    /// Whether the target is the same in every fiscal year.
    constexpr bool same_every_year() const { return !age_in_year; }

    // The rule with one more condition, for the table below.
    constexpr TargetRule aged(int low, int high) const {
        TargetRule r = *this;
        r.age_in_year = AgeRange{low, high};
        return r;
    }
    constexpr TargetRule women() const {
        TargetRule r = *this;
        r.women_only = true;
        return r;
    }
    constexpr TargetRule born_by_year(int year) const {
        TargetRule r = *this;
        r.born_by = year;
        return r;
    }
    constexpr TargetRule except_patients(std::string_view diagnoses) const {
        TargetRule r = *this;
        r.patient_diagnoses = diagnoses;
        return r;
    }
};

/// Which screenings count: one of the indicator's codes, in the period, at a diagnosed visit,
/// joined by pid with a Thai person row, and then these.
struct CountRule {
    /// Completed years of age on the service day; with a range, a person whose birth is no
    /// calendar date is never counted.
    std::optional<AgeRange> age_on_service_day;
    bool women_only = false;  ///< sex "2"

    // The rule with one more condition, for the table below.
    constexpr CountRule aged(int low, int high) const {
        CountRule r = *this;
        r.age_on_service_day = AgeRange{low, high};
        return r;
    }
    constexpr CountRule women() const {
        CountRule r = *this;
        r.women_only = true;
        return r;
    }
};

/// The outreach list's span: a counted screening from this many fiscal years before the list's
/// year up to its end takes a person off the list. Nothing: a screening of any stored year.
struct OutreachWindow {
    std::optional<int> years_before;
};
inline constexpr OutreachWindow ANY_STORED_YEAR{std::nullopt};

struct IndicatorDef {
    KpiIndicator KpiYear::*field;      ///< where a report year keeps it
    std::string_view json_name;        ///< the report's member name
    std::string_view cli_name;         ///< `--indicator` and the saved lists' file names
    std::string_view log_label;        ///< before its screened count in the log line of a year
    std::u16string_view title;         ///< Thai: tables, chart, pages and sheets
    std::string_view screening_codes;  ///< `ppspecial` codes, upper case, separated by spaces
    TargetRule target;
    CountRule counting;
    OutreachWindow outreach;
    std::string_view chart_colour;  ///< "#rrggbb"
};

inline constexpr auto INDICATORS = std::to_array<IndicatorDef>({
    {&KpiYear::colon_cancer, "colon_cancer", "colon", "FIT", u"มะเร็งลำไส้ใหญ่ (FIT)", "1B0060 1B0061",
     TargetRule().aged(50, 70), CountRule().aged(50, 70), OutreachWindow{0}, "#38bdf8"},
    {&KpiYear::cervical_cancer_5y, "cervical_cancer_5y", "cervical", "HPV", u"มะเร็งปากมดลูก (HPV)",
     "1B0046", TargetRule().women().aged(30, 60), CountRule().women().aged(30, 60),
     OutreachWindow{4}, "#f472b6"},
    {&KpiYear::hepatitis_b, "hepatitis_b", "hepb", "HepB", u"ไวรัสตับอักเสบ บี", "1B0101 1B0100",
     TargetRule().born_by_year(1992).except_patients("B180 B181 B16"), CountRule(), ANY_STORED_YEAR,
     "#facc15"},
    {&KpiYear::hepatitis_c, "hepatitis_c", "hepc", "HepC", u"ไวรัสตับอักเสบ ซี", "1B0111 1B0110",
     TargetRule().born_by_year(1992).except_patients("B182 B171"), CountRule(), ANY_STORED_YEAR,
     "#4ade80"},
});

inline constexpr std::size_t INDICATOR_COUNT = INDICATORS.size();

/// The words of a list separated by spaces (codes, diagnosis beginnings).
std::vector<std::string_view> code_list(std::string_view spaced);

QString indicator_title(std::size_t i);
QString indicator_cli_name(std::size_t i);
/// The index of the indicator that the command line calls `name`, or nothing.
std::optional<std::size_t> indicator_of_cli_name(const QString& name);
/// The command line's names, in report order.
QStringList indicator_cli_names();

/// The first fiscal year (Gregorian) of the outreach span of indicator `i` for fiscal year `y0`;
/// nothing when a screening of any year counts.
std::optional<int> outreach_span_start(std::size_t i, int y0);

}  // namespace meridan
