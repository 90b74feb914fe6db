/*
 * Turns a KPI report into the figures and labels that are shown for it, and lays them out as a
 * workbook sheet. kpi_percent is the one place where the ratio is computed; the text form and the
 * sheet both call it, so they agree on when there is no percentage.
 */
#include "hdc/kpi_results.h"

#include "hdc/hdc_texts.h"

namespace meridan {

// Built on the first call and kept for the life of the program, so callers may hold on to the
// reference.
const std::array<QString, INDICATOR_COUNT>& kpi_indicator_titles() {
    static const std::array<QString, INDICATOR_COUNT> titles = [] {
        std::array<QString, INDICATOR_COUNT> out;
        for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) out[i] = indicator_title(i);
        return out;
    }();
    return titles;
}

// The order is tied to kpi_results_sheet, which picks the figure by position: 0 target, 1
// screened, 2 percentage.
const std::array<QString, KPI_MEASURE_COUNT>& kpi_measure_titles() {
    static const std::array<QString, KPI_MEASURE_COUNT> titles = {
        MEASURE_TARGET_TEXT,
        MEASURE_SCREENED_TEXT,
        MEASURE_PERCENT_TEXT,
    };
    return titles;
}

const KpiIndicator& kpi_indicator(const KpiYear& year, int indicator) {
    // A negative index becomes a huge one in the cast, so at() rejects it like one past the end.
    return year.*INDICATORS.at(std::size_t(indicator)).field;
}

std::optional<double> kpi_percent(const KpiIndicator& k) {
    // A ratio above 100 is passed on uncapped: 30 screened of a target of 20 gives 150.
    if (k.target <= 0) return std::nullopt;
    return double(k.screened) * 100.0 / double(k.target);
}

QString kpi_percent_text(const KpiIndicator& k) {
    const auto p = kpi_percent(k);
    return p ? QString::number(*p, 'f', 1) : QStringLiteral("-");
}

WorkbookSheet kpi_results_sheet(const KpiReport& report, const QString& hospcode,
                                const QDateTime& computed_at) {
    WorkbookSheet sheet;
    sheet.name = results_sheet_name(INDICATOR_COUNT);
    sheet.title_lines << results_heading_text(INDICATOR_COUNT, hospcode);
    // An empty optional differs from every string, so a report without a code gets this line too,
    // with the placeholder text.
    if (report.hospcode != hospcode) {
        sheet.title_lines << report_unit_text(report.hospcode.value_or(NO_UNIT_CODE_TEXT));
    }
    sheet.title_lines << computed_at_text(
        computed_at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    sheet.headings << INDICATOR_HEADING << MEASURE_HEADING;
    for (const KpiYear& y : report.data) sheet.headings << budget_year_heading(y.b_year);

    for (int i = 0; i < int(INDICATOR_COUNT); ++i) {
        for (std::size_t m = 0; m < KPI_MEASURE_COUNT; ++m) {
            std::vector<WorkbookCell> row{kpi_indicator_titles()[std::size_t(i)],
                                          kpi_measure_titles()[m]};
            for (const KpiYear& y : report.data) {
                const KpiIndicator& k = kpi_indicator(y, i);
                if (m == 0) {
                    row.emplace_back(k.target);
                } else if (m == 1) {
                    row.emplace_back(k.screened);
                } else if (const auto p = kpi_percent(k)) {
                    // The sheet receives the unrounded number, unlike kpi_percent_text, which cuts
                    // it to one decimal.
                    row.emplace_back(*p);
                } else {
                    row.emplace_back(QStringLiteral("-"));
                }
            }
            sheet.rows.push_back(std::move(row));
        }
    }
    return sheet;
}

}  // namespace meridan
