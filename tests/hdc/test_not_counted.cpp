// The screenings that did not count: every rule of the indicators leaving a row out, in its words;
// the rows of a year adding up to counted plus left out (counted by plain SQL), the screened count
// being the persons of the counted rows; a store of two units whose pids collide; and the
// command-line tool's JSON lines and workbook.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>
#include <set>

#include "hdc/hdc_store.h"
#include "hdc/indicators.h"
#include "hdc/not_counted.h"
#include "hdc/worklist.h"
#include "not_counted_store.h"
#include "support/test_cli.h"
#include "support/test_https.h"
#include "support/xlsx_readback.h"
#include "worklist_store.h"

namespace meridan {
namespace {

// The fiscal year carries the number of the calendar year it ends in, so the FIT of 2025-10-14
// below belongs to 2026. The Buddhist year shown to users is 543 higher: 2026 + 543 = 2569.
constexpr int Y = 2026;  // "2569"

// Gets the indicators' own numbers for a year by setting the clock to 1 June, which lies inside
// fiscal year y, and taking the last entry of the report as that year. The unit passed is 07001
// even when a caller is checking 07002, so the result is compared with decisions made over the
// whole store, not with one unit's page.
KpiYear kpi_year(HdcStore& store, int y) {
    const KpiReport r = calculate_indicators(
        store, "07001", [](const QString&) {}, fixed_clock(QDateTime(QDate(y, 6, 1), QTime(9, 0))));
    return r.data.back();
}

/// The distinct CIDs of the person rows that the counted rows of the year count for.
long long persons_of_counted(const IndicatorDecisions& d, std::size_t i) {
    // Holds CID groups, not person rows: two person rows with the same CID fall into one group and
    // count as one person, however many screenings they have.
    std::set<int> cids;
    for (const ScreeningDecision& s : d.screenings[i]) {
        if (!s.counted()) continue;
        for (const auto& j : s.persons) {
            // One screening can match several person rows, and a counted screening may still have
            // matches that fail a rule. Those are skipped here, so a person enters the set by a
            // match without faults.
            if (!j.faults) cids.insert(d.cid_group[j.person_row]);
        }
    }
    return qsizetype(cids.size());
}

/// Every store and year: rows = counted + left out + other units' rows, and the screened count
/// is the persons of the counted rows.
void expect_rows_add_up(HdcStore& store, const QString& unit, int y, bool single_unit) {
    // Sets four independent results against each other: the pages, the raw decisions, the
    // indicator report and a plain SQL count. A change to one rule that is not made in the others
    // shows up as a difference here, traced by year and indicator.
    SCOPED_TRACE(y);
    const NotCounted pages = build_not_counted(store, unit, y);
    const IndicatorDecisions d = indicator_decisions(store, y);
    const KpiYear kpi = kpi_year(store, y);
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        SCOPED_TRACE(INDICATORS[i].cli_name);
        const NotCountedPage& page = pages.pages[i];
        const long long rows = test::screening_rows_sql(store, test::indicator_codes_sql()[i], y);
        EXPECT_EQ(qsizetype(d.screenings[i].size()), rows);
        // In the two-unit store the colon page of 07001 has 11 rows of its own and 2 of the other
        // unit, and that of 07002 has 2 and 11. Both must give the 13 rows of the SQL count.
        EXPECT_EQ(page.rows + page.other_unit_rows, rows);
        EXPECT_EQ(page.rows, page.counted + qsizetype(page.left_out.size()));
        EXPECT_LE(page.counted_again, page.counted);
        // The field in INDICATORS is a pointer to a member of KpiYear, so one loop can read the
        // matching number for each indicator.
        EXPECT_EQ(persons_of_counted(d, i), (kpi.*INDICATORS[i].field).screened);
        // A page counts one unit's persons while the report covers the store, so with two units
        // the numbers may rightly differ and the caller passes false.
        if (single_unit) {
            EXPECT_EQ(page.persons, (kpi.*INDICATORS[i].field).screened);
        }
        for (const NotCountedRow& r : page.left_out) {
            // A left-out row must have at least one fault bit set; a row with none would be one
            // that should have counted.
            EXPECT_NE(r.faults, 0);
            EXPECT_FALSE(r.reason.isEmpty());
        }
    }
}

class NotCountedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<HdcStore>(dir.filePath("local_hdc.db"));
        test::write_not_counted_store(*store);
    }
    // Declared before the store, so it is destroyed after it: the database is closed before its
    // directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<HdcStore> store;
};

