/*
 * Paints the percentages of a KPI report as one coloured line per indicator over the report's
 * years, with a value grid behind and a legend below. set_report reduces the report to year labels
 * and optional percentages and asks for a repaint; paintEvent works from those copies alone, so
 * the report need not outlive the call. The label list and the series get one entry per report
 * year, and paintEvent relies on that when it indexes a series by year position. Grid and points
 * share the scale that axis_top gives.
 */
#include "hdc/kpi_chart.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "common/theme.h"
#include "hdc/hdc_texts.h"
#include "hdc/kpi_results.h"

namespace meridan {
namespace {

// The colour text is a string_view, so its length is passed along with the pointer instead of
// relying on a terminating zero.
QColor line_color(std::size_t i) {
    const std::string_view hex = INDICATORS[i].chart_colour;
    return QColor(QLatin1String(hex.data(), qsizetype(hex.size())));
}

constexpr std::size_t LEGEND_COLUMNS = 2;

}  // namespace

KpiChart::KpiChart(QWidget* parent) : QWidget(parent) {
    setMinimumSize(280, 220);  // beside the 700 px log within the 1280 px window
}

void KpiChart::set_report(const KpiReport& report) {
    years_.clear();
    for (auto& s : series_) s.clear();
    for (const KpiYear& y : report.data) {
        years_ << y.b_year;
        // A year without a percentage still pushes an empty value, which keeps the series in step
        // with years_.
        for (std::size_t i = 0; i < INDICATOR_COUNT; ++i)
            series_[i].push_back(kpi_percent(y.*INDICATORS[i].field));
    }
    update();
}

double KpiChart::axis_top() const {
    double top = 100.0;
    for (const auto& s : series_) {
        for (const auto& v : s) {
            if (v) top = std::max(top, *v);
        }
    }
    // Rounds up to a multiple of 20, so 104.5 gives 120 while exactly 100 stays 100. Starting from
    // 100 also keeps the divisions by this value in paintEvent away from zero.
    return std::ceil(top / 20.0) * 20.0;
}

void KpiChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(color::SURFACE_DEEP));
    QFont small = font();
    small.setPixelSize(11);
    p.setFont(small);
    const QFontMetrics fm(small);

    // Division rounded up: five indicators in two columns would need (5 + 1) / 2 = 3 rows.
    const int legend_rows = int((INDICATOR_COUNT + LEGEND_COLUMNS - 1) / LEGEND_COLUMNS);
    const int legend_h = legend_rows * (fm.height() + 4);
    // Room for the value labels on the left and half a year label on the right.
    const int half_year = fm.horizontalAdvance(QStringLiteral("0000")) / 2 + 6;
    const QRect plot =
        rect().adjusted(std::max(fm.horizontalAdvance(QStringLiteral("100%")) + 12, half_year), 10,
                        -half_year, -(fm.height() + 8 + legend_h));
    if (plot.width() < 20 || plot.height() < 20) return;

    const double top = axis_top();
    p.setPen(QColor(color::FIELD_BORDER));
    // Six lines, for a top of 120 at 0, 24, 48 and so on. The 0.01 keeps the topmost line should
    // the added steps overshoot by a rounding error.
    for (double v = 0; v <= top + 0.01; v += top / 5.0) {
        const int y = plot.bottom() - int(std::lround(v / top * plot.height()));
        p.drawLine(plot.left(), y, plot.right(), y);
        p.setPen(QColor(color::MUTED_TEXT));
        p.drawText(QRect(0, y - fm.height() / 2, plot.left() - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%1%").arg(int(v)));
        // The label changed the pen, so the next grid line needs its own colour back.
        p.setPen(QColor(color::FIELD_BORDER));
    }
    if (years_.isEmpty()) {
        p.setPen(QColor(color::MUTED_TEXT));
        p.drawText(plot, Qt::AlignCenter, NO_RESULTS_YET_TEXT);
        return;
    }
    const int n = int(years_.size());
    // A single year sits in the middle, which also avoids dividing by n - 1 = 0. Multiplying
    // before dividing spreads the years to both edges without adding up rounding losses.
    auto x_of = [&](int i) {
        return n == 1 ? plot.center().x() : plot.left() + i * plot.width() / (n - 1);
    };
    p.setPen(QColor(color::MUTED_TEXT));
    for (int i = 0; i < n; ++i) {
        p.drawText(QRect(x_of(i) - 30, plot.bottom() + 4, 60, fm.height()), Qt::AlignCenter,
                   years_[i]);
    }
    for (std::size_t s = 0; s < INDICATOR_COUNT; ++s) {
        const QColor colour = line_color(s);
        QPen pen(colour, 2);
        p.setPen(pen);
        QPainterPath path;
        // Tells whether the line has a point to continue from. A year without a value closes it,
        // so the line breaks there instead of bridging the gap or dropping to 0.
        bool open = false;
        for (int i = 0; i < n; ++i) {
            const auto& v = series_[s][std::size_t(i)];
            if (!v) {
                open = false;
                continue;
            }
            const QPointF pt(x_of(i), plot.bottom() - *v / top * plot.height());
            if (open) {
                path.lineTo(pt);
            } else {
                path.moveTo(pt);
                open = true;
            }
            p.setBrush(colour);
            p.drawEllipse(pt, 3, 3);
            // Without this reset drawPath would fill the area enclosed by the line.
            p.setBrush(Qt::NoBrush);
        }
        p.drawPath(path);
    }
    // Legend: LEGEND_COLUMNS entries per line under the years.
    const int lx = plot.left();
    const int ly = plot.bottom() + fm.height() + 8;
    const int col_w = std::max(1, plot.width() / int(LEGEND_COLUMNS));
    for (std::size_t s = 0; s < INDICATOR_COUNT; ++s) {
        // Entries fill row by row: index 3 lands in column 1 of row 1, both counted from 0.
        const int x = lx + int(s % LEGEND_COLUMNS) * col_w;
        const int y = ly + int(s / LEGEND_COLUMNS) * (fm.height() + 4);
        p.fillRect(QRect(x, y + fm.height() / 2 - 2, 14, 4), line_color(s));
        p.setPen(QColor(color::LABEL_TEXT));
        p.drawText(QRect(x + 18, y, col_w - 20, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   kpi_indicator_titles()[s]);
    }
}

}  // namespace meridan
