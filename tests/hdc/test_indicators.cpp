// The screening indicators over small stores: fiscal-year turns, ages, diagnosed visits, the
// hepatitis targets, distinct CIDs with nulls, and the failures of missing inputs.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include "common/user_error.h"
#include "hdc/hdc_store.h"
#include "hdc/indicators.h"

namespace meridan {
namespace {

// Checks calculate_indicators end to end: a test on the fixture writes rows with put(), calls
// run() for a chosen day, and compares the target and screened counts of one fiscal year. put()
// has to come first, because run() reads whatever tables the store then holds. The store lives as
// long as one test, so a second put() in the same test replaces tables rather than starting from
// nothing. The JSON test at the end needs no store and checks only how a report is written out.
const StoreValue N = std::nullopt;
// A null pointer becomes a null cell while "" stays an empty string. The two must stay apart,
// because the CID test counts them as two different persons.
StoreValue v(const char* s) {
    return s ? StoreValue(QString::fromUtf8(s)) : N;
}

struct P {  // a person row; nullptr is a null cell
    const char* pid;
    const char* cid;
    // The defaults describe someone inside the base target: aged 55 in fiscal 2025, so in the
    // colon and both hepatitis targets, but not the cervical one, which needs sex "2". A test
    // therefore spells out only the cells it is about.
    const char* birth = "19700101";
    const char* sex = "1";
    const char* typearea = "1";
    const char* discharge = "9";
    const char* nation = "099";
    const char* hospcode = "07001";
};
struct S {  // a screening row
    const char* pid;
    // pid and seq together identify the visit. A screening counts only if a diagnosis row carries
    // the same pair.
    const char* seq;
    const char* ppspecial;
    const char* date_serv;
};
struct D {  // a diagnosis row
    const char* pid;
    const char* seq;
    const char* diagcode;
};

class IndicatorsTest : public ::testing::Test {
  protected:
    void SetUp() override { store = std::make_unique<HdcStore>(dir.filePath("local_hdc.db")); }

    // An empty diags vector writes a diagnosis table without rows, while nullopt does not touch
    // the table at all, so one from an earlier put() stays in place.
    void put(const std::vector<P>& persons, const std::vector<S>& pps,
             const std::optional<std::vector<D>>& diags) {
        std::vector<StoreRow> rows;
        for (const auto& p : persons) {
            // Cells are matched to columns by position, so this order must follow the column list
            // given to replace_table below.
            rows.push_back({v(p.hospcode), v(p.pid), v(p.cid), v(p.birth), v(p.sex), v(p.typearea),
                            v(p.discharge), v(p.nation)});
        }
        replace_table(*store, "person",
                      {"hospcode", "pid", "cid", "birth", "sex", "typearea", "discharge", "nation"},
                      rows);
        // The vector is reused for tables of different widths; without the clear, eight-cell
        // person rows would go into the four-column screening table.
        rows.clear();
        for (const auto& s : pps)
            rows.push_back({v(s.pid), v(s.seq), v(s.ppspecial), v(s.date_serv)});
        replace_table(*store, "specialpp", {"pid", "seq", "ppspecial", "date_serv"}, rows);
        if (diags) {
            rows.clear();
            for (const auto& d : *diags) rows.push_back({v(d.pid), v(d.seq), v(d.diagcode)});
            replace_table(*store, "diagnosis_opd", {"pid", "seq", "diagcode"}, rows);
        }
    }

    KpiReport run(QDate today, const QString& hospcode = QStringLiteral("07001")) {
        log.clear();
        int reads = 0;
        const Clock clock = [&] {
            // Counting the reads pins that a calculation asks for the time once, so a single
            // report cannot mix two days, or two fiscal years around 1 October.
            ++reads;
            return QDateTime(today, QTime(9, 30));
        };
        KpiReport r = calculate_indicators(
            *store, hospcode, [&](const QString& l) { log << l; }, clock);
        // Not reached when the calculation throws, so the tests of failures see only the
        // exception.
        EXPECT_EQ(reads, 1);
        return r;
    }