// Finds a row by pid and seq together, because one pid can have several screenings: pid 4 is left
// out with seq 1 on the colon page and with seq 2 on the last page. The result refers into the
// page, which must outlive it.
const NotCountedRow& row_of(const NotCountedPage& page, const char* pid, const char* seq) {
    for (const auto& r : page.left_out) {
        if (r.pid == QString::fromUtf8(pid) && r.seq == QString::fromUtf8(seq)) return r;
    }
    // Throwing ends the test with the missing pid and seq in the message, where returning a
    // reference would need a row to refer to.
    throw std::runtime_error(std::string("not on the page: ") + pid + "/" + seq);
}

TEST_F(NotCountedTest, EachRuleLeavesItsRowsOutInItsOwnWords) {
    const NotCounted pages = build_not_counted(*store, "07001", Y);
    EXPECT_EQ(pages.b_year(), QStringLiteral("2569"));
    struct Case {
        std::size_t indicator;
        const char *pid, *seq;
        ScreeningFaults faults;
        QString words;  // a part of the reason
    };
    // The first number is the position of the page, 0 for colon and 1 for cervical. The table has
    // to be complete, since its entries are tallied per page and compared with the page sizes. Pid
    // 98 breaks two rules at once: its fault bits are combined and its reason joins both texts
    // with a semicolon.
    const std::vector<Case> cases = {
        {0, "2", "1", FAULT_AGE_OUTSIDE, QStringLiteral("อายุในวันรับบริการ 49 ปี ไม่อยู่ในช่วง 50-70 ปี")},
        {0, "3", "1", FAULT_NO_BIRTH_DATE, QStringLiteral("วันเกิด 19701340 ไม่ใช่วันที่ที่ถูกต้อง")},
        {0, "4", "1", FAULT_NOT_THAI, QStringLiteral("ไม่ใช่สัญชาติไทย (NATION 048)")},
        {0, "11", "1", FAULT_NOT_THAI, QStringLiteral("ไม่ใช่สัญชาติไทย")},
        {1, "1", "2", FAULT_AGE_OUTSIDE, QStringLiteral("อายุในวันรับบริการ 65 ปี ไม่อยู่ในช่วง 30-60 ปี")},
        {1, "5", "1", FAULT_NOT_WOMAN, QStringLiteral("นับเฉพาะเพศหญิง (SEX 1)")},
        {1, "12", "1", FAULT_NO_DIAGNOSIS,
         QStringLiteral("การรับบริการครั้งนี้ (PID 12, SEQ 1) ไม่มีรหัสวินิจฉัยในแฟ้ม DIAGNOSIS_OPD")},
        {2, "99", "1", FAULT_NO_PERSON, QStringLiteral("ไม่พบบุคคล PID 99 ในแฟ้ม PERSON")},
        {2, "98", "1", FAULT_NO_PERSON | FAULT_NO_DIAGNOSIS,
         QStringLiteral("ไม่พบบุคคล PID 98 ในแฟ้ม PERSON; การรับบริการครั้งนี้ (PID 98, SEQ 1)")},
        {3, "4", "2", FAULT_NOT_THAI, QStringLiteral("NATION 048")},
    };
    std::array<std::size_t, INDICATOR_COUNT> on_page{};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pid) + "/" + c.seq);
        const NotCountedRow& r = row_of(pages.pages[c.indicator], c.pid, c.seq);
        // Compared for equality, not bit by bit, so an additional fault on a row fails as well as
        // a missing one.
        EXPECT_EQ(r.faults, c.faults);
        EXPECT_TRUE(r.reason.contains(c.words)) << r.reason.toStdString();
        ++on_page[c.indicator];
    }
    // Nothing else is left out: the lower-case code, the null and blank CIDs, the pid with one
    // Thai row of two and the same persons again all count.
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i)
        EXPECT_EQ(pages.pages[i].left_out.size(), on_page[i]) << i;

    struct Numbers {
        long long rows, counted, again, persons;
    };
    // The numbers hang together: for colon 11 rows less 7 counted leaves the 4 in the table above,
    // and 7 counted less 2 repeats gives 5 persons. The last page has its single row left out, so
    // its other numbers are 0.
    const std::array<Numbers, INDICATOR_COUNT> numbers = {{
        {11, 7, 2, 5},  // colon: 8 (the null CID) and 16 (person 1's CID) again
        {5, 2, 1, 1},   // cervical: 6's second HPV again
        {4, 2, 0, 2},
        {1, 0, 0, 0},
    }};
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        SCOPED_TRACE(i);
        const NotCountedPage& p = pages.pages[i];
        EXPECT_EQ(p.rows, numbers[i].rows);
        EXPECT_EQ(p.counted, numbers[i].counted);
        EXPECT_EQ(p.counted_again, numbers[i].again);
        EXPECT_EQ(p.persons, numbers[i].persons);
        EXPECT_EQ(p.other_unit_rows, 0);
    }
    EXPECT_EQ(not_counted_count_text(pages.pages[0]), QStringLiteral("ไม่ถูกนับ 4 จาก 11 รายการ"));
    EXPECT_TRUE(not_counted_numbers_text(pages.pages[0])
                    .startsWith(QStringLiteral("นับได้ 7 รายการ เป็น 5 ราย (2 รายการเป็นการคัดกรองซ้ำ")));

    // The person as the outreach list shows persons; none for a pid no person row has.
    const NotCountedRow& two = row_of(pages.pages[0], "2", "1");
    EXPECT_EQ(two.day, QDate(2025, 10, 14));
    EXPECT_EQ(two.code, QStringLiteral("1B0060"));
    EXPECT_EQ(two.hn, QStringLiteral("HN2"));
    // The prename code as its title, as the outreach list reads it.
    EXPECT_EQ(two.name, QStringLiteral("นางสาว สม*** ใจ***"));
    EXPECT_EQ(two.birth, QStringLiteral("1975-10-15"));
    // Age is taken on the day of service. Born on 1975-10-15 and screened on 2025-10-14, this
    // person is one day short of 50 and so falls outside 50-70.
    EXPECT_EQ(two.age, 49);
    EXPECT_EQ(two.hospcode, QStringLiteral("07001"));
    const NotCountedRow& stray = row_of(pages.pages[2], "99", "1");
    EXPECT_FALSE(stray.has_person);
    // Without a person row the name and age are unset, not an empty text or 0 years; the
    // command-line tool writes them as null.
    EXPECT_FALSE(stray.name);
    EXPECT_FALSE(stray.age);
    // In the order of the days.
    EXPECT_EQ(pages.pages[0].left_out.front().pid, QStringLiteral("2"));
    EXPECT_EQ(pages.pages[0].left_out.back().pid, QStringLiteral("4"));
}

