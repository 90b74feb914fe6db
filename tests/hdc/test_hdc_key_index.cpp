// The kept key index of the store: every merge through it leaves the same rows, in the same order,
// as the whole-table way, and the index always names exactly the rows of its table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/user_error.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_key_index.h"
#include "hdc/hdc_store.h"
#include "import/zip_maker.h"

namespace meridan {
namespace {

using test::ZipCipher;
using test::ZipMember;

/// The text of one data set of unit `u`: persons `first`..`first + n - 1`, each with `visits`
/// services and two diagnoses per service; `tag` marks what this import brought.
struct Unit {
    int first;
    int n;
    int visits;
    const char* tag;
};

QByteArray person_text(const Unit& u) {
    QByteArray out = "HOSPCODE|PID|CID|NAME|TYPEAREA\r\n";
    for (int p = u.first; p < u.first + u.n; ++p) {
        out += "07001|" + QByteArray::number(p) + "|31000000" + QByteArray::number(p) + "|Name" +
               QByteArray::number(p) + "|" + u.tag + "\r\n";
    }
    return out;
}

QByteArray service_text(const Unit& u) {
    QByteArray out = "HOSPCODE|PID|SEQ|DATE_SERV|NOTE\r\n";
    for (int p = u.first; p < u.first + u.n; ++p) {
        for (int s = 0; s < u.visits; ++s) {
            out += "07001|" + QByteArray::number(p) + "|" + QByteArray::number(p * 10 + s) +
                   "|2025010" + QByteArray::number(1 + s % 9) + "|" + u.tag + "\r\n";
        }
    }
    return out;
}

QByteArray diagnosis_text(const Unit& u) {
    QByteArray out = "HOSPCODE|PID|SEQ|DIAGCODE|DIAGTYPE\r\n";
    for (int p = u.first; p < u.first + u.n; ++p) {
        for (int s = 0; s < u.visits; ++s) {
            for (const char* code : {"E11", "I10"}) {
                out += "07001|" + QByteArray::number(p) + "|" + QByteArray::number(p * 10 + s) +
                       "|" + code + "|" + u.tag + "\r\n";
            }
        }
    }
    return out;
}

std::vector<ZipMember> unit_members(const Unit& u) {
    return {{"F43_07001/PERSON.txt", person_text(u), ZipCipher::None},
            {"F43_07001/SERVICE.txt", service_text(u), ZipCipher::None},
            {"F43_07001/DIAGNOSIS_OPD.txt", diagnosis_text(u), ZipCipher::None}};
}

/// The names of the store's tables, in name order.
std::vector<std::string> table_names(HdcStore& store) {
    std::vector<std::string> out;
    StoreStatement st(store.handle(),
                      "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (st.step()) out.push_back(st.column_text(0));
    return out;
}

/// The row ids that the index of `table` names, and whether each batch's count of live rows
/// agrees with its entries.
std::vector<std::int64_t> indexed_rows(HdcStore& store, const char* table) {
    std::vector<std::int64_t> out;
    StoreStatement st(store.handle(), std::string("SELECT live, entries FROM ") + KEY_INDEX_TABLE +
                                          " WHERE tbl = ?1");
    st.bind_text(1, table);
    while (st.step()) {
        const auto bytes = std::size_t(sqlite3_column_bytes(st.handle(), 1));
        std::vector<IndexedRow> entries(bytes / sizeof(IndexedRow));
        std::memcpy(entries.data(), sqlite3_column_blob(st.handle(), 1), bytes);
        long long live = 0;
        for (const IndexedRow& e : entries) {
            if (e.rowid == std::numeric_limits<std::int64_t>::min()) continue;
            out.push_back(e.rowid);
            ++live;
        }
        EXPECT_EQ(st.column_int(0), live) << table;
        EXPECT_TRUE(std::is_sorted(
            entries.begin(), entries.end(),
            [](const IndexedRow& a, const IndexedRow& b) { return a.hash < b.hash; }))
            << table;
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::int64_t> table_rows(HdcStore& store, const char* table) {
    std::vector<std::int64_t> out;
    StoreStatement st(store.handle(), std::string("SELECT rowid FROM ") +
                                          quote_identifier(std::string(table)) + " ORDER BY rowid");
    while (st.step()) out.push_back(st.column_int(0));
    return out;
}

long long count_of(HdcStore& store, const std::string& sql) {
    StoreStatement st(store.handle(), sql);
    return st.step() ? st.column_int(0) : -1;
}

/// One store merged through the index with `limits` beside one merged the whole-table way, fed
/// the same ZIPs: after each, the same tables row for row, and an index of exactly the rows.
class Twins {
  public:
    Twins(QTemporaryDir& dir, const char* name, HdcImportLimits limits)
        : dir_(dir),
          name_(name),
          limits_(limits),
          indexed_(std::make_unique<HdcStore>(dir.filePath(QString::fromUtf8(name) + ".db"))),
          plain_(dir.filePath(QString::fromUtf8(name) + "-plain.db")) {}

    void import(const std::vector<ZipMember>& members) {
        const QString path = dir_.filePath(QStringLiteral("%1-%2.zip").arg(name_).arg(++zips_));
        test::make_zip(path, members, {});
        import_zip(*indexed_, path, 1, 1, {}, limits_);
        import_zip(plain_, path, 1, 1, {}, HdcImportLimits{false});
        check();
    }
    void check() {
        // The index lives in the sidecar: the store holds the same tables as the plain one, and
        // nothing else. The sidecar describes the store, so the next merge goes through it.
        const std::vector<std::string> tables = table_names(plain_);
        EXPECT_EQ(table_names(*indexed_), tables);
        EXPECT_EQ(count_of(*indexed_, "SELECT count(*) FROM sqlite_master WHERE type <> 'table'"),
                  0);
        {
            StoreTransaction tx(*indexed_);
            EXPECT_TRUE(tx.sidecar_trusted());
        }
        for (const std::string& t : tables) {
            SCOPED_TRACE(t);
            const StoreTable want = read_table(plain_, QString::fromStdString(t));
            const StoreTable got = read_table(*indexed_, QString::fromStdString(t));
            EXPECT_EQ(got.columns, want.columns);
            EXPECT_EQ(got.rows, want.rows);
            // A table as wide as SQLite allows is merged without an index.
            const std::vector<std::int64_t> named = indexed_rows(*indexed_, t.c_str());
            if (got.columns.size() >= 2000) {
                EXPECT_TRUE(named.empty());
            } else {
                EXPECT_EQ(named, table_rows(*indexed_, t.c_str()));
            }
        }
    }
    HdcStore& indexed() { return *indexed_; }
    void reopen() {
        indexed_.reset();
        indexed_ = std::make_unique<HdcStore>(dir_.filePath(QString::fromUtf8(name_) + ".db"));
    }
    HdcImportLimits& limits() { return limits_; }

  private:
    QTemporaryDir& dir_;
    const char* name_;
    HdcImportLimits limits_;
    std::unique_ptr<HdcStore> indexed_;
    HdcStore plain_;
    int zips_ = 0;
};

struct Setting {
    const char* what;
    HdcImportLimits limits;
};

std::vector<Setting> settings() {
    HdcImportLimits weak;  // 3 bits: eight hashes for hundreds of keys
    weak.key_hash_bits = 3;
    HdcImportLimits small;  // batches of 50 rows, compacted once a table gathers two more
    small.index_batch_rows = 50;
    small.index_max_batches = 2;
    HdcImportLimits both = small;
    both.key_hash_bits = 5;
    both.index_max_batches = 0;
    // Sorts of a few records each: every merge's keys go through temporary files, in many runs.
    HdcImportLimits spilled;
    spilled.sort_memory = 64;
    HdcImportLimits spilled_weak = both;
    spilled_weak.key_hash_bits = 3;
    spilled_weak.sort_memory = 48;
    spilled_weak.max_scattered_seeks = 0;  // and lines of one hash grouped by SQLite
    return {{"default", {}},
            {"weak hash", weak},
            {"small batches", small},
            {"both", both},
            {"spilled sorts", spilled},
            {"spilled, weak hash, small batches", spilled_weak}};
}

// Units added one by one and the first re-imported at each store size; units that overlap, so that
// a merge strikes out part of a batch, most of one, or all of it; re-imports that change nothing.
TEST(HdcKeyIndex, ReimportsAtSeveralStoreSizesMatchTheWholeTableWay) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Setting& s : settings()) {
        SCOPED_TRACE(s.what);
        Twins twins(dir, s.what, s.limits);
        const Unit first = {100, 60, 3, "u0"};
        twins.import(unit_members(first));
        for (int u = 1; u <= 3; ++u) {
            SCOPED_TRACE(u);
            // Each unit takes over the last ten persons of the one before.
            twins.import(unit_members({100 + 50 * u, 60, 3, "u"}));
            twins.import(unit_members(first));
            twins.import(unit_members(first));
        }
        // A few changed rows of a large batch, and lines of one key twice in one file.
        twins.import({{"service.txt", "pid|seq|note\n105|1050|x\n105|1050|y\n170|1700|z\n",
                       ZipCipher::None}});
        twins.import(unit_members({130, 5, 2, "late"}));
        twins.reopen();
        twins.import(unit_members(first));
    }
}

// The ZIP that the import fuzzer starts from, then one with two entries of one table: every table
// of the two stores is the same, in the same order, and the indexed one has only its index beside
// them. Each ZIP goes in twice, so the second merges into what the first left.
TEST(HdcKeyIndex, SameTablesAsTheWholeTableWay) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<std::vector<ZipMember>> zips = {
        {{"PERSON.txt",
          "HOSPCODE|PID|CID|NAME|LNAME\n10677|1|1101700203451|สมชาย|ใจดี\n"
          "10677|2|3100600123456|\"ก|ข\"|NULL\n10677|1|1101700203451|สมชาย|ใหม่\n",
          ZipCipher::None},
         {"export/SERVICE.txt",
          "HOSPCODE|PID|SEQ|DATE_SERV\n10677|1|0001|20250203\n10677|1|0001|20250204\n",
          ZipCipher::None},
         {"SPECIALPP.TXT", "HOSPCODE|PID|DATE_SERV|PPSPECIAL\n10677|1|20250203|1B0101\n",
          ZipCipher::None},
         {"readme.md", "not imported\n", ZipCipher::None},
         {"odd.txt", "|x|X|\n1|2|3|4\n", ZipCipher::None}},
        {{"person.txt", "pid|x\n2|a\n3|b\n", ZipCipher::None},
         {"export/PERSON.TXT", "pid|x\n3|c\n1|d\n", ZipCipher::None},
         {"odd.txt", "x\n2\n2\n", ZipCipher::None}},
    };
    for (const Setting& s : settings()) {
        SCOPED_TRACE(s.what);
        Twins twins(dir, s.what, s.limits);
        for (const auto& members : zips) {
            twins.import(members);
            twins.import(members);
        }
    }
}

// Files that stand for many rows with few keys: one line repeated, a cycle of keys far apart in
// the file (in turn with a changing value, so that the last of each key must win), and every
// line a key of its own after them; each imported twice, into an empty table and into the one it
// made.
TEST(HdcKeyIndex, RepeatedAndCycledLinesMatchTheWholeTableWay) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray one = "pid|x\n", cycle = "pid|seq|x\n", distinct = "pid|x\n";
    for (int i = 0; i < 3000; ++i) one += "7|same\n";
    for (int i = 0; i < 3000; ++i) {
        cycle += QByteArray::number(i % 50) + "|" + QByteArray::number(i % 3) + "|" +
                 QByteArray::number(i) + "\n";
    }
    for (int i = 0; i < 3000; ++i) distinct += QByteArray::number(i) + "|d\n";
    for (const Setting& s : settings()) {
        SCOPED_TRACE(s.what);
        const std::string name = std::string("lines ") + s.what;  // outlives the twins
        Twins twins(dir, name.c_str(), s.limits);
        for (int round = 0; round < 2; ++round) {
            twins.import({{"person.txt", one, ZipCipher::None},
                          {"service.txt", cycle, ZipCipher::None},
                          {"village.txt", distinct, ZipCipher::None}});
        }
        EXPECT_EQ(count_of(twins.indexed(), "SELECT count(*) FROM person"), 1);
        EXPECT_EQ(count_of(twins.indexed(), "SELECT count(*) FROM service"), 150);
    }
}

/// A file of `columns` columns named `prefix`0, `prefix`1, ..., with a line for each of `lines`,
/// which gives the first column's value (the others hold their column's position).
QByteArray wide_text(const char* prefix, int columns, const std::vector<const char*>& lines) {
    QByteArray out;
    for (int c = 0; c < columns; ++c)
        out += (c ? "|" : "") + QByteArray(prefix) + QByteArray::number(c);
    out += "\n";
    for (const char* first : lines) {
        out += first;
        for (int c = 1; c < columns; ++c) out += "|" + QByteArray::number(c);
        out += "\n";
    }
    return out;
}

// A table outside the map, without pid, seq or date_serv, that two files of 1,000 columns each
// take to the 2,000 columns SQLite allows: every merge compares all 2,000, which is one more than
// a row id and those columns in one result row. Each import goes through as the whole-table way
// takes it, again and again. (The index is not used, so one setting of it is enough.)
TEST(HdcKeyIndex, TableAsWideAsTheStoreAllows) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<ZipMember> halves = {
        {"a/wide.txt", wide_text("a", 1000, {"1", "2", "1"}), ZipCipher::None},
        {"b/wide.txt", wide_text("b", 1000, {"1", "3"}), ZipCipher::None}};
    Twins twins(dir, "wide", {});
    twins.import(halves);
    twins.import(halves);
    twins.import({{"wide.txt", wide_text("a", 1000, {"2", "4"}), ZipCipher::None}});
    EXPECT_EQ(count_of(twins.indexed(), "SELECT count(*) FROM wide"), 5);
}

