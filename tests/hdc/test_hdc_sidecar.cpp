// The store's sidecar is never believed blindly. A store with two units imported is changed in one
// way each: its sidecar deleted, cut off, overwritten, replaced by another store's or an older one,
// the store put back to an older copy, or rows and tables changed by another program (the sqlite3
// tool). The next import must find that out and give, row for row, what the same store gives
// without any sidecar; it leaves a sidecar that describes the store again, and the import after it
// goes through that sidecar and still gives the same rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "common/user_error.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_key_index.h"
#include "hdc/hdc_store.h"
#include "import/zip_maker.h"
#include "store_files.h"

namespace meridan {
namespace {

using test::ZipCipher;
using test::ZipMember;

/// Persons `first`..`last` of a unit, each with three services; `tag` marks the import, and every
/// tenth person's services come twice (the later line wins).
std::vector<ZipMember> unit(int first, int last, const char* tag) {
    QByteArray person = "HOSPCODE|PID|CID|NAME|TYPEAREA\r\n";
    QByteArray service = "HOSPCODE|PID|SEQ|DATE_SERV|NOTE\r\n";
    for (int p = first; p <= last; ++p) {
        const QByteArray pid = QByteArray::number(p);
        person += "07001|" + pid + "|31000000" + pid + "|Name" + pid + "|" + tag + "\r\n";
        for (int s = 0; s < 3; ++s) {
            const QByteArray line = "07001|" + pid + "|" + QByteArray::number(p * 10 + s) +
                                    "|2025010" + QByteArray::number(1 + s) + "|" + tag;
            if (p % 10 == 0) service += line + "-first\r\n";
            service += line + "\r\n";
        }
    }
    return {{"F43_07001/PERSON.txt", person, ZipCipher::None},
            {"F43_07001/SERVICE.txt", service, ZipCipher::None}};
}

void replace_file(const QString& from, const QString& to) {
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

/// Whether the sidecar describes the store as a write transaction finds it (which is then rolled
/// back, so that it changes nothing).
bool believed(HdcStore& store) {
    StoreTransaction tx(store);
    return tx.sidecar_trusted();
}

long long number(HdcStore& store, const std::string& sql, const std::string& arg = {}) {
    StoreStatement st(store.handle(), sql);
    if (!arg.empty()) st.bind_text(1, arg);
    return st.step() ? st.column_int(0) : -1;
}

struct Paths {
    QString dir, store, sidecar, zip_a, zip_b, zip_c, zip_d;
};

struct TrustCase {
    const char* name;
    std::function<void(const Paths&)> change;
};

void PrintTo(const TrustCase& c, std::ostream* os) {
    *os << c.name;
}

class SidecarTrust : public ::testing::TestWithParam<TrustCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        p.dir = tmp.path();
        p.store = tmp.filePath("local_hdc.db");
        p.sidecar = StoreSidecar::path_for(p.store);
        EXPECT_EQ(p.sidecar, p.store + "-keys");
        p.zip_a = tmp.filePath("a.zip");
        p.zip_b = tmp.filePath("b.zip");
        p.zip_c = tmp.filePath("c.zip");
        p.zip_d = tmp.filePath("d.zip");
        test::make_zip(p.zip_a, unit(1, 120, "a"), {});
        test::make_zip(p.zip_b, unit(100, 220, "b"), {});
        test::make_zip(p.zip_c, unit(1, 120, "c"), {});
        test::make_zip(p.zip_d, unit(200, 300, "d"), {});
        HdcStore s(p.store);
        import_zip(s, p.zip_a, 1, 1, {});
        s.close();
        replace_file(p.store, p.store + ".after-a");
        replace_file(p.sidecar, p.sidecar + ".after-a");
        HdcStore again(p.store);
        ASSERT_TRUE(believed(again));
        import_zip(again, p.zip_b, 1, 1, {});
        ASSERT_TRUE(believed(again));
    }