TEST_F(NotCountedTest, RowsAddUpInEveryYearAndStore) {
    for (int y : {2020, 2025, 2026, 2027}) expect_rows_add_up(*store, "07001", y, true);

    // The outreach list's store: screenings without their own hospcode, no diagnosis table.
    HdcStore other(dir.filePath("worklist.db"));
    test::write_worklist_store(other);
    for (int y : {2015, 2020, 2022, 2024, 2026, 2027}) expect_rows_add_up(other, "07001", y, true);
    const NotCounted pages = build_not_counted(other, "07001", 2026);
    EXPECT_EQ(row_of(pages.pages[0], "1", "1").faults, FAULT_AGE_OUTSIDE);  // 49 at its FIT
    other.exec("DROP TABLE diagnosis_opd");
    expect_rows_add_up(other, "07001", 2026, true);
    // The range is a data member of the returned temporary, which keeps that temporary alive for
    // the whole loop. Turning pages into a function that returns a reference could end its life
    // too early.
    for (const auto& page : build_not_counted(other, "07001", 2026).pages) {
        EXPECT_EQ(page.counted, 0);
        // Tested as a bit because a row may break other rules too. With the table gone no
        // screening has a diagnosis, so nothing counts and every left-out row carries this fault.
        for (const auto& r : page.left_out) EXPECT_TRUE(r.faults & FAULT_NO_DIAGNOSIS);
    }
}

