// Importing 43-file ZIPs into the store: names, pseudonymisation, the keep-last merge and failures.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "common/user_error.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_pseudonyms.h"
#include "hdc/hdc_run.h"
#include "hdc/hdc_store.h"
#include "hdc_test_zip.h"
#include "import/zip_maker.h"
#include "store_files.h"

namespace meridan {
namespace {

using test::write_zip;
using test::ZipEntry;

// A missing value, which is not the same as an empty or blank text. In the imports below an empty
// field, a quoted empty field and the word NULL all arrive as this, while a field of one space
// arrives as that space.
const StoreValue N = std::nullopt;
StoreValue v(const char* s) {
    return QString::fromUtf8(s);
}
std::vector<QString> cols(std::initializer_list<const char*> names) {
    std::vector<QString> out;
    for (auto* n : names) out.push_back(QString::fromUtf8(n));
    return out;
}

// Gives the digest in lower-case hex, the form in which a pseudonymised cid is stored, so expected
// rows can be built from the plain number.
std::string md5(const char* s) {
    return QCryptographicHash::hash(QByteArray(s), QCryptographicHash::Md5).toHex().toStdString();
}

TEST(HdcNames, TableNameRule) {
    // The rule takes the last part of the path, after a slash or a backslash, puts it in lower
    // case and takes out .txt wherever it stands, not just at the end: x.txtt.txt loses both and
    // leaves x and t, hence xt. A folder called dir.txt plays no part. The prefix depends on
    // sqlite with its underscore, so plain sqlite stays as it is.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"PERSON.TXT", "person"},
        {"a.txt.txt", "a"},
        {"2568/09/SERVICE.txt", "service"},
        {"exp\\Diagnosis_OPD.Txt", "diagnosis_opd"},
        {"x.txtt.txt", "xt"},
        {"dir.txt/anc.txt", "anc"},
        // Names SQLite keeps for itself, and the import's own work tables, get a prefix.
        {"sqlite_master.txt", "file_sqlite_master"},
        {"F43/SQLITE_STAT1.TXT", "file_sqlite_stat1"},
        {"meridan_merge_pairs.txt", "file_meridan_merge_pairs"},
        {"sqlite.txt", "sqlite"},
        // A byte-order mark in the name (found by the fuzzer: the table did not read back).
        {"export/\xEF\xBB\xBFVICE.txt", "vice"},
    };
    for (const auto& [entry, table] : cases) {
        EXPECT_EQ(table_name_for_entry(QString::fromUtf8(entry)), QString::fromUtf8(table))
            << entry;
    }
}

TEST(HdcNames, ColumnNormalisation) {
    std::vector<std::string> origins;
    // Names are trimmed, also of the wide space U+3000, and put in lower case beyond ASCII. An
    // empty name takes its position counted from 1, so the third and the eighth become column_3
    // and column_8. A repeated name gets a number from 2 on, since one table cannot hold two
    // columns of one name.
    const auto names = normalise_column_names(
        {" CID ", "Name", "", "name", "NAME ", "\xC3\x89TAT", "\tpid\xE3\x80\x80", ""}, &origins);
    EXPECT_EQ(names, (std::vector<std::string>{"cid", "name", "column_3", "name_2", "name_3",
                                               "\xC3\xA9tat", "pid", "column_8"}));
    // The origin is the normalised name before a number was added. It tells that name_2 and name_3
    // hold names too, which the stored column name alone would leave open.
    EXPECT_EQ(origins[3], "name");
    EXPECT_EQ(origins[4], "name");
}

TEST(HdcNames, MergeKeyChoice) {
    struct Case {
        const char* table;
        std::vector<std::string> columns;
        std::vector<std::string> keys;
    };
    // Keys come back in the order of the rule, not of the file: seq, pid gives pid, seq. For
    // service, seq goes before date_serv, and date_serv steps in when seq is absent. A key the
    // file lacks is left out, so anc without preg_no falls back to pid alone. An empty list means
    // that there is no key and whole rows are compared.
    const std::vector<Case> cases = {
        {"person", {"hospcode", "pid", "cid"}, {"pid"}},
        {"service", {"pid", "seq", "date_serv"}, {"pid", "seq"}},
        {"service", {"pid", "date_serv"}, {"pid", "date_serv"}},
        {"specialpp", {"ppspecial", "date_serv", "pid"}, {"pid", "date_serv", "ppspecial"}},
        {"diagnosis_opd", {"pid", "seq"}, {"pid", "seq"}},
        {"anc", {"pid", "gravida"}, {"pid"}},
        {"home", {"house"}, {}},
        {"card", {"pid", "date_serv", "x"}, {"pid", "date_serv"}},
        {"card", {"seq", "pid"}, {"pid", "seq"}},
        {"card", {"a", "b"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_merge_keys(c.table, c.columns), c.keys) << c.table;
}

TEST(HdcPseudonyms, CidAndNames) {
    // The number is trimmed before it is hashed, so one person gets one digest however the file
    // pads the field. Without that, the same cid from two files would no longer match.
    EXPECT_EQ(pseudonymise_cid("1234567890123"), md5("1234567890123"));
    EXPECT_EQ(pseudonymise_cid("  1234567890123\t"), md5("1234567890123"));
    // The literal is split in two because a hex escape in C++ takes every hex digit that follows
    // it: written in one piece, the digits of the number would become part of the escape.
    EXPECT_EQ(pseudonymise_cid("\xC2\xA0"
                               "1234567890123"),
              md5("1234567890123"));
    // A field of blanks holds no number, so it is handed back as it came, with its blanks, and is
    // not turned into the digest of an empty text.
    EXPECT_EQ(pseudonymise_cid("   "), "   ");

    struct Case {
        const char* in;
        bool missing;
        const char* out;
    };
    // At most two characters stay in front of the stars, counted as characters and not as bytes:
    // the Thai name has three bytes to each, and its first two come through whole. Nothing is
    // trimmed, so the leading space of " x" counts as one of the two. A missing value and the text
    // nan leave the stars alone.
    const std::vector<Case> names = {
        {"", true, "***"},
        {"nan", false, "***"},
        {"A", false, "A***"},
        {"Somchai", false, "So***"},
        {"\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2", false,
         "\xE0\xB8\xAA\xE0\xB8\xA1***"},
        {" x", false, " x***"},
    };
    for (const auto& c : names) EXPECT_EQ(pseudonymise_name(c.in, c.missing), c.out) << c.in;
}

class HdcStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<HdcStore>(dir.filePath("local_hdc.db"));
    }
    // Whatever a case imported, the store file holds its data sets only.
    void TearDown() override {
        // The store is closed before its file is examined, so the check sees the file as it is
        // left after use. Cases that reset the store themselves can still end here, as resetting
        // an empty pointer does nothing.
        store.reset();
        if (QFile::exists(dir.filePath("local_hdc.db")))
            test::expect_only_data_sets(dir.filePath("local_hdc.db"));
    }
    QString zip(const std::vector<ZipEntry>& entries) {
        // The counter gives every archive of a case its own file name, so a later one does not
        // overwrite an earlier one.
        const QString path = dir.filePath(QStringLiteral("z%1.zip").arg(++zips));
        write_zip(path, entries);
        return path;
    }
    void import(const std::vector<ZipEntry>& entries) {
        // Runs as archive 1 of 1 with no progress callback. A UserError passes through to the
        // caller, which the failure cases rely on.
        import_zip(*store, zip(entries), 1, 1, {});
    }
    StoreTable table(const char* name) { return read_table(*store, QString::fromUtf8(name)); }

    // Declared before the store on purpose: members are destroyed in reverse order, so the store
    // is gone before the directory with its file is removed.
    QTemporaryDir dir;
    std::unique_ptr<HdcStore> store;
    int zips = 0;
};

TEST_F(HdcStoreTest, ReplaceAndReadKeepOrderAndNulls) {
    replace_table(*store, "t", cols({"a", "b"}), {{v("1"), N}, {N, v("")}, {v("ก"), v("x")}});
    EXPECT_TRUE(table_exists(*store, "t"));
    EXPECT_FALSE(table_exists(*store, "T2"));
    // The quotes are part of the name that is looked for. If the name were pasted into the query
    // text, the condition would hold for any table and the answer would be true.
    EXPECT_FALSE(table_exists(*store, "t' OR '1'='1"));
    // Replacing takes the old columns away along with the rows: of a and b nothing is left, and c
    // is the only column.
    replace_table(*store, "t", cols({"c"}), {{v("z")}});
    const auto t = table("t");
    EXPECT_EQ(t.columns, cols({"c"}));
    EXPECT_EQ(t.rows, (std::vector<StoreRow>{{v("z")}}));
    EXPECT_THROW(read_table(*store, "missing"), UserError);
}

TEST_F(HdcStoreTest, FirstImportPseudonymisesAndKeepsOtherValues) {
    import(
        {{ "PERSON.TXT",
           "HOSPCODE|PID|CID|NAME|LNAME|MOBILE|TELEPHONE|BIRTH\r\n"
           "07001|1| 3100000000001 |สมชาย|ใจดี|0812345678||19850312\r\n"
           "07001|2||A|nan|||  \r\n"
           "07001|3|   |NULL||x|y|\r\n" }});
    const auto t = table("person");
    EXPECT_EQ(t.columns,
              cols({"hospcode", "pid", "cid", "name", "lname", "mobile", "telephone", "birth"}));
    const QString digest = QString::fromStdString(md5("3100000000001"));
    // Names and both telephone columns are masked even where the field is empty, so the stars do
    // not show whether there was a value. The cid is different: an empty one is stored as missing
    // and a blank one keeps its blanks. Other columns pass unchanged, so the two spaces in birth
    // stay and the empty birth is missing.
    EXPECT_EQ(
        t.rows,
        (std::vector<StoreRow>{
            {v("07001"), v("1"), digest, v("สม***"), v("ใจ***"), v("***"), v("***"), v("19850312")},
            {v("07001"), v("2"), N, v("A***"), v("***"), v("***"), v("***"), v("  ")},
            {v("07001"), v("3"), v("   "), v("***"), v("***"), v("***"), v("***"), N},
        }));
}

TEST_F(HdcStoreTest, RepeatedCidColumnIsPseudonymisedToo) {
    import({{ "card.txt", "cid|CID\n1|2\n" }});
    // The second column is stored under a numbered name. Were pseudonymisation to go by the stored
    // name alone, the 2 would end up in the store in plain form.
    EXPECT_EQ(table("card").rows, (std::vector<StoreRow>{{QString::fromStdString(md5("1")),
                                                          QString::fromStdString(md5("2"))}}));
}

TEST_F(HdcStoreTest, MergeCases) {
    // Two archives with one entry each go into a new store, one after the other. The columns and
    // rows are those expected after the second.
    struct Case {
        const char* what;
        const char* table;
        std::string first;
        std::string second;
        std::vector<QString> columns;
        std::vector<StoreRow> rows;
    };
    // A merge removes the stored rows whose key occurs in the entry and puts the entry's rows at
    // the end; the other stored rows keep their order. In the first case the key is pid and
    // date_serv, so row 10 goes, row 11 stays in front, and the new row has no seq. In the last
    // case Somchai and Somsak both become So*** with 1, hence one row, and Somrak's row then takes
    // its place.
    const std::vector<Case> cases = {
        {"service without seq merges on pid and date_serv",
         "service",
         "pid|seq|date_serv|x\n1|10|20250101|a\n1|11|20250102|b\n",
         "pid|date_serv|x\n1|20250101|c\n",
         cols({"pid", "seq", "date_serv", "x"}),
         {{v("1"), v("11"), v("20250102"), v("b")}, {v("1"), N, v("20250101"), v("c")}}},
        {"anc without preg_no keeps one row per person",
         "anc",
         "pid|preg_no|gravida\n1|1|1\n1|2|2\n2|1|1\n",
         "pid|gravida\n1|3\n",
         cols({"pid", "preg_no", "gravida"}),
         {{v("2"), v("1"), v("1")}, {v("1"), N, v("3")}}},
        {"table outside the map loses only exact duplicates",
         "village_note",
         "a|b\n1|2\n1|3\n",
         "a|b\n1|2\n2|2\n",
         cols({"a", "b"}),
         {{v("1"), v("3")}, {v("1"), v("2")}, {v("2"), v("2")}}},
        {"new column added at the end, lacking column stays",
         "person",
         "pid|cid_old\n1|a\n2|b\n",
         "pid|nation\n2|099\n3|099\n",
         cols({"pid", "cid_old", "nation"}),
         {{v("1"), v("a"), N}, {v("2"), N, v("099")}, {v("3"), N, v("099")}}},
        {"missing keys equal missing keys",
         "service",
         "pid|seq|x\n|1|a\n|2|b\n",
         "pid|seq|x\nNULL|1|c\n",
         cols({"pid", "seq", "x"}),
         {{N, v("2"), v("b")}, {N, v("1"), v("c")}}},
        {"key column the table lacks collapses stored rows",
         "service",
         "pid|x\n1|a\n1|b\n2|c\n",
         "pid|seq|x\n3|1|d\n",
         cols({"pid", "x", "seq"}),
         {{v("1"), v("b"), N}, {v("2"), v("c"), N}, {v("3"), v("d"), v("1")}}},
        {"two lines of one file with one key, table existing",
         "person",
         "pid|x\n9|z\n",
         "pid|x\n1|a\n1|b\n",
         cols({"pid", "x"}),
         {{v("9"), v("z")}, {v("1"), v("b")}}},
        {"empty text is not missing",
         "service",
         "pid|seq|x\n1|\"\"|a\n",
         "pid|seq|x\n1| |b\n",
         cols({"pid", "seq", "x"}),
         {{v("1"), N, v("a")}, {v("1"), v(" "), v("b")}}},
        {"duplicates are judged on the pseudonymised values",
         "relatives",
         "name|x\nSomchai|1\nSomsak|1\nSunee|2\n",
         "name|x\nSomjai|2\nSomrak|1\n",
         cols({"name", "x"}),
         {{v("Su***"), v("2")}, {v("So***"), v("2")}, {v("So***"), v("1")}}},
    };
    // Every case with the key index kept from the first entry, and with it made anew for each.
    for (const auto& [c, keep] : [&] {
             // Pairs the nine cases with both settings, 18 runs in all. The cases are copied into
             // the list, and the loop keeps the returned list alive until it ends.
             std::vector<std::pair<Case, bool>> runs;
             for (const auto& c : cases) {
                 for (bool keep : {true, false}) runs.emplace_back(c, keep);
             }
             return runs;
         }()) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(keep);
        // A new directory and store for every run, so neither rows nor a kept key index pass from
        // one run to the next. The store is declared after the directory and therefore closes
        // before the directory is removed.
        QTemporaryDir d;
        HdcStore s(d.filePath("local_hdc.db"));
        const QString z1 = d.filePath("1.zip"), z2 = d.filePath("2.zip");
        const std::string entry = std::string(c.table) + ".txt";
        write_zip(z1, {{entry, c.first}});
        write_zip(z2, {{entry, c.second}});
        // The limit decides whether the key index is kept for the next import. Both archives of a
        // run use the same setting, and the result must not depend on it.
        import_zip(s, z1, 1, 2, {}, HdcImportLimits{keep});
        import_zip(s, z2, 2, 2, {}, HdcImportLimits{keep});
        const auto t = read_table(s, QString::fromUtf8(c.table));
        EXPECT_EQ(t.columns, c.columns);
        EXPECT_EQ(t.rows, c.rows);
    }
}

