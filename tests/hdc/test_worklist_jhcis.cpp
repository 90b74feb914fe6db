// Full names for the outreach list from a real JHCIS database (MariaDB of the test run): the name
// columns an installation has, batches, the unit's own persons only, and failed lookups that keep
// the stored short names and say so.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "hdc/hdc_store.h"
#include "hdc/worklist.h"
#include "jhcis/db_engine.h"
#include "jhcis/person_names.h"
#include "support/test_https.h"
#include "support/test_mariadb.h"
#include "worklist_store.h"

namespace meridan {
namespace {

class WorklistJhcis : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<HdcStore>(dir.filePath("local_hdc.db"));
        test::write_worklist_store(*store);
        // Person 2 in the store is another unit's row with the same pid as one of ours in JHCIS.
        store->exec("UPDATE person SET hospcode = '07002' WHERE pid = '2'");
        db = test::create_database("names");
    }
    void TearDown() override { test::drop_database(db); }

    Worklist list() { return build_worklist(*store, "07001", 2026); }
    static const WorklistPerson& person(const Worklist& l, int page, const char* pid) {
        for (const auto& p : l.pages[std::size_t(page)].persons)
            if (p.pid == QString::fromUtf8(pid)) return p;
        throw std::runtime_error(pid);
    }

    QTemporaryDir dir;
    std::unique_ptr<HdcStore> store;
    JhcisConnectionSettings db;
};

TEST_F(WorklistJhcis, NamesOfTheUnitsOwnPersonsInBatches) {
    test::exec_sql(db,
                   "ALTER TABLE person ADD prename varchar(20), ADD fname varchar(50), "
                   "ADD lname varchar(50)");
    struct Row {
        const char* unit;
        int pid;
        const char* prename;
        const char* fname;
        const char* lname;
    };
    const std::vector<Row> rows = {
        {"07001", 1, "นาย", "สมชาย", "ใจดี"},    {"07001", 2, "003", "สมปอง", "มีสุข"},
        {"07001", 3, "003", "สมศักดิ์", "รักไทย"},  {"07001", 7, "นาง", "สมใจ", nullptr},
        {"07002", 10, "นาย", "ไม่ใช่", "ของเรา"},
    };
    for (const Row& r : rows) {
        test::exec_sql(db,
                       "INSERT INTO person (pcucodeperson, pid, idcard, prename, fname, lname) "
                       "VALUES (:u, :p, NULL, :pre, :f, :l)",
                       {{"u", r.unit},
                        {"p", r.pid},
                        {"pre", QString::fromUtf8(r.prename)},
                        {"f", QString::fromUtf8(r.fname)},
                        {"l", r.lname ? QVariant(QString::fromUtf8(r.lname)) : QVariant()}});
    }
    const DbEngine engine(db);
    Worklist l = list();
    const QStringList pids = worklist_unit_pids(l);
    EXPECT_FALSE(pids.contains("2"));  // not this unit's row in the store
    const PersonNames names = fetch_person_names(&engine, "07001", pids, 2);
    EXPECT_TRUE(names.failure.isEmpty()) << names.failure.toStdString();
    apply_jhcis_names(l, names);
    EXPECT_EQ(person(l, 0, "1").name, QStringLiteral("นาย สมชาย ใจดี"));
    EXPECT_TRUE(person(l, 0, "1").name_from_jhcis);
    // A prename code reads as its title (the plain schema has no title table: the national list).
    EXPECT_EQ(person(l, 0, "3").name, QStringLiteral("นาย สมศักดิ์ รักไทย"));
    EXPECT_EQ(person(l, 1, "7").name, QStringLiteral("นาง สมใจ"));
    EXPECT_THROW(person(l, 2, "2"), std::runtime_error);  // another unit's row: not on the list
    EXPECT_EQ(l.pages[2].other_unit_rows, 1);
    EXPECT_EQ(person(l, 0, "10").name, QStringLiteral("สม*** ใจ***"));  // JHCIS's 10 is 07002's
    EXPECT_FALSE(person(l, 0, "10").name_from_jhcis);
    EXPECT_TRUE(l.names_note.isEmpty());
}