TEST_F(NotCountedTest, TwoUnitsEachSeeOnlyTheirOwnRows) {
    HdcStore both(dir.filePath("two_units.db"));
    test::write_not_counted_store(both, true);
    // The fixture's store holds 07001 alone and serves as the baseline: adding a second unit must
    // not change which of 07001's rows are left out, or why.
    const NotCounted mine = build_not_counted(*store, "07001", Y);
    for (const char* unit : {"07001", "07002"}) {
        SCOPED_TRACE(unit);
        const NotCounted pages = build_not_counted(both, unit, Y);
        expect_rows_add_up(both, unit, Y, false);
        for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
            const NotCountedPage& page = pages.pages[i];
            const std::string& codes = test::indicator_codes_sql()[i];
            EXPECT_EQ(page.rows, test::screening_rows_sql(both, codes, Y, unit));
            const char* other = std::string(unit) == "07001" ? "07002" : "07001";
            EXPECT_EQ(page.other_unit_rows, test::screening_rows_sql(both, codes, Y, other));
            for (const auto& r : page.left_out) {
                EXPECT_EQ(r.unit, QString::fromLatin1(unit));
                // The unit comes from the screening and is there for each row, but hospcode
                // describes the person, so it is compared where a person was found.
                if (r.has_person) {
                    EXPECT_EQ(r.hospcode, QString::fromLatin1(unit));
                }
            }
        }
    }
    // The first unit's left-out rows are those of its store alone, though pid 1 now also has a
    // person row of the other unit.
    const NotCounted a = build_not_counted(both, "07001", Y);
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        // Stops the test on a difference in size, as the loop below indexes both lists with the
        // same k. Comparing by position also requires the same order in both stores.
        ASSERT_EQ(a.pages[i].left_out.size(), mine.pages[i].left_out.size()) << i;
        for (std::size_t k = 0; k < a.pages[i].left_out.size(); ++k) {
            EXPECT_EQ(a.pages[i].left_out[k].reason, mine.pages[i].left_out[k].reason);
            EXPECT_EQ(a.pages[i].left_out[k].unit, QStringLiteral("07001"));
        }
    }
    // These mirror the page of 07002 below: its 2 rows are 1 counted and 1 left out, pid 51. In
    // the same way its page reports 07001's 11 rows and 4 left out as the other unit's.
    EXPECT_EQ(a.pages[0].other_unit_rows, 2);
    EXPECT_EQ(a.pages[0].other_unit_left_out, 1);
    EXPECT_TRUE(not_counted_numbers_text(a.pages[0])
                    .contains(QStringLiteral("หน่วยบริการอื่นในคลังข้อมูล 2 รายการ")));

    const NotCounted b = build_not_counted(both, "07002", Y);
    struct Case {
        std::size_t indicator;
        const char* pid;
        ScreeningFaults faults;
    };
    for (const Case& c : std::vector<Case>{{0, "51", FAULT_NO_DIAGNOSIS},
                                           {2, "50", FAULT_NOT_THAI},
                                           {3, "77", FAULT_NO_PERSON}}) {
        ASSERT_EQ(b.pages[c.indicator].left_out.size(), 1u) << c.indicator;
        EXPECT_EQ(b.pages[c.indicator].left_out[0].pid, QString::fromLatin1(c.pid));
        EXPECT_EQ(b.pages[c.indicator].left_out[0].faults, c.faults);
    }
    EXPECT_TRUE(b.pages[1].left_out.empty());
    EXPECT_EQ(b.pages[0].counted, 1);  // pid 1 of 07002, counted for both units' pid-1 persons
    // One counted row gives two persons here, so in a store of several units persons cannot be
    // worked out as counted less counted_again.
    EXPECT_EQ(b.pages[0].persons, 2);
    EXPECT_EQ(b.pages[0].other_unit_rows, 11);
    EXPECT_EQ(b.pages[0].other_unit_left_out, 4);
}

