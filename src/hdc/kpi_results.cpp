/*
 * Turns a KpiReport into the titles, percentages and worksheet that present it. An indicator is
 * addressed by an index from 0 to 3, which kpi_indicator() maps to a field of KpiYear in the same
 * order as kpi_indicator_titles(). kpi_percent() holds the ratio and its zero-target rule for both
 * the text form and the sheet.
 */
#include "hdc/kpi_results.h"

namespace meridan {

const std::array<QString, 4>& kpi_indicator_titles() {
    static const std::array<QString, 4> titles = {
        QStringLiteral("มะเร็งลำไส้ใหญ่ (FIT)"),
        QStringLiteral("มะเร็งปากมดลูก (HPV)"),
        QStringLiteral("ไวรัสตับอักเสบ บี"),
        QStringLiteral("ไวรัสตับอักเสบ ซี"),
    };
    return titles;
}

const std::array<QString, 3>& kpi_measure_titles() {
    static const std::array<QString, 3> titles = {
        QStringLiteral("เป้าหมาย (คน)"),
        QStringLiteral("คัดกรองแล้ว (คน)"),
        QStringLiteral("ร้อยละ"),
    };
    return titles;
}

// Index 3 and any value outside 0 to 2 give hepatitis C, so callers must pass a valid index. The
// reference points into `year` and must not outlive it.
const KpiIndicator& kpi_indicator(const KpiYear& year, int indicator) {
    switch (indicator) {
        case 0:
            return year.colon_cancer;
        case 1:
            return year.cervical_cancer_5y;
        case 2:
            return year.hepatitis_b;
        default:
            return year.hepatitis_c;
    }
}

// 45 of 60 gives 75.0. The result is not capped: more screened than target gives a value above
// 100.
std::optional<double> kpi_percent(const KpiIndicator& k) {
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
    sheet.name = QStringLiteral("ผล 4 ตัวชี้วัด");
    sheet.title_lines
        << QStringLiteral("ผลการคัดกรอง 4 ตัวชี้วัดจากข้อมูล 43 แฟ้ม หน่วยบริการ %1").arg(hospcode);
    // A report without a code also counts as different, since an empty optional never equals a
    // string; the line then shows the placeholder.
    if (report.hospcode != hospcode) {
        sheet.title_lines << QStringLiteral("รหัสหน่วยบริการในรายงาน: %1")
                                 .arg(report.hospcode.value_or(QStringLiteral("(ไม่มี)")));
    }
    sheet.title_lines << QStringLiteral("คำนวณเมื่อ %1")
                             .arg(computed_at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    sheet.headings << QStringLiteral("ตัวชี้วัด") << QStringLiteral("รายการ");
    for (const KpiYear& y : report.data) sheet.headings << QStringLiteral("ปีงบ %1").arg(y.b_year);
    for (int i = 0; i < 4; ++i) {
        // The branches below follow the order of kpi_measure_titles(). The percentage goes in as
        // an unrounded number, unlike in kpi_percent_text(). Two label cells plus one cell per
        // year match the headings.
        for (int m = 0; m < 3; ++m) {
            std::vector<WorkbookCell> row{kpi_indicator_titles()[std::size_t(i)],
                                          kpi_measure_titles()[std::size_t(m)]};
            for (const KpiYear& y : report.data) {
                const KpiIndicator& k = kpi_indicator(y, i);
                if (m == 0) {
                    row.emplace_back(k.target);
                } else if (m == 1) {
                    row.emplace_back(k.screened);
                } else if (const auto p = kpi_percent(k)) {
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