TEST_F(HdcStoreTest, RowsAfterEachOfManyMergesWithChangingKeys) {
    // One table through a run of entries whose merge keys change and come back, with the key
    // index kept between entries and with it made anew each time: the rows, and their order,
    // after every entry.
    const char* first = "pid|seq|x\n1|1|a\n1|2|b\n2|1|c\n";
    struct Step {
        const char* text;
        std::vector<StoreRow> rows;  // pid, seq, x, date_serv
    };
    // The second step merges on pid and date_serv, which the stored rows lack. They count as
    // missing there, so 1|1|a and 1|2|b share the key 1 with no date, and only the later one, b,
    // stays. The third step goes back to pid and seq: it replaces b and c, while d and e have no
    // seq and so match none of its keys. In the last step h beats g and j beats i, as the later
    // line of one key.
    const std::vector<Step> steps = {
        {first, {{v("1"), v("1"), v("a")}, {v("1"), v("2"), v("b")}, {v("2"), v("1"), v("c")}}},
        {"pid|date_serv|x\n1|20250101|d\n2|20250101|e\n",
         {{v("1"), v("2"), v("b"), N},
          {v("2"), v("1"), v("c"), N},
          {v("1"), N, v("d"), v("20250101")},
          {v("2"), N, v("e"), v("20250101")}}},
        {first,
         {{v("1"), N, v("d"), v("20250101")},
          {v("2"), N, v("e"), v("20250101")},
          {v("1"), v("1"), v("a"), N},
          {v("1"), v("2"), v("b"), N},
          {v("2"), v("1"), v("c"), N}}},
        {first,
         {{v("1"), N, v("d"), v("20250101")},
          {v("2"), N, v("e"), v("20250101")},
          {v("1"), v("1"), v("a"), N},
          {v("1"), v("2"), v("b"), N},
          {v("2"), v("1"), v("c"), N}}},
        {"pid|seq|x\n3|1|f\n1|1|g\n1|1|h\n|1|i\n|1|j\n",
         {{v("1"), N, v("d"), v("20250101")},
          {v("2"), N, v("e"), v("20250101")},
          {v("1"), v("2"), v("b"), N},
          {v("2"), v("1"), v("c"), N},
          {v("3"), v("1"), v("f"), N},
          {v("1"), v("1"), v("h"), N},
          {N, v("1"), v("j"), N}}},
    };
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        QTemporaryDir d;
        HdcStore s(d.filePath("local_hdc.db"));
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            const QString z = d.filePath(QStringLiteral("%1.zip").arg(i));
            write_zip(z, {{"SERVICE.txt", steps[i].text}});
            import_zip(s, z, 1, 1, {}, HdcImportLimits{keep});
            std::vector<StoreRow> want = steps[i].rows;
            const auto t = read_table(s, QStringLiteral("service"));
            for (auto& r : want) r.resize(t.columns.size());
            EXPECT_EQ(t.rows, want);
            // The marker of the keys the rows are unique on: those of the entry just merged.
            const std::vector<std::string> marked = s.sidecar().marked_keys("service");
            // Only the second step, index 1, has date_serv and no seq; the other four merge on pid
            // and seq.
            const std::vector<std::string> keys = {"pid", i == 1 ? "date_serv" : "seq"};
            // With the index not kept, no marker may be left behind, as a later import would
            // otherwise rely on it.
            EXPECT_EQ(marked, keep ? keys : std::vector<std::string>{});
        }
    }
}