TEST_F(NotCountedTest, TheOutreachListCarriesThePagesAndAsksJhcisForTheirNames) {
    const Worklist list = build_worklist(*store, "07001", Y);
    EXPECT_EQ(list.not_counted.fiscal_year, Y);
    EXPECT_EQ(list.not_counted.pages[0].left_out.size(), 4u);
    const QStringList pids = worklist_unit_pids(list);
    for (const char* pid : {"2", "3", "4", "11", "5", "12"}) EXPECT_TRUE(pids.contains(pid)) << pid;
    EXPECT_FALSE(pids.contains("99"));  // no person row: nobody to ask for

    // The names are written into the list passed in, so a copy is changed and the built list stays
    // as it was.
    Worklist named = list;
    PersonNames names;
    names.by_pid.insert("2", QStringLiteral("นายสมชาย ใจดี"));
    apply_jhcis_names(named, names);
    const NotCountedRow& two = row_of(named.not_counted.pages[0], "2", "1");
    EXPECT_EQ(two.name, QStringLiteral("นายสมชาย ใจดี"));
    EXPECT_TRUE(two.name_from_jhcis);
    // A failure is passed on as a note on the pages, so the reader learns why names from JHCIS may
    // be absent.
    names.failure = QStringLiteral("ตาราง person ไม่มีคอลัมน์ชื่อ");
    apply_jhcis_names(named, names);
    EXPECT_TRUE(named.not_counted.names_note.contains(QStringLiteral("ไม่มีคอลัมน์ชื่อ")));
}

class NotCountedCliTest : public NotCountedTest {
  protected:
    test::CliResult cli(QStringList args) {
        // Prepended in reverse, the value before its option, so that the arguments begin with
        // --deployment followed by the path.
        args.prepend(deployment);
        args.prepend(QStringLiteral("--deployment"));
        return test::run_cli(args);
    }
    // The base runs first because the deployment is written into its directory. The store is
    // closed at the end, so the tool opens the database file without this process still holding
    // it.
    void SetUp() override {
        NotCountedTest::SetUp();
        test::TestDeployment d;
        d.server_url = QStringLiteral("https://127.0.0.1:1");
        d.allowed_hospcodes = {QStringLiteral("07001"), QStringLiteral("07002")};
        deployment = d.write(dir.path());
        store->close();
    }
    QString deployment;
};

