#pragma once
// The four screening indicators (colon cancer by FIT, cervical cancer by HPV, hepatitis B and C)
// for the current fiscal year and the five before it, computed from everything the store holds.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "hdc/hdc_store.h"

namespace meridan {

struct KpiIndicator {
    long long target = 0;
    long long screened = 0;
    bool operator==(const KpiIndicator&) const = default;
};

struct KpiYear {
    QString b_year;  ///< fiscal year in the Buddhist era
    KpiIndicator colon_cancer;
    KpiIndicator cervical_cancer_5y;
    KpiIndicator hepatitis_b;
    KpiIndicator hepatitis_c;
    bool operator==(const KpiYear&) const = default;
};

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

}  // namespace meridan