    // Finds a year by its Buddhist-era label, the Gregorian fiscal year plus 543: fiscal 2025 is
    // "2568". An absent year throws, which fails the test.
    static const KpiYear& year(const KpiReport& r, const char* b_year) {
        for (const auto& y : r.data) {
            if (y.b_year == QLatin1String(b_year)) return y;
        }
        throw std::runtime_error("no such year");
    }

    // Declared before the store so that it is destroyed after it: the database is released before
    // its directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<HdcStore> store;
    QStringList log;
};

// A report covers six fiscal years, oldest first, ending with the current one. 30 September 2025
// is still in fiscal 2025 (2568), and the next day opens fiscal 2026 (2569), so both ends move by
// one. Empty tables still give all six entries.
TEST_F(IndicatorsTest, FiscalYearsTurnOnFirstOfOctober) {
    put({}, {}, std::nullopt);
    const auto sept = run(QDate(2025, 9, 30));
    ASSERT_EQ(sept.data.size(), 6u);
    EXPECT_EQ(sept.data.front().b_year, "2563");
    EXPECT_EQ(sept.data.back().b_year, "2568");
    const auto oct = run(QDate(2025, 10, 1));
    EXPECT_EQ(oct.data.front().b_year, "2564");
    EXPECT_EQ(oct.data.back().b_year, "2569");
    EXPECT_EQ(fiscal_year_of(QDate(2025, 12, 31)), 2026);
    EXPECT_EQ(fiscal_year_of(QDate(2025, 1, 1)), 2025);
}

TEST_F(IndicatorsTest, ScreeningPeriodIncludesBothEnds) {
    // Persons 1 and 2 are screened on the first and last day of fiscal 2025, giving 2 for 2568.
    // Person 3, one day before it starts, falls to 2567. Both procedure codes used here count for
    // the colon indicator.
    put({{"1", "A"}, {"2", "B"}, {"3", "C"}},
        {{"1", "1", "1B0060", "20241001"},
         {"2", "2", "1B0061", "20250930"},
         {"3", "3", "1B0060", "20240930"}},
        std::vector<D>{{"1", "1", "Z000"}, {"2", "2", "Z000"}, {"3", "3", "Z000"}});
    const auto r = run(QDate(2025, 9, 30));
    EXPECT_EQ(year(r, "2568").colon_cancer, (KpiIndicator{3, 2}));
    EXPECT_EQ(year(r, "2567").colon_cancer, (KpiIndicator{3, 1}));
    EXPECT_EQ(year(r, "2566").colon_cancer, (KpiIndicator{3, 0}));  // a year without screenings
    EXPECT_EQ(year(r, "2563").colon_cancer, (KpiIndicator{3, 0}));  // age 50 in 2020
    // One opening line plus one for each of the six years.
    EXPECT_EQ(log.size(), 7);
    EXPECT_EQ(log.front(), QStringLiteral("กำลังดึงและทำความสะอาดข้อมูล (Data Cleansing)..."));
    EXPECT_EQ(log.back(),
              QStringLiteral("✅ ปี 2568 คำนวณเสร็จสิ้น (FIT: 2, HPV: 0, HepB: 0, HepC: 0)"));
}

TEST_F(IndicatorsTest, TargetUsesYearAgeScreeningUsesExactAge) {
    // The target age is fiscal year minus birth year, 2026 - 1975 = 51 for A, B and C. Month 13
    // makes C's date invalid, but its year can still be read. D, 36 in the year and the only
    // woman, is the whole cervical target.
    put({{"1", "A", "19751015"},
         {"2", "B", "19751015"},
         {"3", "C", "19751340"},
         {"4", "D", "19901331", "2"}},
        {{"1", "1", "1B0060", "20251014"},
         {"2", "1", "1B0060", "20251015"},
         {"3", "1", "1B0060", "20251015"},
         {"4", "1", "1B0046", "20251015"}},
        std::vector<D>{{"1", "1", "Z"}, {"2", "1", "Z"}, {"3", "1", "Z"}, {"4", "1", "Z"}});
    const auto r = run(QDate(2025, 10, 1));
    const auto& y = year(r, "2569");
    // A is 51 in the year but 49 on the day before the birthday; B turns 50 that day; C's date
    // is invalid, so C is a target but never screened; D likewise for the cervical indicator.
    EXPECT_EQ(y.colon_cancer, (KpiIndicator{3, 1}));
    EXPECT_EQ(y.cervical_cancer_5y, (KpiIndicator{1, 0}));
}

TEST_F(IndicatorsTest, BirthRules) {
    struct Case {
        const char* birth;
        long long colon_2026;  // target, age 50..70 in 2026: births 1956..1976
        long long hep;         // births up to 1992
    };
    // Only the first four characters after trimming matter, so "1976" and "196001011234" both
    // work. A null or unreadable year, full-width digits included, keeps a person out of the colon
    // target but inside the hepatitis ones.
    const std::vector<Case> cases = {
        {"19760312", 1, 1},     {"1976", 1, 1},         {"19551231", 0, 1}, {"19930101", 0, 0},
        {nullptr, 0, 1},        {"  1960 ", 1, 1},      {"abcd0101", 0, 1}, {"0000", 0, 1},
        {"１９６０0101", 0, 1}, {"196001011234", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.birth ? c.birth : "null");
        put({{"1", "A", c.birth}}, {}, std::vector<D>{});
        const auto r = run(QDate(2025, 10, 1));
        EXPECT_EQ(year(r, "2569").colon_cancer.target, c.colon_2026);
        EXPECT_EQ(year(r, "2569").hepatitis_b.target, c.hep);
        // 2564 is the oldest year of this report. Expecting the same number as in 2569 shows that
        // the hepatitis birth limit does not move with the year.
        EXPECT_EQ(year(r, "2564").hepatitis_c.target, c.hep);
    }
}

// Typearea must be 1 or 3 and nation 099 or 99. Discharge must be 9 after trimming, with null,
// empty, "nan", "None" and "NULL" taken as 9. The match on those words is exact, so "none" is
// refused, and a null typearea gets no such default.
TEST_F(IndicatorsTest, BaseTargetCodesAndDischargeDefaults) {
    struct Case {
        P person;
        long long target;
    };
    const std::vector<Case> cases = {
        {{"1", "A", "19700101", "1", "1", "9", "099"}, 1},
        {{"1", "A", "19700101", "1", "3", " 9 ", "99"}, 1},
        {{"1", "A", "19700101", "1", "2", "9", "099"}, 0},
        {{"1", "A", "19700101", "1", "1", "1", "099"}, 0},
        {{"1", "A", "19700101", "1", "1", "9", "100"}, 0},
        {{"1", "A", "19700101", "1", "1", nullptr, "099"}, 1},
        {{"1", "A", "19700101", "1", "1", "", "099"}, 1},
        {{"1", "A", "19700101", "1", "1", " nan ", "099"}, 1},
        {{"1", "A", "19700101", "1", "1", "None", "099"}, 1},
        {{"1", "A", "19700101", "1", "1", "NULL", "099"}, 1},
        {{"1", "A", "19700101", "1", "1", "none", "099"}, 0},
        {{"1", "A", "19700101", "1", "01", "9", "099"}, 0},
        {{"1", "A", "19700101", "1", nullptr, "9", "099"}, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        put({cases[i].person}, {}, std::vector<D>{});
        EXPECT_EQ(year(run(QDate(2025, 1, 1)), "2568").colon_cancer.target, cases[i].target);
    }
}

// Target and screened are counted separately and may be different people. For colon, C is the one
// target and A the one screened. For cervical, nobody is a target yet A is screened, so screened
// can exceed target.
TEST_F(IndicatorsTest, ScreenedSideIsAnyThaiPersonOfTheRightAge) {
    put({{"1", "A", "19700101", "2", "4", "1", "099"},  // Thai, discharged, outside the area
         {"2", "B", "19700101", "2", "1", "9", "100"},  // not Thai
         {"3", "C", "19700101", "1", "1", "9", "99"}},  // Thai man: no HPV count
        {{"1", "1", " 1b0060 ", "20250101"},
         {"2", "1", "1B0060", "20250101"},
         {"1", "2", "1B0046", "20250101"},
         {"3", "2", "1B0046", "20250101"}},
        std::vector<D>{{"1", "1", "Z"}, {"2", "1", "Z"}, {"1", "2", "Z"}, {"3", "2", "Z"}});
    const auto& y = year(run(QDate(2025, 1, 1)), "2568");
    EXPECT_EQ(y.colon_cancer, (KpiIndicator{1, 1}));
    EXPECT_EQ(y.cervical_cancer_5y, (KpiIndicator{0, 1}));
}

TEST_F(IndicatorsTest, OnlyDiagnosedVisitsCount) {
    const std::vector<P> persons = {{"1", "A"}, {"2", "B"}};
    const std::vector<S> pps = {{"1", "1", "1B0060", "20250101"},
                                {"2", "7", "1B0060", "20250101"},
                                {"1 ", " 2", "1B0101", "20250101"}};
    // Keys are trimmed on both sides, so person 1's two visits match, while person 2's visit 7
    // finds only a diagnosis for visit 8. The lower-case b181 still counts as hepatitis B.
    put(persons, pps, std::vector<D>{{" 1", "1", "Z"}, {"2", "8", "Z"}, {"1", "2 ", "b181"}});
    auto y = year(run(QDate(2025, 1, 1)), "2568");
    EXPECT_EQ(y.colon_cancer.screened, 1);
    // Diagnosed with hepatitis B: out of that target, still counted as screened.
    EXPECT_EQ(y.hepatitis_b, (KpiIndicator{1, 1}));
    EXPECT_EQ(y.hepatitis_c, (KpiIndicator{2, 0}));

    // Without a usable diagnosis table no visit is diagnosed and nobody is left out.
    for (const char* cols : {"none", "lacking diagcode"}) {
        SCOPED_TRACE(cols);
        put(persons, pps, std::nullopt);
        // Needed because put() with nullopt leaves the diagnosis table written earlier in this
        // test.
        store->exec("DROP TABLE IF EXISTS diagnosis_opd");
        if (std::string(cols) != "none") {
            // The B181 row would take person 1 out of the hepatitis B target if it were read. With
            // no diagcode column the table counts as absent, and the target stays 2.
            replace_table(*store, "diagnosis_opd", {"pid", "seq", "diag"},
                          {{v("1"), v("2"), v("B181")}});
        }
        y = year(run(QDate(2025, 1, 1)), "2568");
        EXPECT_EQ(y.colon_cancer, (KpiIndicator{2, 0}));
        EXPECT_EQ(y.hepatitis_b, (KpiIndicator{2, 0}));
    }
}

// B1800 and B16 take two of the five persons out of the hepatitis B target, B1820 and B171 two
// others out of hepatitis C, leaving 3 in each. Plain B17 is too short to match and excludes
// nobody.
TEST_F(IndicatorsTest, HepatitisDiagnosesByPrefix) {
    put({{"1", "A"}, {"2", "B"}, {"3", "C"}, {"4", "D"}, {"5", "E"}}, {},
        std::vector<D>{{"1", "1", "B1800"},
                       {"2", "1", "B16"},
                       {"3", "1", "B1820"},
                       {"4", "1", "B171"},
                       {"5", "1", "B17"}});
    const auto& y = year(run(QDate(2025, 1, 1)), "2568");
    EXPECT_EQ(y.hepatitis_b.target, 3);
    EXPECT_EQ(y.hepatitis_c.target, 3);
}

// CIDs are trimmed before they are compared, so "  " equals "" and " X " equals "X", and all null
// CIDs make one person. The single screening of pid 7 counts for both Y and Z, and a null pid
// matches a null pid, unlike equality in SQL, which adds W: 3 screened.
TEST_F(IndicatorsTest, DistinctCidsAndJoinsOnPid) {
    put({{"1", nullptr},
         {"2", nullptr},
         {"3", "  "},
         {"4", ""},
         {"5", "X"},
         {"6", " X "},
         {"7", "Y"},
         {"7", "Z"},
         {nullptr, "W"}},
        {{"7", "1", "1B0060", "20250101"}, {nullptr, "1", "1B0060", "20250101"}},
        std::vector<D>{{"7", "1", "Z"}, {nullptr, "1", "Z"}});
    const auto& y = year(run(QDate(2025, 1, 1)), "2568");
    // null; ""; "X"; "Y"; "Z"; "W"
    EXPECT_EQ(y.colon_cancer, (KpiIndicator{6, 3}));
}

// The stored value wins over the argument and is returned untrimmed. A null in that first row
// gives a null hospcode, not the argument, which is used only when there are no person rows.
TEST_F(IndicatorsTest, HospcodeFromFirstStoredPersonRow) {
    put({{"1", "A", "19700101", "1", "1", "9", "099", " 07002 "}, {"2", "B"}}, {},
        std::vector<D>{});
    EXPECT_EQ(run(QDate(2025, 1, 1), "07001").hospcode, QStringLiteral(" 07002 "));
    put({{"1", "A", "19700101", "1", "1", "9", "099", nullptr}}, {}, std::vector<D>{});
    EXPECT_EQ(run(QDate(2025, 1, 1)).hospcode, std::nullopt);
    put({}, {}, std::vector<D>{});
    EXPECT_EQ(run(QDate(2025, 1, 1), "07009").hospcode, QStringLiteral("07009"));
}

TEST_F(IndicatorsTest, MissingInputsFail) {
    put({{"1", "A"}}, {}, std::vector<D>{});
    store->exec("ALTER TABLE person DROP COLUMN nation");
    EXPECT_THROW(run(QDate(2025, 1, 1)), UserError);
    // Writes the person table afresh with its nation column, so the next failure can come only
    // from the dropped screening table.
    put({{"1", "A"}}, {}, std::vector<D>{});
    store->exec("DROP TABLE specialpp");
    try {
        run(QDate(2025, 1, 1));
        FAIL() << "no failure";
    } catch (const UserError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("specialpp"))) << e.text().toStdString();
    }
    store->exec("DROP TABLE person");
    EXPECT_THROW(run(QDate(2025, 1, 1)), UserError);
}

// Compares the exact text because the key order is part of the format, and a parsed QJsonObject
// sorts its keys and would hide a change. The hospcode checks that a quote is escaped and a Thai
// letter is written as is.
TEST(KpiReportJson, FieldOrderAndValues) {
    KpiReport r;
    r.hospcode = QStringLiteral("0700\"1ก");
    KpiYear y;
    y.b_year = QStringLiteral("2568");
    y.colon_cancer = {10, 2};
    y.cervical_cancer_5y = {3, 1};
    y.hepatitis_b = {4, 0};
    y.hepatitis_c = {5, 6};
    r.data = {y};
    EXPECT_EQ(r.to_json().toStdString(),
              "{\"hospcode\":\"0700\\\"1ก\",\"data\":[{\"b_year\":\"2568\","
              "\"colon_cancer\":{\"target\":10,\"screened\":2},"
              "\"cervical_cancer_5y\":{\"target\":3,\"screened\":1},"
              "\"hepatitis_b\":{\"target\":4,\"screened\":0},"
              "\"hepatitis_c\":{\"target\":5,\"screened\":6}}]}");
    // An unset hospcode must become null rather than an empty string, and no years an empty array.
    r.hospcode.reset();
    r.data.clear();
    EXPECT_EQ(r.to_json().toStdString(), "{\"hospcode\":null,\"data\":[]}");
    EXPECT_FALSE(QJsonDocument::fromJson(r.to_json()).isNull());
}

}  // namespace
}  // namespace meridan
