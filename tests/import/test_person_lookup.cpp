// The person and visit lookups and the classification, against the test run's MariaDB.
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QTemporaryDir>

#include "import/claims_load.h"
#include "import/person_lookup.h"
#include "import/qt_print.h"
#include "import/workbook_maker.h"
#include "import/zip_maker.h"
#include "jhcis/db_engine.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Writes a day in the same "yyyy-MM-dd" form that the visit map uses in its keys, so a test can
// look up a (pid, day) pair directly. D gives "2024-03-05".
QString day(const QDate& d) {
    return d.toString("yyyy-MM-dd");
}

// Each test gets its own database, made in SetUp and dropped in TearDown. The helpers insert rows
// straight through the settings in `db`, while `engine` is what the lookups under test receive, so
// preparing data does not go through the lookup code.
class Lookup : public ::testing::Test {
  protected:
    JhcisConnectionSettings db;
    std::shared_ptr<const DbEngine> engine;
    // Starts at 1 again for each test, because gtest builds a new fixture object per test and the
    // database is new as well.
    int next_visitno = 1;

    void SetUp() override {
        db = create_database("lookup");
        engine = std::make_shared<DbEngine>(db);
    }
    void TearDown() override { drop_database(db); }

    // `idcard` is a QVariant so that a test can store NULL. The default `pcu` is the same code
    // that visit() writes to pcucodeperson; a person stored under another one would not match the
    // visits inserted here.
    void person(int pid, const QVariant& idcard, const QString& pcu = "10953") {
        exec_sql(
            db,
            "INSERT INTO person (pcucodeperson, pid, idcard, rightcode, rightno, hosmain, hossub) "
            "VALUES (:pcu, :pid, :idcard, 'UC', NULL, '11111', '10953')",
            {{"pcu", pcu}, {"pid", pid}, {"idcard", idcard}});
    }
    // A visit of `pid` on `date`, with special-prevention codes and vaccine codes.
    int visit(int pid, const QDate& date, const QStringList& pp = {},
              const QStringList& vaccines = {}) {
        // The number ties the visit row to its code rows below, so it is taken once and used in
        // all the inserts. Two visits of one person on one day still get different numbers.
        const int no = next_visitno++;
        exec_sql(db,
                 "INSERT INTO visit (pcucode, visitno, visitdate, pcucodeperson, pid) "
                 "VALUES ('10953', :no, :d, '10953', :pid)",
                 {{"no", no}, {"d", date}, {"pid", pid}});
        // These rows carry only pcucode and visitno, so their person and day can be found only
        // through the visit row, which is therefore inserted first.
        for (const auto& code : pp) {
            exec_sql(
                db,
                "INSERT INTO f43specialpp (pcucode, visitno, ppspecial) VALUES ('10953', :no, :c)",
                {{"no", no}, {"c", code}});
        }
        for (const auto& code : vaccines) {
            exec_sql(
                db,
                "INSERT INTO visitepi (pcucodeperson, pid, dateepi, vaccinecode, pcucode, visitno) "
                "VALUES ('10953', :pid, :d, :c, '10953', :no)",
                {{"pid", pid}, {"d", date}, {"c", code}, {"no", no}});
        }
        return no;
    }
};

// The base day of the lookup and load tests. The other visit days are offsets from it, and the
// claims in the workbooks carry the same date.
const QDate D(2024, 3, 5);

}  // namespace

TEST(LookupBatches, PlaceholderList) {
    EXPECT_EQ(placeholder_list(1), ":c0");
    EXPECT_EQ(placeholder_list(3), ":c0,:c1,:c2");
}

TEST(LookupBatches, WithoutAConnectionBothMapsAreEmpty) {
    // No connection at all is no failure: nothing was to be asked.
    const auto no_persons = fetch_person_cache(nullptr, {"1"});
    EXPECT_TRUE(no_persons.map.isEmpty());
    EXPECT_FALSE(no_persons.failure);
    // A date with an invalid time becomes midnight in QDateTime, so both ends of this range are
    // the start of day D.
    const auto no_visits =
        fetch_visit_details_range(nullptr, {"1"}, QDateTime(D, {}), QDateTime(D, {}));
    EXPECT_TRUE(no_visits.map.isEmpty());
    EXPECT_FALSE(no_visits.failure);
    // A server that does not answer gives empty maps too, without an exception, but says that
    // nothing from the first CID on was checked.
    DbEngine nowhere(JhcisConnectionSettings{"127.0.0.1", 1, "u", "p", "jhcisdb"});
    // Nothing is expected to listen on port 1 of the local machine, so opening the connection
    // fails before any batch is asked.
    const auto refused_persons = fetch_person_cache(&nowhere, {"1", "2"});
    EXPECT_TRUE(refused_persons.map.isEmpty());
    ASSERT_TRUE(refused_persons.failure);
    // An index into the CID list that was passed in. 0 means that not even the first CID was
    // checked, which is why checked(0) is false below.
    EXPECT_EQ(refused_persons.failure->first_unchecked, 0);
    EXPECT_FALSE(refused_persons.failure->error.isEmpty());
    EXPECT_FALSE(refused_persons.checked(0));
    const auto refused_visits =
        fetch_visit_details_range(&nowhere, {"1"}, QDateTime(D, {}), QDateTime(D, {}));
    EXPECT_TRUE(refused_visits.map.isEmpty());
    ASSERT_TRUE(refused_visits.failure);
    EXPECT_EQ(refused_visits.failure->first_unchecked, 0);
}