TEST_F(HdcStoreTest, ProgressMovesWithinAnEntryAndMeetsTheEntryBoundaries) {
    // Larger than the reader's buffer, so that it is read in several pieces.
    std::string service = "pid|seq|x\n";
    // The running number goes into seq, so no two lines share the key pid and seq, though pid
    // comes round again after 997 lines.
    for (int r = 0; r < 120000; ++r)
        service += std::to_string(r % 997) + "|" + std::to_string(r) + "|abcdefghij\n";
    const QString z =
        zip({{"person.txt", "pid\n1\n"}, {"service.txt", service}, {"x.txt", "a\n1\n"}});
    // One list for each entry, holding the fractions reported while that entry was read, in the
    // order they came.
    std::vector<std::vector<double>> done(3);
    std::vector<int> reported;
    import_zip(
        *store, z, 2, 3, [&](int, int, const QString&, int i, int) { reported.push_back(i); }, {},
        [&](int k, int n, int i, int m, double d) {
            EXPECT_EQ(k, 2);
            EXPECT_EQ(n, 3);
            EXPECT_EQ(m, 3);
            // The index is checked before it is used below. An ASSERT in a lambda leaves only the
            // lambda, so the import itself goes on.
            ASSERT_TRUE(i >= 0 && i < 3);
            // An entry is announced before its first fraction: while entry 1 is being read,
            // exactly two entries have been announced.
            EXPECT_EQ(reported.size(), std::size_t(i) + 1) << "within the entry just reported";
            done[std::size_t(i)].push_back(d);
        });
    for (const auto& d : done) {
        ASSERT_FALSE(d.empty());
        EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
        // Zero is not reported as a fraction, since the announcement of the entry already stands
        // for its start. The last fraction must be exactly 1, so that an entry ends where the next
        // one begins.
        EXPECT_GT(d.front(), 0.0);
        EXPECT_EQ(d.back(), 1.0);
    }
    // An entry read in one piece could report 1 alone. Two or more values show that progress moves
    // while the long entry is still being read.
    EXPECT_GE(done[1].size(), 2u);

    // The finer value starts at the entry's whole value and ends at the next entry's.
    const std::vector<std::array<int, 4>> cases = {{1, 1, 0, 1},  {1, 2, 0, 10},  {2, 2, 9, 10},
                                                   {2, 3, 1, 43}, {3, 3, 42, 43}, {1, 7, 3, 5}};
    // Archives count from 1 and entries from 0, so 3, 3, 42, 43 is the last entry of the last
    // archive.
    for (const auto& [k, n, i, m] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::array<int, 4>{k, n, i, m}));
        EXPECT_EQ(import_progress(k, n, i, m, 0.0), import_progress(k, n, i, m));
        // After the last entry of an archive comes the first entry of the next one. This also goes
        // one archive past the end: for 1, 1, 0, 1 the end is compared with the start of an
        // archive 2 of 1.
        const double next =
            i + 1 < m ? import_progress(k, n, i + 1, m, 0.0) : import_progress(k + 1, n, 0, m, 0.0);
        EXPECT_DOUBLE_EQ(import_progress(k, n, i, m, 1.0), next);
        EXPECT_LE(import_progress(k, n, i, m, 0.25), import_progress(k, n, i, m, 0.5));
    }
    // The import as a whole ends at 50. Half of a single entry in a single archive gives 27.5, the
    // middle between 5 and 50.
    EXPECT_DOUBLE_EQ(import_progress(3, 3, 42, 43, 1.0), 50.0);
    EXPECT_DOUBLE_EQ(import_progress(1, 1, 0, 1, 0.5), 27.5);
}