    QTemporaryDir tmp;
    Paths p;
};

TEST_P(SidecarTrust, FoundOutThenRebuiltAndBelieved) {
    GetParam().change(p);
    // The same store without any sidecar: a page-for-page copy by the sqlite3 tool, which also
    // reads what a store left in WAL mode holds in its WAL.
    const QString plain_path = tmp.filePath("plain.db");
    if (test::sqlite3_tool().isEmpty()) {
        replace_file(p.store, plain_path);
    } else {
        test::run_sqlite3_tool({p.store, QStringLiteral(".backup '%1'").arg(plain_path)});
    }
    ASSERT_FALSE(QFile::exists(StoreSidecar::path_for(plain_path)));

    HdcStore store(p.store), plain(plain_path);
    EXPECT_FALSE(believed(store)) << "the change was not found out";
    for (const QString& z : {p.zip_c, p.zip_d}) {
        SCOPED_TRACE(z.toStdString());
        import_zip(store, z, 1, 1, {});
        import_zip(plain, z, 1, 1, {}, HdcImportLimits{false});
        test::expect_same_tables(store, plain);
        // Made anew: a marker and an index of exactly the rows for each table, and believed.
        EXPECT_TRUE(believed(store));
        for (const char* t : {"person", "service"}) {
            SCOPED_TRACE(t);
            EXPECT_FALSE(store.sidecar().marked_keys(t).empty());
            EXPECT_EQ(number(store,
                             std::string("SELECT total(live) FROM ") + KEY_INDEX_TABLE +
                                 " WHERE tbl = ?1",
                             t),
                      number(store, std::string("SELECT count(*) FROM ") + t));
        }
    }
    store.close();
    test::expect_only_data_sets(p.store);
}

const TrustCase CASES[] = {
    {"sidecar_deleted", [](const Paths& p) { ASSERT_TRUE(QFile::remove(p.sidecar)); }},
    {"sidecar_of_another_store",
     [](const Paths& p) {
         // Another unit's store, made the same way: as many imports, the same tables.
         const QString other = QDir(p.dir).filePath("other.db");
         HdcStore o(other);
         const QString z1 = QDir(p.dir).filePath("o1.zip"), z2 = QDir(p.dir).filePath("o2.zip");
         test::make_zip(z1, unit(1, 120, "o"), {});
         test::make_zip(z2, unit(100, 221, "o"), {});
         import_zip(o, z1, 1, 1, {});
         import_zip(o, z2, 1, 1, {});
         o.close();
         replace_file(StoreSidecar::path_for(other), p.sidecar);
     }},
    {"older_sidecar_put_back",
     [](const Paths& p) { replace_file(p.sidecar + ".after-a", p.sidecar); }},
    {"store_put_back_to_an_older_copy",
     [](const Paths& p) { replace_file(p.store + ".after-a", p.store); }},
    {"sidecar_cut_off",
     [](const Paths& p) {
         QFile f(p.sidecar);
         ASSERT_GT(f.size(), 8192);
         ASSERT_TRUE(f.resize(f.size() / 2));
     }},
    {"sidecar_emptied", [](const Paths& p) { ASSERT_TRUE(QFile(p.sidecar).resize(0)); }},
    {"sidecar_overwritten",
     [](const Paths& p) {
         QByteArray junk(int(QFile(p.sidecar).size()), '\0');
         for (int i = 0; i < junk.size(); ++i) junk[i] = char((i * 7919 + 13) % 251);
         write_file(p.sidecar, junk);
     }},
    {"sidecar_cannot_be_made",
     [](const Paths& p) {
         // A folder in its place: the program keeps the index in memory while the store is open.
         ASSERT_TRUE(QFile::remove(p.sidecar));
         ASSERT_TRUE(QDir().mkpath(p.sidecar + "/x"));
     }},
    {"rows_added",
     [](const Paths& p) {
         // Copies of stored rows (keys the next imports bring again), and a row of its own.
         test::other_program(
             p.store,
             "INSERT INTO service SELECT * FROM service WHERE pid IN ('5', '150');"
             "INSERT INTO person (hospcode, pid, name) VALUES ('07001', '7', 'x');");
     }},
    {"rows_deleted",
     [](const Paths& p) {
         test::other_program(p.store,
                             "DELETE FROM person WHERE pid IN ('3', '110', '210');"
                             "DELETE FROM service WHERE rowid % 7 = 0;");
     }},
    {"rows_edited",
     [](const Paths& p) {
         // A key changed to one that the last import brings, and plain values.
         test::other_program(p.store,
                             "UPDATE person SET pid = '290' WHERE pid = '50';"
                             "UPDATE service SET pid = '250' WHERE pid = '60';"
                             "UPDATE service SET note = 'edited' WHERE rowid % 5 = 0;");
     }},
    {"table_dropped_and_made_again",
     [](const Paths& p) {
         test::other_program(
             p.store,
             "CREATE TABLE kept AS SELECT * FROM service;"
             "DROP TABLE service;"
             "CREATE TABLE service (hospcode TEXT, pid TEXT, seq TEXT, date_serv TEXT, note TEXT);"
             "INSERT INTO service SELECT * FROM kept ORDER BY rowid DESC;"
             "INSERT INTO service SELECT * FROM kept WHERE pid = '20';"
             "DROP TABLE kept;");
     }},
    {"switched_to_wal_and_back",
     [](const Paths& p) {
         test::other_program(p.store,
                             "PRAGMA journal_mode = WAL;"
                             "INSERT INTO service SELECT * FROM service WHERE pid = '30';"
                             "UPDATE person SET pid = '295' WHERE pid = '40';"
                             "PRAGMA journal_mode = DELETE;");
     }},
    {"left_in_wal",
     [](const Paths& p) {
         test::other_program(p.store,
                             "PRAGMA journal_mode = WAL;"
                             "INSERT INTO service SELECT * FROM service WHERE pid = '30';"
                             "UPDATE person SET pid = '295' WHERE pid = '40';");
     }},
};

INSTANTIATE_TEST_SUITE_P(Changes, SidecarTrust, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<TrustCase>& info) {
                             return std::string(info.param.name);
                         });