// Needs no database: the two maps are built by hand. A claim goes from CID to pid through the
// first map, then from pid and day to a set of codes through the second, and it is a duplicate
// when that set holds at least one of the claim's codes.
TEST(Classification, Rule) {
    const PersonCache persons{{"111", PersonRecord{"7", {}, {}, {}, {}, {}}}};
    // The entry for 2024-03-07 has an empty set: a visit took place but recorded no code. It must
    // give the same result as a day without an entry, namely "add".
    const VisitDetailsCache visits{{{"7", "2024-03-05"}, {"1B0100"}},
                                   {{"7", "2024-03-06"}, {"FLU"}},
                                   {{"7", "2024-03-07"}, {}}};
    // The visit on 2024-03-05 holds only 1B0100, the second code of this list, so comparing just
    // the first code would miss the duplicate.
    const QStringList hbv{"1B0101", "1B0100"}, flu{"FLU"};
    struct Case {
        QString cid, day;
        QStringList codes;
        QString status;
        bool selected;
    };
    const std::vector<Case> cases = {
        {"222", "2024-03-05", hbv, "no_person", false},
        {"111", "2024-03-05", hbv, "dup", false},  // either result code counts
        {"111", "2024-03-05", flu, "add", true},
        {"111", "2024-03-06", flu, "dup", false},
        {"111", "2024-03-04", hbv, "add", true},  // the day before does not count
        {"111", "2024-03-07", hbv, "add", true},  // a visit without codes
        {"111", "2024-03-09", hbv, "add", true},  // no visit at all
    };
    for (const auto& c : cases) {
        const Classification got = classify_claim(c.cid, c.day, c.codes, persons, visits);
        EXPECT_EQ(got.status_code, c.status) << c.cid.toStdString() << " " << c.day.toStdString();
        EXPECT_EQ(got.selected, c.selected) << c.cid.toStdString() << " " << c.day.toStdString();
    }
}

TEST_F(Lookup, PersonsByCid) {
    person(1, "1100000000001");
    person(2, "1100000000002");
    // A NULL idcard matches no CID in an SQL comparison, so this person must not show up in the
    // map.
    person(3, QVariant());
    // The last CID belongs to nobody. It is simply absent from the map and does not count as a
    // failure, so 2 entries are expected for 3 CIDs.
    const auto found =
        fetch_person_cache(engine.get(), {"1100000000001", "1100000000002", "9999999999999"});
    EXPECT_FALSE(found.failure);
    const PersonCache& map = found.map;
    ASSERT_EQ(map.size(), 2);
    const PersonRecord& p = map.value("1100000000002");
    EXPECT_EQ(p.pid, "2");
    EXPECT_EQ(p.pcu.toString(), "10953");
    EXPECT_EQ(p.right.toString(), "UC");
    EXPECT_TRUE(p.rightno.isNull());
    EXPECT_EQ(p.hm.toString(), "11111");
    EXPECT_EQ(p.hs.toString(), "10953");
}

TEST_F(Lookup, SameIdcardTwiceTheLastReturnedWins) {
    person(5, "1100000000001", "10953");
    person(9, "1100000000001", "10954");
    // SQL promises no row order without ORDER BY, so the expected pid is read from the server's
    // own answer instead of being fixed at 9. The map has one entry per CID, and a later row
    // replaces an earlier one.
    const auto rows =
        query_rows(db, "SELECT idcard, pid FROM person WHERE idcard IN ('1100000000001')");
    ASSERT_EQ(rows.size(), 2);
    const PersonCache map = fetch_person_cache(engine.get(), {"1100000000001"}).map;
    EXPECT_EQ(map.value("1100000000001").pid, rows.last().at(1).toString());
}