// A store written before the index (a marker but no index) is merged the old way once and then
// through the index it got; so is a table whose index was lost with a VACUUM on opening, and one
// whose filters are damaged.
TEST(HdcKeyIndex, StoreWithoutIndexGetsOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Twins twins(dir, "before", {});
    twins.import(unit_members({1, 40, 2, "a"}));
    twins.indexed().exec(std::string("DROP TABLE ") + KEY_INDEX_TABLE);
    twins.import(unit_members({20, 40, 2, "b"}));
    EXPECT_EQ(count_of(twins.indexed(),
                       std::string("SELECT count(DISTINCT tbl) FROM ") + KEY_INDEX_TABLE),
              3);
    twins.import(unit_members({1, 30, 2, "c"}));
    // Filters of the wrong size, as in a damaged file, stand for filters that hold every hash.
    twins.indexed().exec(std::string("UPDATE ") + KEY_INDEX_TABLE + " SET bloom = x'00'");
    twins.import(unit_members({5, 30, 2, "e"}));

    // Only a store without incremental vacuum is vacuumed when opened.
    twins.indexed().exec("PRAGMA auto_vacuum = NONE");
    twins.indexed().exec("VACUUM");
    twins.reopen();
    EXPECT_EQ(count_of(twins.indexed(), std::string("SELECT count(*) FROM ") + KEY_INDEX_TABLE), 0);
    twins.import(unit_members({10, 30, 2, "d"}));
}

