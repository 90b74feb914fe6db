// The outreach list's numbers against the counts and against plain SQL, on small stores with the
// cases that once broke it: null and blank CIDs (each such row a person of its own, judged by its
// own screenings), a real CID on two rows, screened persons outside the target, and a store with
// two units (nothing of the other on any page, its target rows counted as left out).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "hdc/hdc_store.h"
#include "hdc/indicators.h"
#include "hdc/worklist.h"
#include "worklist_check.h"
#include "worklist_store.h"

namespace meridan {
namespace {

const int Y0 = 2026;  // fiscal year 2569, from 1 October 2025

struct Row {
    const char *hospcode, *pid, *cid, *birth;
    const char* typearea = "1";
    const char* discharge = "9";
};
struct Fit {  // a FIT at a visit with a diagnosis
    const char *pid, *date;
};

struct Case {
    const char* name;
    std::vector<Row> persons;
    std::vector<Fit> fits;
    QStringList colon_listed;      ///< the unit's colon page, by pid, in stored order
    test::ListNumbers colon;       ///< its numbers
    bool counts_agree_on_persons;  ///< one unit, real CIDs only: the list's persons are the CIDs
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

void write_store(HdcStore& store, const Case& c) {
    std::vector<StoreRow> rows;
    for (const Row& r : c.persons) {
        rows.push_back({test::sv(r.hospcode), test::sv(r.pid), test::sv(r.cid), test::sv("สม***"),
                        test::sv("ใจ***"), test::sv("1"), test::sv(r.birth), test::sv(r.typearea),
                        test::sv(r.discharge), test::sv("099")});
    }
    replace_table(store, "person",
                  {"hospcode", "pid", "cid", "name", "lname", "sex", "birth", "typearea",
                   "discharge", "nation"},
                  rows);
    std::vector<StoreRow> pps, dx;
    for (const Fit& f : c.fits) {
        pps.push_back({test::sv(f.pid), test::sv("1"), test::sv("1B0060"), test::sv(f.date)});
        dx.push_back({test::sv(f.pid), test::sv("1"), test::sv("Z121")});
    }
    replace_table(store, "specialpp", {"pid", "seq", "ppspecial", "date_serv"}, pps);
    replace_table(store, "diagnosis_opd", {"pid", "seq", "diagcode"}, dx);
}

class WorklistReconcile : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<HdcStore>(dir.filePath("local_hdc.db"));
        write_store(*store, GetParam());
    }
    QTemporaryDir dir;
    std::unique_ptr<HdcStore> store;
};

TEST_P(WorklistReconcile, NumbersAddUpAndOnlyTheUnitIsListed) {
    const Case& c = GetParam();
    const Worklist list = build_worklist(*store, "07001", Y0);

    const WorklistPage& colon = list.pages[0];
    QStringList pids;
    for (const auto& p : colon.persons) pids << p.pid.value_or(QStringLiteral("(null)"));
    EXPECT_EQ(pids, c.colon_listed);
    EXPECT_EQ((test::ListNumbers{colon.target, colon.screened_in_target,
                                 colon.screened_outside_target, colon.other_unit_rows}),
              c.colon);

    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        SCOPED_TRACE(indicator_cli_name(i).toStdString());
        const WorklistPage& page = list.pages[i];
        // Target persons of the unit = listed + screened in the target.
        EXPECT_EQ(page.target, qsizetype(page.persons.size()) + page.screened_in_target);
        // The same numbers by plain SQL.
        EXPECT_EQ(
            (test::ListNumbers{page.target, page.screened_in_target, page.screened_outside_target,
                               page.other_unit_rows}),
            test::list_numbers_sql(*store, int(i), Y0, worklist_span_start(int(i), Y0), "07001"));
        // Nothing of another unit.
        for (const auto& p : page.persons) EXPECT_EQ(p.hospcode, QStringLiteral("07001"));
    }