TEST_F(Lookup, BatchesAndAFailureBetweenThem) {
    QStringList cids;
    for (int i = 1; i <= 5; ++i) {
        // The counter is padded to two digits, which gives CIDs of 13 digits: i = 3 becomes
        // 1100000000003.
        person(i, QStringLiteral("11000000000%1").arg(i, 2, 10, QChar('0')));
        cids << QStringLiteral("11000000000%1").arg(i, 2, 10, QChar('0'));
        visit(i, D, {"1B0101"});
    }
    std::vector<int> batches;
    // The first value is the batch size and the second a hook that runs before each statement.
    // Five CIDs in batches of 2 make 2 + 2 + 1, so the hook sees 0, 1 and 2.
    LookupOptions counting{2, [&](int batch, QSqlDatabase&) { batches.push_back(batch); }};
    EXPECT_EQ(fetch_person_cache(engine.get(), cids, counting).map.size(), 5);
    EXPECT_EQ(batches, (std::vector<int>{0, 1, 2}));
    batches.clear();
    EXPECT_EQ(
        fetch_visit_details_range(engine.get(), cids, QDateTime(D, {}), QDateTime(D, {}), counting)
            .map.size(),
        5);
    EXPECT_EQ(batches, (std::vector<int>{0, 1, 2}));

    // The lookup's connection dies before its second statement: the first batch stays.
    LookupOptions breaking{2, [&](int batch, QSqlDatabase& conn) {
                               // Batch 0 must pass untouched, so that there is a result to keep
                               // when the connection dies.
                               if (batch != 1) return;
                               // The id has to be asked on the lookup's own connection, since
                               // CONNECTION_ID() names the connection that runs it. The KILL then
                               // goes through exec_sql with the fixture's settings.
                               QSqlQuery q(conn);
                               ASSERT_TRUE(q.exec("SELECT CONNECTION_ID()") && q.next());
                               exec_sql(db, QStringLiteral("KILL %1").arg(q.value(0).toLongLong()));
                           }};
    const auto partial = fetch_person_cache(engine.get(), cids, breaking);
    EXPECT_EQ(partial.map.size(), 2);
    EXPECT_TRUE(partial.map.contains(cids[0]) && partial.map.contains(cids[1]));
    // ...and the lookup says where it stopped: at the first CID of the second batch.
    ASSERT_TRUE(partial.failure);
    // Batch 1 with batches of 2 starts at index 2. Index 1 is therefore still checked and index 2
    // is not, as the two checks below confirm.
    EXPECT_EQ(partial.failure->first_unchecked, 2);
    EXPECT_FALSE(partial.failure->error.isEmpty());
    EXPECT_TRUE(partial.checked(1));
    EXPECT_FALSE(partial.checked(2));
    // The same engine is used again after its connection was killed. Two entries are expected, so
    // the visit lookup must get a working connection for its own batch 0.
    const auto partial_visits =
        fetch_visit_details_range(engine.get(), cids, QDateTime(D, {}), QDateTime(D, {}), breaking);
    EXPECT_EQ(partial_visits.map.size(), 2);
    ASSERT_TRUE(partial_visits.failure);
    EXPECT_EQ(partial_visits.failure->first_unchecked, 2);
}

TEST_F(Lookup, OneMoreThanAFullBatchGivesTwoStatements) {
    QStringList cids;
    for (int i = 0; i < 2001; ++i) cids << QStringLiteral("2%1").arg(i, 12, 10, QChar('0'));
    // Only the last CID, 2000000002000, has a person. It sits alone in the second batch, so
    // finding it shows that the remainder after 2000 is really asked.
    person(1, cids.last());
    visit(1, D, {}, {"FLU"});
    int statements = 0;
    LookupOptions counting{2000, [&](int, QSqlDatabase&) { ++statements; }};
    const PersonCache persons = fetch_person_cache(engine.get(), cids, counting).map;
    EXPECT_EQ(statements, 2);
    EXPECT_EQ(persons.value(cids.last()).pid, "1");
    statements = 0;
    const auto visits =
        fetch_visit_details_range(engine.get(), cids, QDateTime(D, {}), QDateTime(D, {}), counting)
            .map;
    EXPECT_EQ(statements, 2);
    EXPECT_EQ(visits.value({"1", day(D)}), QSet<QString>{"FLU"});
}