// Merge keys that change between entries (seq, then date_serv in its place, then seq again), with
// weak hashes: each change goes the whole-table way and leaves an index of the new keys.
TEST(HdcKeyIndex, KeysThatChangeBetweenEntries) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    HdcImportLimits limits;
    limits.key_hash_bits = 4;
    Twins twins(dir, "keys", limits);
    const QByteArray by_seq = "pid|seq|date_serv|x\n1|1|20250101|a\n1|2|20250101|b\n2|1||c\n";
    const QByteArray by_date = "pid|date_serv|x\n1|20250101|d\n2||e\n3|20250102|f\n";
    for (const QByteArray& text : {by_seq, by_date, by_date, by_seq, by_seq, by_date}) {
        twins.import({{"service.txt", text, ZipCipher::None}});
    }
    // A column the table did not have, as a key: the stored rows collapse on the others.
    twins.import({{"diagnosis_opd.txt", "pid|x\n1|a\n1|b\n2|c\n", ZipCipher::None}});
    twins.import({{"diagnosis_opd.txt", "pid|seq|x\n1|1|d\n1|1|e\n", ZipCipher::None}});
    twins.import({{"diagnosis_opd.txt", "pid|seq|x\n2||f\n", ZipCipher::None}});
}

// Every key of one hash, as a file made to collide would have them: past the keys that the merge
// matches one by one it leaves the matching to SQLite's grouping of the whole table, within one
// file and against the stored rows, and the next merge still gives the same rows.
TEST(HdcKeyIndex, OneHashForMoreKeysThanAreMatchedOneByOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    HdcImportLimits limits;
    limits.key_hash_bits = 0;
    Twins twins(dir, "collide", limits);
    const auto persons = [](int from, int to, const char* tag) {
        QByteArray out;
        for (int p = from; p < to; ++p) out += QByteArray::number(p) + "|" + tag + "\n";
        return out;
    };
    const QByteArray header = "pid|x\n";
    twins.import(
        {{"person.txt", header + persons(0, 5000, "a") + persons(10, 20, "b"), ZipCipher::None}});
    twins.import({{"person.txt", header + persons(4000, 9000, "c"), ZipCipher::None}});
    twins.import({{"person.txt", header + persons(100, 110, "d"), ZipCipher::None}});
    EXPECT_EQ(count_of(twins.indexed(), "SELECT count(*) FROM person"), 9000);
}

