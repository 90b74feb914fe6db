// The outreach list over a store with the indicators' edge cases: who is on each page, what the
// entries say, the check that the list leaves out exactly the target persons counted as screened
// (counted by plain SQL here), and the command-line tool's JSON lines and workbook.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include "hdc/hdc_store.h"
#include "hdc/indicators.h"
#include "hdc/worklist.h"
#include "support/test_cli.h"
#include "support/test_https.h"
#include "support/xlsx_readback.h"
#include "worklist_check.h"
#include "worklist_store.h"

namespace meridan {
namespace {

const QDate DAY(2025, 10, 1);  // fiscal year 2026, "2569"

QStringList pids_of(const WorklistPage& page) {
    QStringList out;
    for (const auto& p : page.persons) out << p.pid.value_or(QStringLiteral("(null)"));
    return out;
}

const WorklistPerson& person(const WorklistPage& page, const char* pid) {
    for (const auto& p : page.persons)
        if (p.pid == QString::fromUtf8(pid)) return p;
    throw std::runtime_error(std::string("not listed: ") + pid);
}

class WorklistTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<HdcStore>(dir.filePath("local_hdc.db"));
        test::write_worklist_store(*store);
    }
    KpiReport report() {
        return calculate_indicators(
            *store, "07001", [](const QString&) {}, fixed_clock(QDateTime(DAY, QTime(9, 0))));
    }

    QTemporaryDir dir;
    std::unique_ptr<HdcStore> store;
};

TEST_F(WorklistTest, EachPageListsTheTargetPersonsWithoutACountedScreening) {
    const Worklist list = build_worklist(*store, "07001", fiscal_year_of(DAY));
    EXPECT_EQ(list.b_year(), QStringLiteral("2569"));
    struct Case {
        const char* what;
        long long target;
        QStringList pids;
    };
    const std::vector<Case> cases = {
        // 1: 49 at its FIT; 3: no birth date; 8: screened before the year; 10: born on 1 October,
        // 49 at its FIT on the year's first day. 2 and 11 (70 on the last day) are screened; the
        // null CIDs 4 and 5 are two persons: 5 is screened, 4 is not.
        {"colon", 8, {"1", "3", "4", "8", "10"}},
        // 6 screened in the five-year span, 7 before it, 15 at 30.
        {"cervical", 3, {"7"}},
        // 8 has hepatitis B and is no target; 9's screening was at an undiagnosed visit.
        {"hepatitis B", 10, {"1", "2", "3", "4", "5", "6", "7", "9", "10", "11"}},
        // 9 screened in 2015: any stored year counts.
        {"hepatitis C", 11, {"1", "2", "3", "4", "5", "6", "7", "8", "10", "11"}},
    };
    // The counts take the null CIDs 4 and 5 for one person; the list for two.
    const std::array<long long, 4> null_cid_extra = {1, 0, 1, 1};
    const KpiReport kpi = report();
    const KpiYear& y0 = kpi.data.back();
    const std::array<const KpiIndicator*, 4> kpi_targets = {
        &y0.colon_cancer, &y0.cervical_cancer_5y, &y0.hepatitis_b, &y0.hepatitis_c};
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[std::size_t(i)];
        SCOPED_TRACE(c.what);
        const WorklistPage& page = list.pages[std::size_t(i)];
        EXPECT_EQ(page.target, c.target);
        EXPECT_EQ(page.target,
                  kpi_targets[std::size_t(i)]->target + null_cid_extra[std::size_t(i)]);
        EXPECT_EQ(pids_of(page), c.pids);
        // Target less the list is the number of target persons counted as screened, by SQL.
        EXPECT_EQ(page.target - qsizetype(page.persons.size()),
                  test::screened_targets_sql(*store, i, 2026, worklist_span_start(i, 2026)));
    }
    EXPECT_EQ(worklist_count_text(list.pages[0]), QStringLiteral("ยังไม่ได้คัดกรอง 5 จาก 8 ราย"));

    const WorklistPage& colon = list.pages[0];
    const WorklistPerson& one = person(colon, "1");
    EXPECT_EQ(one.rows_with_cid, 2);  // person 14 shares the CID
    EXPECT_EQ(one.hn, QStringLiteral("HN1"));
    EXPECT_EQ(one.name, QStringLiteral("สม*** ใจ***"));
    EXPECT_FALSE(one.name_from_jhcis);
    EXPECT_EQ(one.birth, QStringLiteral("1975-10-15"));
    EXPECT_EQ(one.age, 51);
    EXPECT_EQ(one.hid, QStringLiteral("h1"));
    EXPECT_EQ(one.village, QStringLiteral("3"));
    EXPECT_EQ(one.typearea, QStringLiteral("1"));
    EXPECT_FALSE(one.last_screening.isValid());  // its only FIT never counted
    EXPECT_EQ(person(colon, "3").birth, QStringLiteral("19701340"));
    EXPECT_EQ(person(colon, "3").age, 56);
    EXPECT_EQ(person(colon, "8").last_screening, QDate(2020, 1, 1));
    EXPECT_EQ(person(colon, "10").age, 50);
    EXPECT_EQ(person(list.pages[1], "7").last_screening, QDate(2021, 9, 1));
    EXPECT_FALSE(person(list.pages[2], "9").last_screening.isValid());
    EXPECT_EQ(person(list.pages[2], "4").rows_with_cid, 1);  // a null CID is nobody's: 4 alone
    EXPECT_TRUE(list.has_home);
    EXPECT_FALSE(person(colon, "8").village);
}