TEST_F(NotCountedCliTest, JsonLinesAndTheWorkbook) {
    const QString db = dir.filePath("local_hdc.db");
    // The date selects the fiscal year and does not cut it off: 2025-10-01 is the first day of
    // 2569, yet the rows of 14 October and later are listed.
    const test::CliResult colon =
        cli({"hdc-worklist", "--store", db, "--hospcode", "07001", "--date", "2025-10-01",
             "--indicator", "colon", "--not-counted"});
    ASSERT_EQ(colon.exit_code, 0) << colon.err.toStdString();
    // Trimming drops the final newline, which would otherwise split off an empty fifth line.
    const QList<QByteArray> lines = colon.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(first.value("indicator").toString(), "colon");
    EXPECT_EQ(first.value("b_year").toString(), "2569");
    EXPECT_EQ(first.value("date").toString(), "2025-10-14");
    EXPECT_EQ(first.value("code").toString(), "1B0060");
    EXPECT_EQ(first.value("pid").toString(), "2");
    EXPECT_EQ(first.value("seq").toString(), "1");
    EXPECT_EQ(first.value("age").toInt(), 49);
    EXPECT_EQ(first.value("faults").toArray(), QJsonArray{"age_outside"});
    EXPECT_TRUE(first.value("reason").toString().contains(QStringLiteral("49 ปี")));
    // The summary goes to the error stream, leaving standard output to the JSON lines for programs
    // that read it.
    EXPECT_TRUE(colon.err.contains(QStringLiteral("ไม่ถูกนับ 4 จาก 11 รายการ")))
        << colon.err.toStdString();
    // The keys come in a fixed order, for readers that compare lines.
    EXPECT_TRUE(lines[0].startsWith("{\"indicator\":\"colon\",\"b_year\":\"2569\",\"date\":"));

    const test::CliResult all = cli({"hdc-worklist", "--store", db, "--hospcode", "07001", "--date",
                                     "2025-10-01", "--not-counted"});
    ASSERT_EQ(all.exit_code, 0);
    const QList<QByteArray> every = all.out.trimmed().split('\n');
    ASSERT_EQ(every.size(), 4 + 3 + 2 + 1);
    const QJsonObject stray = QJsonDocument::fromJson(every[8]).object();
    EXPECT_EQ(stray.value("pid").toString(), "98");
    EXPECT_TRUE(stray.value("name").isNull());
    EXPECT_TRUE(stray.value("age").isNull());
    // The parentheses keep the macro from reading the comma inside the braces as one between its
    // arguments.
    EXPECT_EQ(stray.value("faults").toArray(), (QJsonArray{"no_person", "no_diagnosis"}));

    const QString out = dir.filePath("not_counted.xlsx");
    const test::CliResult wb = cli({"hdc-worklist", "--store", db, "--hospcode", "07001", "--date",
                                    "2025-10-01", "--not-counted", "--xlsx", out});
    ASSERT_EQ(wb.exit_code, 0) << wb.err.toStdString();
    EXPECT_TRUE(wb.out.isEmpty());
    test::expect_private_workbook(out);
    const test::ReadBack book = test::read_xlsx_with_openpyxl(out);
    ASSERT_EQ(book.sheet_names.size(), 4);
    const std::array<int, 4> counts = {4, 3, 2, 1};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(book.sheet_names[i].startsWith(QStringLiteral("ไม่ถูกนับ")));
        const QJsonArray rows = book.rows(book.sheet_names[i]);
        QString title;
        int heading = -1;
        for (int r = 0; r < rows.size(); ++r) {
            // The heading row is recognised by its first cell. It is noted before the title is
            // extended, so the title gathers the lines above it and neither the heading nor the
            // data.
            const QString a = rows[r].toArray()[0].toString();
            if (a == QStringLiteral("ลำดับ")) heading = r;
            if (heading < 0) title += a + '\n';
        }
        // Has to stop the test here, since the row at this index is read below and -1 would lie
        // outside the array.
        ASSERT_GE(heading, 0);
        EXPECT_TRUE(title.contains(QStringLiteral("ผลงานที่ไม่ถูกนับ")));
        EXPECT_TRUE(title.contains(QStringLiteral("07001")));
        EXPECT_TRUE(title.contains(QStringLiteral("2569")));
        EXPECT_TRUE(title.contains(QStringLiteral("ข้อมูลส่วนบุคคล")));
        EXPECT_EQ(rows.size() - heading - 1, counts[std::size_t(i)]);
        EXPECT_EQ(rows[heading].toArray().last().toString(), QStringLiteral("เหตุที่ไม่ถูกนับ"));
    }
    const QJsonArray cervical = book.rows(book.sheet_names[1]);
    // By day: 12's undiagnosed HPV of October first, 5's of March last.
    EXPECT_TRUE(cervical[cervical.size() - 3].toArray().last().toString().contains(
        QStringLiteral("DIAGNOSIS_OPD")));
    EXPECT_TRUE(cervical.last().toArray().last().toString().contains(QStringLiteral("เพศหญิง")));
}

}  // namespace
}  // namespace meridan