TEST_F(HdcStoreTest, MarkedTableIsOnlyMatchedAgainstTheEntry) {
    // The sidecar's marker vouches that the stored rows hold each key once, so a merge on those
    // keys matches only the entry's keys. A marker put in the sidecar on keys that the stored rows
    // repeat shows which way was taken: under it the repeats stay; without it, or when the store
    // was changed behind the import's back (so that the sidecar is not believed), they go.
    struct Case {
        const char* what;
        bool keep;
        bool slip_row_in;
        std::vector<StoreRow> rows;
    };
    // The second archive merges on pid alone, and pid 1 is stored twice, as a and b. With the
    // false marker both stay, since only pid 2 is looked for. Without it the whole table is made
    // unique on pid, so a goes and the later b stays. In the third case the slipped-in row with
    // pid 3 repeats nothing and stays.
    const std::vector<Case> cases = {
        {"marker believed",
         true,
         false,
         {{v("1"), v("1"), v("a")}, {v("1"), v("2"), v("b")}, {v("2"), N, v("c")}}},
        {"no marker kept", false, false, {{v("1"), v("2"), v("b")}, {v("2"), N, v("c")}}},
        {"store changed behind the import",
         true,
         true,
         {{v("1"), v("2"), v("b")}, {v("3"), v("1"), v("z")}, {v("2"), N, v("c")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir d;
        HdcStore s(d.filePath("local_hdc.db"));
        const QString z1 = d.filePath("1.zip"), z2 = d.filePath("2.zip");
        write_zip(z1, {{"card.txt", "pid|seq|x\n1|1|a\n1|2|b\n"}});
        write_zip(z2, {{"card.txt", "pid|x\n2|c\n"}});
        import_zip(s, z1, 1, 1, {}, HdcImportLimits{c.keep});
        if (c.keep) {
            // The entry has both pid and seq, so the import itself marks those two. Merging on pid
            // alone would not make use of that, which is why the marker is replaced by hand.
            EXPECT_EQ(s.sidecar().marked_keys("card"), (std::vector<std::string>{"pid", "seq"}));
            s.sidecar().mark("card", {"pid"});
        }
        // This write goes past the import, so the sidecar is not told of it and no longer fits the
        // store. That mismatch must be enough to have the marker ignored.
        if (c.slip_row_in) s.exec("INSERT INTO card VALUES ('3', '1', 'z')");
        import_zip(s, z2, 1, 1, {}, HdcImportLimits{c.keep});
        EXPECT_EQ(read_table(s, QStringLiteral("card")).rows, c.rows);
    }
}

TEST_F(HdcStoreTest, ReplacedRowsAcrossManyBatchesOfOneEntry) {
    // Entries longer than the batches in which their rows are read, with a key's two lines in
    // different batches: the stored rows it replaces go, the later line wins, the order holds.
    std::string first = "pid|seq|x\n", second = "pid|seq|x\n";
    for (int i = 0; i < 5000; ++i) first += std::to_string(i) + "|1|a" + std::to_string(i) + "\n";
    for (int i = 0; i < 6000; ++i) {
        // Each pid from 0 to 2999 occurs twice, 3000 lines apart: pid 0 on lines b0 and b3000, of
        // which b3000 must win.
        second += std::to_string(i % 3000) + "|1|b" + std::to_string(i) + "\n";
    }
    std::vector<StoreRow> want;
    // The stored pids 3000 to 4999 do not occur in the second file, so they keep their place and
    // come first. The replaced pids follow in the order of their winning lines, pid 0 with b3000
    // up to pid 2999 with b5999.
    for (int p = 3000; p < 5000; ++p) {
        want.push_back({QString::number(p), v("1"), QStringLiteral("a%1").arg(p)});
    }
    for (int p = 0; p < 3000; ++p) {
        want.push_back({QString::number(p), v("1"), QStringLiteral("b%1").arg(p + 3000)});
    }
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        QTemporaryDir d;
        HdcStore s(d.filePath("local_hdc.db"));
        const QString z1 = d.filePath("1.zip"), z2 = d.filePath("2.zip");
        write_zip(z1, {{"service.txt", first}});
        write_zip(z2, {{"service.txt", second}});
        import_zip(s, z1, 1, 2, {}, HdcImportLimits{keep});
        import_zip(s, z2, 2, 2, {}, HdcImportLimits{keep});
        EXPECT_EQ(read_table(s, QStringLiteral("service")).rows, want);
        // The third import removes the rows for pids 0 to 2999 and adds them again at the end,
        // where they already stood, so even the order is unchanged.
        import_zip(s, z2, 1, 1, {}, HdcImportLimits{keep});
        EXPECT_EQ(read_table(s, QStringLiteral("service")).rows, want)
            << "a re-import changes nothing";
    }
}

TEST_F(HdcStoreTest, NewTableKeepsLastOfOneKeyInFileOrder) {
    import({{ "person.txt", "pid|x\n1|a\n2|b\n1|c\n3|d\n2|e\n" }});
    // A row stands where the last line of its key stood, not the first: pid 1 has its last line
    // third, pid 3 fourth and pid 2 fifth, which gives 1, 3, 2.
    EXPECT_EQ(table("person").rows,
              (std::vector<StoreRow>{{v("1"), v("c")}, {v("3"), v("d")}, {v("2"), v("e")}}));
}

TEST_F(HdcStoreTest, ReimportLeavesStoreUnchanged) {
    const std::vector<ZipEntry> entries = {
        {"person.txt", "pid|cid\n1|11\n2|22\n"},
        {"service.txt", "pid|seq|date_serv\n1|1|20250101\n2|1|20250102\n"}};
    import(entries);
    // Both tables are read before the second import, so the comparison covers the row order as
    // well as the values.
    const auto p1 = table("person"), s1 = table("service");
    import(entries);
    EXPECT_EQ(table("person").rows, p1.rows);
    EXPECT_EQ(table("service").rows, s1.rows);
}

TEST_F(HdcStoreTest, HeaderOnlyZeroByteAndNonTextEntriesChangeNothing) {
    import({{ "person.txt", "pid|x\n1|a\n" }});
    import({{"PERSON.txt", "pid|x|extra\n\n"},
            {"home.txt", ""},
            {"village.txt", "\n  \n"},
            {"readme.pdf", "pid\n1\n"},
            { "folder.txt/",
              "" }});
    // A header without data rows does not even add its columns, so extra must not appear. The
    // entry ending in a slash is a folder despite the .txt in its name, and the PDF is passed over
    // although its content would read as a table.
    EXPECT_EQ(table("person").columns, cols({"pid", "x"}));
    EXPECT_EQ(table("person").rows, (std::vector<StoreRow>{{v("1"), v("a")}}));
    EXPECT_FALSE(table_exists(*store, "home"));
    EXPECT_FALSE(table_exists(*store, "village"));
    EXPECT_FALSE(table_exists(*store, "readme.pdf"));
}

TEST_F(HdcStoreTest, EntriesOfOneTableMergeInArchiveOrder) {
    std::vector<std::tuple<int, int, QString, int, int>> reports;
    // Three differently written names lead to the one table person. The document between them is
    // not imported and is not counted either, so the reports run from 0 to 2 out of 3.
    const QString z = zip({{"a/PERSON.TXT", "pid|x\n1|a\n2|b\n"},
                           {"notes.doc", "x"},
                           {"b/person.txt", "pid|x\n1|c\n"},
                           {"Person.Txt.txt", "pid|x\n2|d\n"}});
    import_zip(*store, z, 2, 3, [&](int k, int n, const QString& t, int i, int m) {
        reports.emplace_back(k, n, t, i, m);
    });
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], std::make_tuple(2, 3, QStringLiteral("person"), 0, 3));
    EXPECT_EQ(reports[2], std::make_tuple(2, 3, QStringLiteral("person"), 2, 3));
    // The second file replaces 1|a with 1|c, and the third replaces 2|b with 2|d, so each file
    // must see what the one before it stored.
    EXPECT_EQ(table("person").rows, (std::vector<StoreRow>{{v("1"), v("c")}, {v("2"), v("d")}}));
}

