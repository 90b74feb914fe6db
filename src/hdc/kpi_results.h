#pragma once
// The KPI report as the HDC tab shows it and the unit keeps it: per indicator and fiscal year the
// target, the screened count and their ratio. Read from the report itself, so the table, the chart
// and the exported workbook show exactly what was (or would be) uploaded.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "common/xlsx_writer.h"
#include "hdc/indicators.h"

namespace meridan {

/// The indicators' titles in report order.
const std::array<QString, INDICATOR_COUNT>& kpi_indicator_titles();

/// One indicator of one report year.
const KpiIndicator& kpi_indicator(const KpiYear& year, int indicator);

/// screened / target as a percentage; nothing when the target is 0.
std::optional<double> kpi_percent(const KpiIndicator& k);

/// The percentage as the table writes it: one decimal, "-" when there is none.
QString kpi_percent_text(const KpiIndicator& k);

/// The measures of the results table, one row each per indicator.
inline constexpr std::size_t KPI_MEASURE_COUNT = 3;
const std::array<QString, KPI_MEASURE_COUNT>& kpi_measure_titles();

/// The results table as one sheet: a title line naming the unit (and the report's own code when
/// that differs), the fiscal years as columns, three rows (target, screened, percentage) per
/// indicator.
WorkbookSheet kpi_results_sheet(const KpiReport& report, const QString& hospcode,
                                const QDateTime& computed_at);

}  // namespace meridan