TEST_F(Lookup, VisitCodesInTheWindow) {
    person(1, "1100000000001");
    person(2, "1100000000002");
    // The vaccine code is stored with blanks around it and is expected back as "FLU", so it must
    // be trimmed to match a claim's code.
    visit(1, D, {"1B0100", "1B0111"}, {" FLU "});
    // A second visit on the same day: its code joins the set of the first visit under the one key
    // (1, D).
    visit(1, D, {"1B0046"});
    visit(1, D.addDays(1), {"1B0101"});   // inside the window, its own day
    visit(1, D.addDays(-1));              // without any code
    visit(1, D.addDays(-2), {"1B0101"});  // outside the window
    // The latest claim below is on D + 1, so the window ends with D + 2 and this visit on D + 3
    // falls outside.
    visit(2, D.addDays(3), {"1B0101"});   // after the latest claim + 1 day
    const auto map =
        fetch_visit_details_range(engine.get(), {"1100000000001", "1100000000002"},
                                  QDateTime(D, QTime(0, 0)), QDateTime(D.addDays(1), QTime(9, 0)))
            .map;
    EXPECT_EQ(map.value({"1", day(D)}), (QSet<QString>{"1B0100", "1B0111", "1B0046", "FLU"}));
    EXPECT_EQ(map.value({"1", day(D.addDays(1))}), QSet<QString>{"1B0101"});
    // value() returns an empty set for a missing key too, so contains() is needed to show that the
    // visit without codes has an entry.
    ASSERT_TRUE(map.contains({"1", day(D.addDays(-1))}));
    EXPECT_TRUE(map.value({"1", day(D.addDays(-1))}).isEmpty());
    EXPECT_FALSE(map.contains({"1", day(D.addDays(-2))}));
    EXPECT_FALSE(map.contains({"2", day(D.addDays(3))}));
    EXPECT_EQ(map.size(), 3);
}

// The whole load: ZIP → workbook → lookups → classified rows.
TEST_F(Lookup, LoadClassifiesEveryLine) {
    person(1, "1100000000001");
    person(2, "1100000000002");
    visit(1, D, {"1B0100"});              // HBV already there (abnormal result)
    visit(2, D.addDays(1), {}, {"FLU"});  // FLU the day after the claim
    // The CIDs come both as numbers and as text, and the dates both as date cells and as text with
    // a Buddhist year: 05/03/2567 is 5 March 2024, since 2567 - 543 = 2024. The first and last
    // claims are equal, and both are "dup" because of the stored visit.
    const QByteArray book = make_xlsx({
        claims_header(),
        claims_line(XCell::num(1100000000001.0), "หนึ่ง", XCell::date_cell(2024, 3, 5), ACT_HBV),
        claims_line(XCell::num(1100000000001.0), "หนึ่ง", XCell::date_cell(2024, 3, 5), ACT_HCV),
        claims_line(XCell::str("1100000000002"), "สอง", XCell::str("05/03/2567"), ACT_FLU),
        claims_line(XCell::num(1100000000003.0), "สาม", XCell::date_cell(2024, 3, 5), ACT_HPV),
        claims_line(XCell::num(1100000000001.0), "หนึ่ง", XCell::date_cell(2024, 3, 5), ACT_HBV),
    });
    QTemporaryDir dir;
    const QString zip = dir.filePath("c.zip");
    make_zip(zip, {{"claims.xlsx", book}}, "pw10953");
    const LoadResult r = load_claims(zip, "pw10953", "10953", engine, [](const QString&) {});
    ASSERT_EQ(r.rows.size(), 5);
    const std::vector<std::pair<QString, bool>> expected = {
        {"dup", false}, {"add", true}, {"add", true}, {"no_person", false}, {"dup", false}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.rows[static_cast<qsizetype>(i)].status_code, expected[i].first) << i;
        EXPECT_EQ(r.rows[static_cast<qsizetype>(i)].selected, expected[i].second) << i;
    }
    EXPECT_EQ(r.person_cache.size(), 2);
    // The keys are (1, D) and (2, D + 1). The second visit is loaded because the window reaches
    // one day past the claims, yet its claim stays "add" because only the same day counts.
    EXPECT_EQ(r.visit_details_cache.size(), 2);
}