TEST_F(HdcStoreTest, FailureInThirdEntryKeepsEarlierTablesAndLeavesItsOwn) {
    import({{ "chronic.txt", "pid|chronic\n1|E11\n" }});
    struct Bad {
        const char* what;
        // The third value of an entry, where given, is the password it is encrypted with; the
        // import is given none.
        ZipEntry third;
        const char* message;
    };
    const std::vector<Bad> bad = {
        {"not UTF-8", {"chronic.txt", "pid|chronic\n2|\xFF\n"}, "chronic.txt"},
        {"quote never closed", {"chronic.txt", "pid|chronic\n2|\"E11\n"}, "chronic.txt"},
        {"encrypted", {"chronic.txt", "pid|chronic\n2|E10\n", "secret"}, "chronic.txt"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        const QString z = zip({{"person.txt", "pid\n1\n"},
                               {"home.txt", "hid\n7\n"},
                               b.third,
                               {"epi.txt", "pid\n1\n"}});
        // The tables of the previous round are dropped, so the rows checked below can only come
        // from the import of this round.
        store->exec("DROP TABLE IF EXISTS person");
        store->exec("DROP TABLE IF EXISTS home");
        try {
            import_zip(*store, z, 1, 1, {});
            // Records the failure without leaving the case, so the state of the tables is still
            // checked for this archive.
            ADD_FAILURE() << "no failure";
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(b.message))) << e.text().toStdString();
        }
        // The entries take effect one by one: the two before the bad one stay, the bad one leaves
        // its table as it was, and the one after it is not reached.
        EXPECT_EQ(table("person").rows, (std::vector<StoreRow>{{v("1")}}));
        EXPECT_EQ(table("home").rows, (std::vector<StoreRow>{{v("7")}}));
        EXPECT_EQ(table("chronic").rows, (std::vector<StoreRow>{{v("1"), v("E11")}}));
        EXPECT_FALSE(table_exists(*store, "epi"));
    }
}