TEST_F(WorklistTest, YearsAndStoresOfOtherShapes) {
    // The check holds in other years too, and the spans move with the year.
    for (int y : {2025, 2026, 2027, 2031}) {
        SCOPED_TRACE(y);
        const Worklist list = build_worklist(*store, "07001", y);
        const KpiReport kpi = calculate_indicators(
            *store, "07001", [](const QString&) {},
            fixed_clock(QDateTime(QDate(y, 6, 1), QTime(9, 0))));
        for (int i = 0; i < 4; ++i) {
            const WorklistPage& page = list.pages[std::size_t(i)];
            const KpiYear& year = kpi.data.back();
            const std::array<long long, 4> targets = {
                year.colon_cancer.target, year.cervical_cancer_5y.target, year.hepatitis_b.target,
                year.hepatitis_c.target};
            // The list's persons are the counts' CIDs with the null CIDs 4 and 5 apart: never
            // fewer, and as plain SQL counts them.
            EXPECT_GE(page.target, targets[std::size_t(i)]) << i;
            const test::ListNumbers sql =
                test::list_numbers_sql(*store, i, y, worklist_span_start(i, y), "07001");
            EXPECT_EQ((test::ListNumbers{page.target, page.screened_in_target,
                                         page.screened_outside_target, page.other_unit_rows}),
                      sql)
                << i;
            EXPECT_EQ(page.target - qsizetype(page.persons.size()),
                      test::screened_targets_sql(*store, i, y, worklist_span_start(i, y)))
                << i;
        }
    }
    const Worklist y2027 = build_worklist(*store, "07001", 2027);
    EXPECT_EQ(person(y2027.pages[0], "2").last_screening, QDate(2025, 12, 1));
    // The cervical span of 2570 starts in October 2022: 6's HPV of March 2022 falls out of it.
    EXPECT_EQ(person(y2027.pages[1], "6").last_screening, QDate(2022, 3, 1));
    EXPECT_EQ(pids_of(build_worklist(*store, "07001", 2026).pages[1]), QStringList{"7"});

    // Without home.txt there are no villages; without diagnoses nobody is counted as screened.
    replace_table(*store, "home", {"x"}, {});
    store->exec("DROP TABLE home");
    store->exec("DROP TABLE diagnosis_opd");
    const Worklist bare = build_worklist(*store, "07001", 2026);
    EXPECT_FALSE(bare.has_home);
    EXPECT_FALSE(person(bare.pages[0], "1").village);
    for (const auto& page : bare.pages) EXPECT_EQ(qsizetype(page.persons.size()), page.target);
}