    if (c.counts_agree_on_persons) {
        // Where every CID names someone and the store has one unit, the colon page (its span is
        // the fiscal year) gives the indicator's own numbers: screened = in + outside the target.
        const KpiReport kpi = calculate_indicators(
            *store, "07001", [](const QString&) {},
            fixed_clock(QDateTime(QDate(2025, 10, 1), QTime(9, 0))));
        const KpiIndicator& k = kpi.data.back().colon_cancer;
        EXPECT_EQ(colon.target, k.target);
        EXPECT_EQ(colon.screened_in_target + colon.screened_outside_target, k.screened);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, WorklistReconcile,
    ::testing::Values(
        // Null CIDs 1 and 2, blank CIDs 3 and 4 (one of them only spaces): four persons, each
        // judged by their own FIT; 5 and 6 share a real CID and are one person.
        Case{"null_and_blank_cids",
             {{"07001", "1", nullptr, "19650101"},
              {"07001", "2", nullptr, "19660101"},
              {"07001", "3", "", "19600101"},
              {"07001", "4", "  ", "19610101"},
              {"07001", "5", "X5", "19600101"},
              {"07001", "6", "X5", "19600101"}},
             {{"2", "20251101"}, {"4", "20251101"}},
             {"1", "3", "5"},
             {5, 2, 0, 0},
             false},
        // 2 is 50 in the year but 49 at its FIT; 1 (discharged) and 3 (typearea 4) are screened
        // at the right age but are no target.
        Case{"screened_outside_the_target",
             {{"07001", "1", "c1", "19700101", "1", "1"},
              {"07001", "2", "c2", "19760601"},
              {"07001", "3", "c3", "19560101", "4"}},
             {{"1", "20251101"}, {"2", "20251101"}, {"3", "20251101"}},
             {"2"},
             {1, 0, 2, 0},
             true},
        // 07002's rows are left out and counted; its screening of the CID that 07001's person 2
        // shares still counts for that person, as the indicators count CIDs.
        Case{"two_units",
             {{"07001", "1", "c1", "19600101"},
              {"07001", "2", "cS", "19600101"},
              {"07002", "9", "cS", "19600101"},
              {"07002", "7", "c7", "19600101"},
              {"07002", "8", nullptr, "19600101"}},
             {{"9", "20251101"}},
             {"1"},
             {2, 1, 0, 3},
             false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorklistNames, PrenameCodesReadAsTitles) {
    struct NameCase {
        const char* prename;  // as stored
        const char* shown;
    };
    const std::vector<NameCase> cases =
        {
            {"003", "นาย สม*** ใจ***"},  {"005", "นาง สม*** ใจ***"},
            {"4", "นางสาว สม*** ใจ***"}, {" 001 ", "เด็กชาย สม*** ใจ***"},
            {"099", "สม*** ใจ***"},      // a code outside the list: nothing, never the code
            {"นาย", "นาย สม*** ใจ***"},  // already a title
            {nullptr, "สม*** ใจ***"},    {"", "สม*** ใจ***"},
        };
    QTemporaryDir dir;
    HdcStore store(dir.filePath("local_hdc.db"));
    std::vector<StoreRow> rows;
    int pid = 0;
    for (const NameCase& c : cases) {
        rows.push_back({test::sv("07001"), test::sv(std::to_string(++pid).c_str()),
                        test::sv(("c" + std::to_string(pid)).c_str()), test::sv(c.prename),
                        test::sv("สม***"), test::sv("ใจ***"), test::sv("1"), test::sv("19600101"),
                        test::sv("1"), test::sv("9"), test::sv("099")});
    }
    replace_table(store, "person",
                  {"hospcode", "pid", "cid", "prename", "name", "lname", "sex", "birth", "typearea",
                   "discharge", "nation"},
                  rows);
    replace_table(store, "specialpp", {"pid", "seq", "ppspecial", "date_serv"}, {});
    const Worklist list = build_worklist(store, "07001", Y0);
    const WorklistPage& colon = list.pages[0];
    ASSERT_EQ(colon.persons.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].prename ? cases[k].prename : "(null)");
        EXPECT_EQ(colon.persons[k].name, QString::fromUtf8(cases[k].shown));
    }
    // The installation's own titles, when JHCIS gave them, come first.
    PersonNames names;
    names.titles.insert(QStringLiteral("003"), QStringLiteral("นาย (JHCIS)"));
    Worklist with_titles = list;
    apply_jhcis_names(with_titles, names);
    EXPECT_EQ(with_titles.pages[0].persons[0].name, QStringLiteral("นาย (JHCIS) สม*** ใจ***"));
    EXPECT_EQ(with_titles.pages[0].persons[1].name, QStringLiteral("นาง สม*** ใจ***"));
}

}  // namespace
}  // namespace meridan
