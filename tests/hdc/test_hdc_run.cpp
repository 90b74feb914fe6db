// The unit check before the KPI upload: only a report under the logged-in unit's own code goes out.
#include <gtest/gtest.h>

#include "common/user_error.h"
#include "hdc/hdc_run.h"

namespace meridan {
namespace {

TEST(ReportUnit, OnlyTheLoggedInUnitsOwnCodePasses) {
    struct Case {
        const char* what;
        std::optional<QString> report_code;
        bool passes;
        QString named;  ///< how the report's code appears in the message
    };
    const std::vector<Case> cases = {
        {"the unit's own", QStringLiteral("07001"), true, {}},
        {"another unit's", QStringLiteral("07002"), false, QStringLiteral("\"07002\"")},
        {"null first hospcode", std::nullopt, false, QStringLiteral("(ว่าง)")},
        {"stored with a blank", QStringLiteral(" 07001"), false, QStringLiteral("\" 07001\"")},
        {"empty", QString(), false, QStringLiteral("\"\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KpiReport r;
        r.hospcode = c.report_code;
        if (c.passes) {
            EXPECT_NO_THROW(check_report_unit(r, QStringLiteral("07001")));
            continue;
        }
        try {
            check_report_unit(r, QStringLiteral("07001"));
            ADD_FAILURE() << "passed";
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains(c.named)) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QStringLiteral("\"07001\""))) << e.text().toStdString();
        }
    }
}

}  // namespace
}  // namespace meridan