class WorklistCliTest : public WorklistTest {
  protected:
    test::CliResult cli(QStringList args) {
        args.prepend(deployment);
        args.prepend(QStringLiteral("--deployment"));
        return test::run_cli(args);
    }
    void SetUp() override {
        WorklistTest::SetUp();
        test::TestDeployment d;
        d.server_url = QStringLiteral("https://127.0.0.1:1");
        d.allowed_hospcodes = {QStringLiteral("07001")};
        deployment = d.write(dir.path());
        store->close();
    }
    QString deployment;
};

TEST_F(WorklistCliTest, JsonLinesAndTheWorkbook) {
    const QString db = dir.filePath("local_hdc.db");
    const test::CliResult one = cli({"hdc-worklist", "--store", db, "--hospcode", "07001", "--date",
                                     "2025-10-01", "--indicator", "colon"});
    ASSERT_EQ(one.exit_code, 0) << one.err.toStdString();
    const QList<QByteArray> lines = one.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(first.value("indicator").toString(), "colon");
    EXPECT_EQ(first.value("b_year").toString(), "2569");
    EXPECT_EQ(first.value("pid").toString(), "1");
    EXPECT_EQ(first.value("name").toString(), QStringLiteral("สม*** ใจ***"));
    EXPECT_EQ(first.value("village").toString(), "3");
    EXPECT_EQ(first.value("age").toInt(), 51);
    EXPECT_TRUE(first.value("last_screening").isNull());
    EXPECT_EQ(QJsonDocument::fromJson(lines[3]).object().value("last_screening").toString(),
              "2020-01-01");
    EXPECT_TRUE(one.err.contains(QStringLiteral("ยังไม่ได้คัดกรอง 5 จาก 8 ราย")));

    const test::CliResult all =
        cli({"hdc-worklist", "--store", db, "--hospcode", "07001", "--date", "2025-10-01"});
    ASSERT_EQ(all.exit_code, 0);
    EXPECT_EQ(all.out.trimmed().split('\n').size(), 5 + 1 + 10 + 10);

    const QString out = dir.filePath("outreach.xlsx");
    const test::CliResult wb = cli({"hdc-worklist", "--store", db, "--hospcode", "07001", "--date",
                                    "2025-10-01", "--xlsx", out});
    ASSERT_EQ(wb.exit_code, 0) << wb.err.toStdString();
    EXPECT_TRUE(wb.out.isEmpty());
    test::expect_private_workbook(out);
    const test::ReadBack book = test::read_xlsx_with_openpyxl(out);
    ASSERT_EQ(book.sheet_names.size(), 4);
    const std::array<int, 4> counts = {5, 1, 10, 10};
    for (int i = 0; i < 4; ++i) {
        const QJsonArray rows = book.rows(book.sheet_names[i]);
        QString title;
        int heading = -1;
        for (int r = 0; r < rows.size(); ++r) {
            const QString a = rows[r].toArray()[0].toString();
            if (a == QStringLiteral("ลำดับ")) heading = r;
            if (heading < 0) title += a + '\n';
        }
        ASSERT_GE(heading, 0);
        EXPECT_TRUE(title.contains(QStringLiteral("07001"))) << title.toStdString();
        EXPECT_TRUE(title.contains(QStringLiteral("2569")));
        EXPECT_TRUE(title.contains(QStringLiteral("ข้อมูลส่วนบุคคล")));
        EXPECT_EQ(rows.size() - heading - 1, counts[std::size_t(i)]) << i;
    }
    const QJsonArray colon = book.rows(book.sheet_names[0]);
    const QJsonArray last = colon.last().toArray();
    EXPECT_EQ(last[1].toString(), "10");
    EXPECT_EQ(last[6].toDouble(), 50.0);

    // Usage and missing stores.
    EXPECT_EQ(cli({"hdc-worklist", "--store", db, "--hospcode", "07001"}).exit_code, 2);
    EXPECT_EQ(cli({"hdc-worklist", "--store", db, "--hospcode", "07001", "--date", "2025-10-01",
                   "--indicator", "flu"})
                  .exit_code,
              2);
    const QString absent = dir.filePath("absent.db");
    EXPECT_EQ(
        cli({"hdc-worklist", "--store", absent, "--hospcode", "07001", "--date", "2025-10-01"})
            .exit_code,
        1);
    EXPECT_FALSE(QFile::exists(absent));
}

}  // namespace
}  // namespace meridan