// Many small imports into one table: the batches are compacted now and then, and stay few.
TEST(HdcKeyIndex, ManySmallImportsAreCompacted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    HdcImportLimits limits;
    limits.index_batch_rows = 8;
    limits.index_max_batches = 3;
    Twins twins(dir, "small", limits);
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const int p = (i * 7) % 23;
        twins.import({{"person.txt",
                       "pid|x\n" + QByteArray::number(p) + "|" + QByteArray::number(i) + "\n" +
                           QByteArray::number(p + 30) + "|" + QByteArray::number(i) + "\n" +
                           QByteArray::number(100 + i) + "|new\n",
                       ZipCipher::None}});
        const long long rows = count_of(twins.indexed(), "SELECT count(*) FROM person");
        EXPECT_LE(count_of(twins.indexed(), std::string("SELECT count(*) FROM ") + KEY_INDEX_TABLE +
                                                " WHERE tbl = 'person'"),
                  rows / 8 + 1 + 3 + 1);
    }
}

// A merge that fails part way, after thousands of its rows went in, leaves table and index as they
// were; the next merge through the index gives the same rows as the whole-table way.
TEST(HdcKeyIndex, FailedImportLeavesTableAndIndexAsTheyWere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Twins twins(dir, "failed", {});
    twins.import(unit_members({1, 100, 3, "a"}));
    const StoreTable before = read_table(twins.indexed(), QStringLiteral("service"));
    const std::vector<std::int64_t> indexed = indexed_rows(twins.indexed(), "service");

    QByteArray bad = service_text({50, 2000, 3, "b"});
    bad += "07001|9999|1|20250101|\xFF\r\n";
    const QString path = dir.filePath("bad.zip");
    test::make_zip(path, {{"SERVICE.txt", bad, ZipCipher::None}}, {});
    EXPECT_THROW(import_zip(twins.indexed(), path, 1, 1, {}), UserError);
    EXPECT_EQ(read_table(twins.indexed(), QStringLiteral("service")).rows, before.rows);
    EXPECT_EQ(indexed_rows(twins.indexed(), "service"), indexed);

    twins.import(unit_members({50, 100, 3, "c"}));
}