// A lookup that fails part-way never leaves a row looking new: the rows it could not check are
// "unchecked" and not selected, and the load says which lookup failed.
TEST_F(Lookup, LoadMarksWhatAFailedLookupCouldNotCheck) {
    // 1100000000002 gets no person on purpose: its row is "no_person" when the person lookup
    // succeeds and "unchecked" when that lookup did not reach it.
    person(1, "1100000000001");
    person(3, "1100000000003");
    visit(1, D, {"1B0100"});
    const QByteArray book = make_xlsx({
        claims_header(),
        claims_line(XCell::num(1100000000001.0), "หนึ่ง", XCell::date_cell(2024, 3, 5), ACT_HBV),
        claims_line(XCell::num(1100000000002.0), "สอง", XCell::date_cell(2024, 3, 5), ACT_HBV),
        claims_line(XCell::num(1100000000003.0), "สาม", XCell::date_cell(2024, 3, 5), ACT_HBV),
    });
    QTemporaryDir dir;
    const QString zip = dir.filePath("c.zip");
    make_zip(zip, {{"claims.xlsx", book}}, "pw10953");

    // JHCIS accounts that may read only some of the tables.
    std::vector<JhcisConnectionSettings> accounts;
    // Each account is remembered as it is made, so that the end of the test can drop it.
    auto limited = [&](const QStringList& tables) {
        accounts.push_back(create_reader_account(db, tables));
        return std::make_shared<DbEngine>(accounts.back());
    };
    // Kills the lookup's connection before its second batch (batches of one CID).
    LookupOptions kill_second{1, [&](int batch, QSqlDatabase& conn) {
                                  // With one CID per batch, batch 0 covers row 1 alone. That row
                                  // is still found to be "dup", while rows 2 and 3 stay
                                  // "unchecked".
                                  if (batch != 1) return;
                                  QSqlQuery q(conn);
                                  ASSERT_TRUE(q.exec("SELECT CONNECTION_ID()") && q.next());
                                  exec_sql(db,
                                           QStringLiteral("KILL %1").arg(q.value(0).toLongLong()));
                              }};

    struct Case {
        const char* what;
        std::function<std::shared_ptr<const DbEngine>()> engine;  // made when the case runs
        LookupOptions options;
        QStringList statuses;  // rows 1, 2, 3
        bool person_failed, visit_failed;
    };
    // With persons only, row 2 is still "no_person", because that answer needs no visits. Rows 1
    // and 3 have a known person but unknown visits, so neither "dup" nor "add" may be claimed for
    // them.
    const std::vector<Case> cases = {
        {"every table", [&] { return engine; }, {}, {"dup", "no_person", "add"}, false, false},
        {"persons only: a known person's visits are unknown",
         [&] { return limited({"person"}); },
         {},
         {"unchecked", "no_person", "unchecked"},
         false,
         true},
        {"visits only: nobody could be looked up",
         [&] {
             // The visit tables can be read here, yet the visit lookup is expected to fail as
             // well: visits are stored by pid, so getting to them from a CID takes the person
             // table.
             return limited({"visit", "f43specialpp", "visitepi"});
         },
         {},
         {"unchecked", "unchecked", "unchecked"},
         true,
         true},
        {"the connection dies after the first batch",
         [&] { return engine; },
         kill_second,
         {"dup", "unchecked", "unchecked"},
         true,
         true},
        {"no server",
         [] {
             return std::make_shared<DbEngine>(
                 JhcisConnectionSettings{"127.0.0.1", 1, "u", "p", "x"});
         },
         {},
         {"unchecked", "unchecked", "unchecked"},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoadResult r = load_claims(
            zip, "pw10953", "10953", c.engine(), [](const QString&) {}, c.options);
        ASSERT_EQ(r.rows.size(), 3);
        for (qsizetype i = 0; i < 3; ++i) {
            EXPECT_EQ(r.rows[i].status_code, c.statuses[i]) << i;
            // Only "add" may be selected, so an "unchecked" row is not chosen for saving by the
            // load itself.
            EXPECT_EQ(r.rows[i].selected, c.statuses[i] == "add") << i;
        }
        EXPECT_EQ(bool(r.person_failure), c.person_failed);
        EXPECT_EQ(bool(r.visit_failure), c.visit_failed);
        const QString text = lookup_failure_text(r);
        EXPECT_EQ(text.isEmpty(), r.lookups_complete());
        // Checked in both directions: the text must name a lookup that failed and must not name
        // one that succeeded.
        EXPECT_EQ(text.contains("person"), c.person_failed) << text.toStdString();
        EXPECT_EQ(text.contains("visit"), c.visit_failed) << text.toStdString();
        if (!text.isEmpty()) {
            // The count in the text must equal the number of "unchecked" rows: 2 when the
            // connection dies after the first batch, 3 without a server.
            EXPECT_TRUE(text.contains(
                QStringLiteral("%1 รายการตรวจสอบไม่ได้").arg(c.statuses.count("unchecked"))))
                << text.toStdString();
        }
    }
    // Accounts belong to the server and not to one database, so dropping the test's database in
    // TearDown would leave them behind.
    for (const auto& a : accounts) drop_account(a);
}
