// The unit check before the KPI upload: only a report under the logged-in unit's own code goes out.
// The store's turn: one per store file, however its path is written.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <thread>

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

TEST(StoreTurn, OneTurnPerStoreFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("local_hdc.db"));
    const auto turn = store_turn(db);
    ASSERT_TRUE(turn);
    // The same file reached through another spelling of its path shares the turn.
    EXPECT_EQ(store_turn(dir.path() + QStringLiteral("/./local_hdc.db")), turn);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_EQ(store_turn(QStringLiteral("local_hdc.db")), turn);
    ASSERT_TRUE(QDir::setCurrent(previous));
    // Another store has its own: a run there never waits for this one.
    const auto other = store_turn(dir.filePath(QStringLiteral("other.db")));
    EXPECT_NE(other, turn);
    std::unique_lock held(*turn);
    bool other_free = false, turn_free = true;
    std::thread([&] {
        other_free = std::unique_lock(*other, std::try_to_lock).owns_lock();
        turn_free = std::unique_lock(*turn, std::try_to_lock).owns_lock();
    }).join();
    EXPECT_TRUE(other_free);
    EXPECT_FALSE(turn_free);
}

}  // namespace
}  // namespace meridan