// Units make their 43-file ZIPs with whatever their machine has; each must give the same tables.
TEST_F(HdcStoreTest, ZipsOfEveryCommonWriterImportTheSameRows) {
    using test::ZipCipher;
    using test::ZipTool;
    QByteArray service = "HOSPCODE|PID|SEQ|DATE_SERV\r\n";
    // The running number in seq keeps all 3000 keys apart, so the row count shows directly whether
    // a line was lost in unpacking.
    for (int i = 0; i < 3000; ++i)
        service +=
            "07001|" + QByteArray::number(i % 97) + "|" + QByteArray::number(i) + "|20240115\r\n";
    const std::vector<test::ZipMember> members = {
        {"F43_07001/person.txt", "HOSPCODE|PID|NAME\r\n07001|1|สมชาย\r\n", ZipCipher::None},
        {"F43_07001/SERVICE.TXT", service, ZipCipher::None},
    };
    struct Case {
        const char* label;
        test::ZipOptions options;
    };
    const std::vector<Case> cases = {
        {"Info-ZIP", {ZipTool::InfoZip, {}}},
        {"Info-ZIP ZIP64", {ZipTool::InfoZip, {"-fz"}}},
        {"7-Zip deflate", {ZipTool::SevenZip, {}}},
        {"7-Zip bzip2", {ZipTool::SevenZip, {"-mm=BZip2"}}},
        {"7-Zip LZMA", {ZipTool::SevenZip, {"-mm=LZMA"}}},
        {"libzip", {ZipTool::Libzip, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each writer gets an empty store. Rows left from the one before would hide it if this
        // archive gave none. The store has to be closed before its file can be removed and made
        // again.
        store.reset();
        QFile::remove(dir.filePath("local_hdc.db"));
        store = std::make_unique<HdcStore>(dir.filePath("local_hdc.db"));
        const QString path = dir.filePath("w.zip");
        test::make_zip(path, members, {}, c.options);
        import_zip(*store, path, 1, 1, {});
        const auto person = table("person");
        EXPECT_EQ(person.rows, (std::vector<StoreRow>{{v("07001"), v("1"), v("สม***")}}));
        const auto services = table("service");
        ASSERT_EQ(services.rows.size(), 3000u);
        // The last line has i = 2999, and 2999 % 97 is 89. Checking the last row shows that the
        // entry was read to its end.
        EXPECT_EQ(services.rows.back(), (StoreRow{v("07001"), v("89"), v("2999"), v("20240115")}));
    }
}

TEST_F(HdcStoreTest, NotAZipFails) {
    const QString path = dir.filePath("bad.zip");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a zip");
    // Closing writes the text out to disk before the import opens the file.
    f.close();
    try {
        import_zip(*store, path, 1, 1, {});
        FAIL() << "no failure";
    } catch (const UserError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("bad.zip"))) << e.text().toStdString();
    }
    EXPECT_THROW(import_zip(*store, dir.filePath("absent.zip"), 1, 1, {}), UserError);
}

TEST_F(HdcStoreTest, HostileNamesStayNames) {
    import({{ "x\";DROP TABLE person;--.txt", "pid|a\"b|c;d|rowid\n1|q\"|r;|5\n1|s|t|6\n" }});
    import({{ "person.txt", "pid\n1\n" }});
    // The whole name goes to lower case like any other, and only the ending .txt is taken off;
    // quote, semicolon and dashes stay part of it.
    const QString name = QStringLiteral("x\";drop table person;--");
    ASSERT_TRUE(table_exists(*store, name));
    const auto t = read_table(*store, name);
    EXPECT_EQ(t.columns, cols({"pid", "a\"b", "c;d", "rowid"}));
    // Both lines have pid 1, so the later one stays. The column called rowid holds the file's
    // value 6 and not SQLite's own row number, which goes by the same name.
    EXPECT_EQ(t.rows, (std::vector<StoreRow>{{v("1"), v("s"), v("t"), v("6")}}));
    import({{ "x\";DROP TABLE person;--.txt", "pid|a\"b|new\"col\n1|u|w\n" }});
    // The new row replaces the stored one as a whole: the columns it lacks, c;d and rowid, become
    // missing and do not keep t and 6. The new column stands last.
    EXPECT_EQ(read_table(*store, name).rows,
              (std::vector<StoreRow>{{v("1"), v("u"), N, N, v("w")}}));
    // The table person existed when the name with the DROP in it was used for the merge, and it
    // must still be there.
    EXPECT_TRUE(table_exists(*store, "person"));
}

