#pragma once
// A line chart of the indicators' percentages (screened / target) over the report's fiscal
// years, drawn with QPainter: the tab needs one small chart, and Qt Charts would add a module to
// every build of the program, the Windows one included.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "hdc/indicators.h"

namespace meridan {

class KpiChart : public QWidget {
    Q_OBJECT
  public:
    explicit KpiChart(QWidget* parent = nullptr);

    /// Shows the percentages of `report`; an empty report clears the chart.
    void set_report(const KpiReport& report);

    /// What is drawn: the fiscal years (Buddhist era) and, per indicator, one value per year
    /// (nothing where the target is 0).
    const QStringList& years() const { return years_; }
    const std::vector<std::optional<double>>& series(int indicator) const {
        return series_[std::size_t(indicator)];
    }
    /// The top of the value axis: 100, or more when a year is above it.
    double axis_top() const;

    QSize sizeHint() const override { return {420, 250}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QStringList years_;
    std::array<std::vector<std::optional<double>>, INDICATOR_COUNT> series_;
};

}  // namespace meridan
