// The demo unit's 43-file ZIPs, imported as the HDC tab imports them: in every fiscal year and for
// every indicator the screening rows add up to those counted and those on the page of screenings
// that did not count, the screened count is the persons of the counted rows, and each row on the
// page is a screening keyed without its diagnosis, the one fault the demo's files carry.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <set>

#include "common/clock.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_store.h"
#include "hdc/indicators.h"
#include "hdc/not_counted.h"
#include "hdc/not_counted_store.h"

namespace {

const QString HOSPCODE = QStringLiteral("03845");

TEST(DemoNotCounted, EveryUncountedScreeningIsOnThePageWithItsVisit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess p;
    const QString tool =
        qEnvironmentVariable("MERIDAN_TEST_TOOLS_DIR") + QStringLiteral("/meridan-demo-data");
    p.start(tool, {QStringLiteral("--out"), dir.path(), QStringLiteral("--hospcode"), HOSPCODE,
                   QStringLiteral("--date"), QStringLiteral("2026-06-15")});
    ASSERT_TRUE(p.waitForFinished(60000)) << tool.toStdString();
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QStringList zips;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.startsWith("hdc_zips="))
            zips = QString::fromUtf8(line.mid(9)).split(u' ', Qt::SkipEmptyParts);
    }
    ASSERT_EQ(zips.size(), 2);
    meridan::HdcStore store(dir.filePath(QStringLiteral("local_hdc.db")));
    for (int k = 0; k < zips.size(); ++k) {
        meridan::import_zip(store, dir.filePath(zips[k]), k + 1, int(zips.size()),
                            [](int, int, const QString&, int, int) {});
    }
    const meridan::KpiReport kpi = meridan::calculate_indicators(
        store, HOSPCODE, [](const QString&) {},
        meridan::fixed_clock(QDateTime(QDate(2026, 6, 15), QTime(12, 0))));
    ASSERT_EQ(kpi.data.size(), 6u);
    long long left_out_now = 0;
    for (int y = 2021; y <= 2026; ++y) {
        SCOPED_TRACE(y);
        const meridan::KpiYear& year = kpi.data[std::size_t(y - 2021)];
        const meridan::IndicatorDecisions d = meridan::indicator_decisions(store, y);
        const meridan::NotCounted pages = meridan::build_not_counted(store, HOSPCODE, y, d);
        for (std::size_t i = 0; i < meridan::INDICATOR_COUNT; ++i) {
            SCOPED_TRACE(meridan::INDICATORS[i].cli_name);
            const std::string& codes = meridan::test::indicator_codes_sql()[i];
            const meridan::NotCountedPage& page = pages.pages[i];
            const long long rows = meridan::test::screening_rows_sql(store, codes, y);
            EXPECT_GT(rows, 0);
            EXPECT_EQ(page.rows, rows);
            EXPECT_EQ(page.other_unit_rows, 0);
            EXPECT_EQ(page.rows, page.counted + qsizetype(page.left_out.size()));
            EXPECT_EQ(page.persons, (year.*meridan::INDICATORS[i].field).screened);
            std::set<int> cids;
            for (const auto& s : d.screenings[i]) {
                if (!s.counted()) continue;
                for (const auto& j : s.persons) {
                    if (!j.faults) cids.insert(d.cid_group[j.person_row]);
                }
            }
            EXPECT_EQ(qsizetype(cids.size()), (year.*meridan::INDICATORS[i].field).screened);
            EXPECT_EQ(qsizetype(page.left_out.size()),
                      meridan::test::undiagnosed_rows_sql(store, codes, y));
            for (const auto& r : page.left_out) {
                EXPECT_EQ(r.faults, meridan::FAULT_NO_DIAGNOSIS);
                EXPECT_TRUE(r.has_person);
                EXPECT_TRUE(r.reason.contains(QStringLiteral("SEQ %1").arg(*r.seq)));
            }
            if (y == 2026) left_out_now += qsizetype(page.left_out.size());
        }
    }
    EXPECT_GT(left_out_now, 0);  // the demo shows the page with something on it
}

}  // namespace