// Entries named like SQLite's own tables or the import's work tables are stored like any other,
// under their prefixed names, also when a second entry merges into them.
TEST_F(HdcStoreTest, ReservedNamesAreStoredUnderTheirPrefix) {
    // The first round creates the tables and the second merges into them. The rows checked
    // afterwards are the same as after one round, since each entry replaces its own earlier rows.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        import({{"sqlite_master.txt", "pid|seq|x\n1|1|a\n2|1|b\n"},
                {"sqlite_stat1.txt", "tbl|idx\nperson|i\n"},
                {"meridan_merge_pairs.txt", "pid|seq|x\n1|1|a\n2|1|b\n"},
                {"again/meridan_merge_pairs.txt", "pid|seq|x\n2|1|c\n"},
                { "\xEF\xBB\xBFperson.txt",
                  "pid\n1\n" }});
    }
    EXPECT_EQ(table("file_sqlite_master").rows,
              (std::vector<StoreRow>{{v("1"), v("1"), v("a")}, {v("2"), v("1"), v("b")}}));
    // This entry has no key column, so whole rows are compared, and the line from the second round
    // takes the place of the first.
    EXPECT_EQ(table("file_sqlite_stat1").rows, (std::vector<StoreRow>{{v("person"), v("i")}}));
    EXPECT_EQ(table("file_meridan_merge_pairs").rows,
              (std::vector<StoreRow>{{v("1"), v("1"), v("a")}, {v("2"), v("1"), v("c")}}));
    // The byte-order mark in front of the entry's name is dropped, so its rows land in person and
    // not in a table that merely looks the same.
    EXPECT_EQ(table("person").rows, (std::vector<StoreRow>{{v("1")}}));
}

// What a file holds is refused as that file's fault, naming it, before anything reaches SQLite.
TEST_F(HdcStoreTest, FilesTheStoreCannotTakeAreFileErrors) {
    QStringList wide;
    for (int i = 0; i < 10000; ++i) wide << QStringLiteral("c%1").arg(i);
    // The data line matters: an entry with a header alone changes nothing and would not get as far
    // as being refused.
    const std::string wide_header = wide.join(u'|').toStdString() + "\n1\n";
    // "pid|name\n1|x\n" as UTF-16 (little and big endian) without a byte-order mark.
    std::string le, be;
    for (char c : std::string("pid|name\n1|x\n")) {
        // For these ASCII characters UTF-16 only adds a zero byte, after the character in little
        // endian and before it in big endian. The zero is appended as a single char, as a string
        // literal would end at it.
        le += c;
        le += '\0';
        be += '\0';
        be += c;
    }
    struct Case {
        const char* what;
        ZipEntry entry;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"10,000 columns", {"wide.txt", wide_header}, "เกิน 1000 คอลัมน์"},
        {"UTF-16 LE", {"person.txt", le}, "UTF-16"},
        {"UTF-16 BE", {"person.txt", be}, "UTF-16"},
        {"UTF-16 with its mark", {"person.txt", "\xFF\xFE" + le}, "ไม่ใช่ข้อความ UTF-8"},
    };
    // Three files of 900 new columns each would make 2,700 columns in one table.
    std::vector<ZipEntry> three;
    // 900 columns are within the 1000 that one file may have, so here the limit of 2000 for a
    // table is what counts. The file number in each name makes all of them new columns.
    for (int f = 0; f < 3; ++f) {
        QStringList names;
        for (int i = 0; i < 900; ++i) names << QStringLiteral("f%1c%2").arg(f).arg(i);
        three.push_back(
            {"part" + std::to_string(f) + "/wide.txt", names.join(u'|').toStdString() + "\n1\n"});
    }
    try {
        import(three);
        ADD_FAILURE() << "imported 2,700 columns";
    } catch (const UserError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("ตาราง wide มีคอลัมน์ครบ 2000 คอลัมน์")))
            << e.text().toStdString();
    }
    // The third file would bring the table from 1800 to 2700 columns. It is refused as a whole,
    // and none of its columns are added.
    EXPECT_EQ(table("wide").columns.size(), 1800u);  // the first two files stay
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            import({c.entry});
            ADD_FAILURE() << "imported";
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains(QString::fromStdString(c.entry.name)))
                << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.message))) << e.text().toStdString();
            // The message must say what is the matter with the file, so the general Thai word for
            // an error must not appear in it.
            EXPECT_FALSE(e.text().contains(QStringLiteral("ผิดพลาด"))) << e.text().toStdString();
        }
        EXPECT_FALSE(table_exists(*store, "person"));
    }
}

long long pragma(HdcStore& store, const char* name) {
    StoreStatement st(store.handle(), std::string("PRAGMA ") + name);
    return st.step() ? st.column_int(0) : -1;
}

// An entry of one line repeated keeps one row, and the store gives back the pages the repeats
// took while they were merged; an older store without that setting takes it when opened.
TEST_F(HdcStoreTest, StoreGivesBackSpaceAfterAShrinkingMerge) {
    const std::string line = "1|" + std::string(500, 'x') + "\n";
    std::string repeated = "pid|note\n";
    for (int i = 0; i < 20000; ++i) repeated += line;  // some 10 MB
    import({{ "person.txt", repeated }});
    EXPECT_EQ(table("person").rows.size(), 1u);
    // Pages on the free list belong to the file but hold nothing. Zero means that the space of the
    // removed repeats went back to the disk and was not just set aside for later use.
    EXPECT_EQ(pragma(*store, "freelist_count"), 0);
    // The entry holds 20000 lines of 503 bytes, yet the file must stay under 1 MiB with its one
    // remaining row.
    EXPECT_LT(pragma(*store, "page_count") * pragma(*store, "page_size"), 1 << 20);

    store.reset();
    const QString old_path = dir.filePath("old.db");
    {
        // Made through SQLite directly, so the store's own settings are not applied. It has to
        // hold a table: SQLite lets a database that already has tables change from no auto-vacuum
        // only through a full VACUUM.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(old_path).constData(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE person (pid TEXT); INSERT INTO person VALUES ('7')", nullptr,
                     nullptr, nullptr);
        sqlite3_close(db);
    }
    store = std::make_unique<HdcStore>(old_path);
    // 2 is SQLite's value for incremental auto-vacuum. The row with pid 7 must come through the
    // change.
    EXPECT_EQ(pragma(*store, "auto_vacuum"), 2);
    EXPECT_EQ(table("person").rows, (std::vector<StoreRow>{{v("7")}}));
    import({{ "person.txt", repeated }});
    EXPECT_EQ(pragma(*store, "freelist_count"), 0);
    // The 20000 repeats come down to one row with pid 1, beside the old row with pid 7.
    EXPECT_EQ(table("person").rows.size(), 2u);
}