// A sidecar damaged inside, where opening it does not look (the chains of pages that hold the
// index's batches point past the file's end, which SQLite sees as it reads them): the import that
// meets the damage fails, once, and makes the sidecar anew; the imports after it give the rows of
// the store without a sidecar.
TEST(SidecarDamage, DamagedInsideFailsOnceThenImportsGoThrough) {
    if (test::sqlite3_tool().isEmpty()) GTEST_SKIP() << "the sqlite3 tool finds the pages";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString path = tmp.filePath("local_hdc.db"), plain_path = tmp.filePath("plain.db");
    const QString first = tmp.filePath("1.zip"), again = tmp.filePath("2.zip");
    test::make_zip(first, unit(1, 4000, "a"), {});
    test::make_zip(again, unit(1, 3000, "b"), {});
    {
        HdcStore s(path), plain(plain_path);
        import_zip(s, first, 1, 1, {});
        import_zip(plain, first, 1, 1, {}, HdcImportLimits{false});
    }
    const QByteArray pages = test::run_sqlite3_tool(
        {StoreSidecar::path_for(path),
         QStringLiteral("SELECT pageno FROM dbstat WHERE name = '%1' AND pagetype = 'overflow'")
             .arg(QLatin1String(KEY_INDEX_NAME))});
    const QList<QByteArray> numbers = pages.trimmed().split('\n');
    ASSERT_GT(numbers.size(), 10);
    {
        QFile f(StoreSidecar::path_for(path));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        for (const QByteArray& n : numbers) {
            ASSERT_TRUE(f.seek((n.toLongLong() - 1) * 4096));
            f.write(QByteArray("\x7f\xff\xff\x00", 4));
        }
    }
    HdcStore store(path), plain(plain_path);
    EXPECT_THROW(import_zip(store, again, 1, 1, {}), UserError);
    import_zip(store, again, 1, 1, {});
    import_zip(plain, again, 1, 1, {}, HdcImportLimits{false});
    test::expect_same_tables(store, plain);
    import_zip(store, first, 1, 1, {});
    import_zip(plain, first, 1, 1, {}, HdcImportLimits{false});
    test::expect_same_tables(store, plain);
    EXPECT_TRUE(believed(store));
}

}  // namespace
}  // namespace meridan