TEST_F(WorklistJhcis, TheInstallationsTitlesComeBeforeTheNationalList) {
    test::exec_sql(db,
                   "ALTER TABLE person ADD prename varchar(20), ADD fname varchar(50), "
                   "ADD lname varchar(50)");
    test::exec_sql(db,
                   "CREATE TABLE ctitle (titlecode varchar(3) NOT NULL PRIMARY KEY, "
                   "titlename varchar(50))");
    test::exec_sql(db,
                   "INSERT INTO ctitle VALUES ('003', 'นาย'), ('021', 'ว่าที่ร้อยตรี'), ('005', NULL)");
    test::exec_sql(db,
                   "INSERT INTO person (pcucodeperson, pid, prename, fname, lname) VALUES "
                   "('07001', 1, '021', 'สมหมาย', 'ใจดี'), ('07001', 3, '005', 'สมศรี', 'รักไทย'), "
                   "('07001', 6, '777', 'สมพร', 'ดีใจ')");
    // Stored prename codes of persons JHCIS does not know (10 there is another unit's).
    store->exec("ALTER TABLE person ADD COLUMN prename TEXT");
    store->exec("UPDATE person SET prename = '021' WHERE pid = '10'");
    store->exec("UPDATE person SET prename = '003' WHERE pid = '8'");

    Worklist l = list();
    EXPECT_EQ(person(l, 0, "10").name, QStringLiteral("สม*** ใจ***"));  // not on the national list
    const DbEngine engine(db);
    const PersonNames names = fetch_person_names(&engine, "07001", worklist_unit_pids(l));
    EXPECT_TRUE(names.failure.isEmpty()) << names.failure.toStdString();
    apply_jhcis_names(l, names);
    EXPECT_EQ(person(l, 0, "1").name, QStringLiteral("ว่าที่ร้อยตรี สมหมาย ใจดี"));
    EXPECT_EQ(person(l, 0, "3").name, QStringLiteral("นาง สมศรี รักไทย"));  // a title-less row
    EXPECT_EQ(person(l, 2, "6").name, QStringLiteral("สมพร ดีใจ"));        // an unknown code
    EXPECT_EQ(person(l, 0, "10").name, QStringLiteral("ว่าที่ร้อยตรี สม*** ใจ***"));
    EXPECT_FALSE(person(l, 0, "10").name_from_jhcis);
    EXPECT_EQ(person(l, 0, "8").name, QStringLiteral("นาย สม*** ใจ***"));
}

TEST_F(WorklistJhcis, FailedLookupsKeepTheStoredNamesAndSaySo) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<DbEngine>()> engine;
    };
    const std::vector<Case> cases = {
        // The installation's person table has no name columns (the plain schema).
        {"no name columns", [&] { return std::make_unique<DbEngine>(db); }},
        {"server not there",
         [&] {
             JhcisConnectionSettings s = db;
             s.port = test::closed_port();
             return std::make_unique<DbEngine>(s);
         }},
        {"not connected", [] { return std::unique_ptr<DbEngine>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto engine = c.engine();
        Worklist l = list();
        const PersonNames names = fetch_person_names(engine.get(), "07001", worklist_unit_pids(l));
        EXPECT_FALSE(names.failure.isEmpty());
        apply_jhcis_names(l, names);
        EXPECT_EQ(person(l, 0, "1").name, QStringLiteral("สม*** ใจ***"));
        EXPECT_FALSE(person(l, 0, "1").name_from_jhcis);
        EXPECT_TRUE(l.names_note.contains(QStringLiteral("ไม่สำเร็จ"))) << l.names_note.toStdString();
    }
}

}  // namespace
}  // namespace meridan
