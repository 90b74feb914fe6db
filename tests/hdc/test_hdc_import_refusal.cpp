// A 43-file ZIP whose entry the reader refuses before it decodes a byte: the refusal names the ZIP
// beside the entry, the tables of the entries before it stay, and the next good ZIP imports.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "common/user_error.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_store.h"
#include "import/zip_maker.h"

namespace meridan {
namespace {

using test::make_zip;
using test::ZipCipher;
using test::ZipTool;

QByteArray read_all(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

quint32 le32(const QByteArray& b, qsizetype at) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Finds the local header of `entry` and makes its LZMA properties state a 4 GiB dictionary.
void state_huge_dictionary(QByteArray& zip, const QByteArray& entry) {
    for (qsizetype at = zip.indexOf("PK\x03\x04"); at >= 0;
         at = zip.indexOf("PK\x03\x04", at + 4)) {
        const auto u16 = [&](qsizetype p) {
            return qsizetype(static_cast<unsigned char>(zip[p])) |
                   (qsizetype(static_cast<unsigned char>(zip[p + 1])) << 8);
        };
        if (zip.mid(at + 30, u16(at + 26)) != entry) continue;
        const qsizetype data = at + 30 + u16(at + 26) + u16(at + 28);
        ASSERT_EQ(u16(at + 8), 14) << "7-Zip wrote the entry with another method";
        ASSERT_EQ(zip.mid(data + 2, 2), QByteArray("\x05\x00", 2));
        for (int i = 0; i < 4; ++i) zip[data + 5 + i] = char(0xFF);
        ASSERT_EQ(le32(zip, data + 5), 0xFFFFFFFFu);
        return;
    }
    FAIL() << "no entry " << entry.constData();
}

// Rows enough for 7-Zip to compress rather than store the entry.
QByteArray person_rows(int n) {
    QByteArray out = "pid|cid|name\n";
    for (int i = 1; i <= n; ++i)
        out += QByteArray::number(i) + "|" + QByteArray::number(i * 7919) + "|p\n";
    return out;
}

TEST(HdcImportRefusal, AnEntryRefusedAtOpeningNamesItsZipAndTheStoreGoesOn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 7-Zip keeps entries in name order: home.txt first, then person.txt.
    const QString bad = dir.filePath("unit_bad.zip");
    make_zip(bad,
             {{"home.txt", "hid|hcode\n1|A\n2|B\n", ZipCipher::None},
              {"person.txt", person_rows(500), ZipCipher::None}},
             {}, {ZipTool::SevenZip, {QStringLiteral("-m0=LZMA:d=64k")}});
    QByteArray bytes = read_all(bad);
    state_huge_dictionary(bytes, "person.txt");
    write_all(bad, bytes);

    HdcStore store(dir.filePath("local_hdc.db"));
    try {
        import_zip(store, bad, 1, 1, {});
        FAIL() << "the stated dictionary was taken";
    } catch (const UserError& e) {
        const QString text = e.text();
        EXPECT_TRUE(text.contains(QStringLiteral("unit_bad.zip"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("person.txt"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("พจนานุกรม"))) << text.toStdString();
    }
    EXPECT_TRUE(table_exists(store, QStringLiteral("home")));
    EXPECT_FALSE(table_exists(store, QStringLiteral("person")));

    const QString good = dir.filePath("unit_good.zip");
    make_zip(good, {{"person.txt", person_rows(2), ZipCipher::None}}, {},
             {ZipTool::SevenZip, {QStringLiteral("-m0=LZMA:d=64k")}});
    import_zip(store, good, 1, 1, {});
    ASSERT_TRUE(table_exists(store, QStringLiteral("person")));
    EXPECT_EQ(read_table(store, QStringLiteral("person")).rows.size(), 2u);
    EXPECT_EQ(read_table(store, QStringLiteral("home")).rows.size(), 2u);
}

}  // namespace
}  // namespace meridan