TEST_F(HdcStoreTest, StoreSurvivesReopening) {
    import({{ "person.txt", "pid\n1\n" }});
    store.reset();
    store = std::make_unique<HdcStore>(dir.filePath("local_hdc.db"));
    import({{ "person.txt", "pid\n2\n" }});
    // The reopened store adds to the table it finds: pid 1 from before the reopening stays and pid
    // 2 follows it.
    EXPECT_EQ(table("person").rows, (std::vector<StoreRow>{{v("1")}, {v("2")}}));
}

// A store written by the earlier version of the merge, which kept its key index as a table of the
// store and beside each table an index on its merge keys that never held a row. Made here with
// plain SQL in the shapes that version wrote, beside a copy of the same data sets without them.
// Opening it takes both out of the file; the next imports give the rows of a store that never had
// them, and from then on the sidecar is believed.
TEST_F(HdcStoreTest, StoreOfTheEarlierVersionIsConvertedOnOpening) {
    store.reset();
    const QString old_path = dir.filePath("old/local_hdc.db"),
                  plain_path = dir.filePath("plain.db");
    ASSERT_TRUE(QDir(dir.path()).mkpath("old"));
    const std::string data =
        "PRAGMA auto_vacuum = INCREMENTAL;"
        "CREATE TABLE person (hospcode TEXT, pid TEXT, x TEXT);"
        "INSERT INTO person VALUES ('07001', '1', 'a'), ('07001', '2', 'b'), ('07001', '3', 'c');"
        "CREATE TABLE service (pid TEXT, seq TEXT, x TEXT);"
        "INSERT INTO service VALUES ('1', '1', 'a'), ('1', '2', 'b'), ('2', '1', 'c');";
    // Both files start from the same SQL, so a later difference between them can only come from
    // the extra table and indexes or from the way they are merged.
    test::other_program(plain_path, data);
    test::other_program(
        old_path,
        data +
            "CREATE TABLE meridan_key_batches (id INTEGER PRIMARY KEY, tbl TEXT NOT NULL, "
            "hash_bits INTEGER NOT NULL, count INTEGER NOT NULL, live INTEGER NOT NULL, lo INTEGER "
            "NOT NULL, hi INTEGER NOT NULL, bloom BLOB NOT NULL, entries BLOB NOT NULL);"
            "CREATE INDEX \"meridan_key_batches/tbl\" ON meridan_key_batches (tbl);"
            "INSERT INTO meridan_key_batches (tbl, hash_bits, count, live, lo, hi, bloom, entries) "
            "VALUES ('person', 64, 3, 3, 0, 0, zeroblob(32), zeroblob(48)), ('service', 64, 1, 1, "
            "0, 0, zeroblob(32), randomblob(100000));"
            "CREATE INDEX \"person/merge keys\" ON person (pid) WHERE 0;"
            "CREATE INDEX \"service/merge keys\" ON service (pid, seq) WHERE 0;");
    // The three are the index on the side table and the two on merge keys. This makes sure they
    // are there before the store is opened, or the check after opening would prove nothing.
    ASSERT_EQ(test::store_objects(old_path).second.size(), 3u);

    HdcStore converted(old_path), plain(plain_path);
    EXPECT_EQ(
        test::store_objects(old_path),
        (std::pair<std::vector<std::string>, std::vector<std::string>>{{"person", "service"}, {}}));
    // The blob of 100000 random bytes made the side table fill many pages, so dropping it without
    // giving them back would show up here.
    EXPECT_EQ(pragma(converted, "freelist_count"), 0) << "the side table's pages given back";
    test::expect_same_tables(converted, plain);
    // The old index is not carried over: each table goes the whole-table way once.
    EXPECT_TRUE(converted.sidecar().marked_keys("person").empty());

    // In the first round person merges on pid: 2|b goes, and of the two new lines for pid 2 the
    // later f wins, leaving 1, 3, 4, 2. The second round hits rows from the old file as well as
    // rows from the first round, so a stale index would give different rows.
    const std::vector<std::vector<ZipEntry>> zips = {
        {{"person.txt", "hospcode|pid|x\n07001|2|d\n07001|4|e\n07001|2|f\n"},
         {"service.txt", "pid|seq|x\n1|2|g\n3|1|h\n"}},
        {{"person.txt", "hospcode|pid|x\n07001|1|i\n07001|4|j\n"},
         {"service.txt", "pid|seq|x\n2|1|k\n1|2|l\n"}}};
    for (std::size_t i = 0; i < zips.size(); ++i) {
        SCOPED_TRACE(i);
        const QString z = zip(zips[i]);
        if (i > 0) {
            // Before the first round there is no sidecar to believe, so this is asked from the
            // second on. The transaction ends with its block, before the import starts its own
            // work on the store.
            StoreTransaction tx(converted);
            EXPECT_TRUE(tx.sidecar_trusted());
        }
        import_zip(converted, z, 1, 1, {});
        // The plain store merges without a kept index and so serves as the measure for the
        // converted one.
        import_zip(plain, z, 1, 1, {}, HdcImportLimits{false});
        test::expect_same_tables(converted, plain);
        EXPECT_EQ(converted.sidecar().marked_keys("service"),
                  (std::vector<std::string>{"pid", "seq"}));
    }
    // The converted store is closed before its file is checked, as in TearDown, which looks only
    // at the fixture's own path.
    converted.close();
    test::expect_only_data_sets(old_path);
}

}  // namespace
}  // namespace meridan