// Rows changed behind the import's back: one deleted and one whose key was edited. The merge finds
// the store changed, so it trusts neither the index nor the marker, replaces right, and leaves an
// index of exactly the rows.
TEST(HdcKeyIndex, IndexEntriesOfRowsChangedBehindTheImportAreStruckOut) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    HdcStore store(dir.filePath("local_hdc.db"));
    const QString one = dir.filePath("1.zip"), two = dir.filePath("2.zip");
    test::make_zip(one, {{"person.txt", "pid|x\n1|a\n2|b\n3|c\n", ZipCipher::None}}, {});
    test::make_zip(two, {{"person.txt", "pid|x\n1|d\n2|e\n3|f\n", ZipCipher::None}}, {});
    import_zip(store, one, 1, 1, {});
    store.exec("DELETE FROM person WHERE pid = '1'");
    store.exec("UPDATE person SET pid = '9' WHERE pid = '2'");
    import_zip(store, two, 1, 1, {});
    const auto v = [](const char* s) { return StoreValue(QString::fromUtf8(s)); };
    EXPECT_EQ(read_table(store, QStringLiteral("person")).rows,
              (std::vector<StoreRow>{
                  {v("9"), v("b")}, {v("1"), v("d")}, {v("2"), v("e")}, {v("3"), v("f")}}));
    EXPECT_EQ(indexed_rows(store, "person"), (std::vector<std::int64_t>{2, 4, 5, 6}));
}

}  // namespace
}  // namespace meridan
