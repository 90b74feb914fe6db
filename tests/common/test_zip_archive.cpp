// The ZIP reader on archives written by the programs that write them for real: 7-Zip, Info-ZIP
// and libzip, with each cipher and method they offer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <optional>

#include "common/zip_archive.h"
#include "import/qt_print.h"
#include "import/zip_maker.h"

using namespace meridan;
using namespace meridan::test;

namespace {

const QString PW = QStringLiteral("Claims-10677");

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray read_all(const ZipArchive& zip, const QString& name, const QString& password) {
    const ZipEntryInfo* e = zip.find(name);
    if (!e) throw std::runtime_error("no entry " + name.toStdString());
    return zip.read_entry(e->index, password.toUtf8());
}

class ZipArchiveTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
};

}  // namespace

// Every producer and cipher: the listing without a password, the entries read back exactly with
// the right one, and refused with a wrong one, after damage, and when the file is cut short.
TEST_F(ZipArchiveTest, ReadsWhatEachProducerWrites) {
    const QByteArray big = sample_bytes(300000, 3);
    const QByteArray small = "tiny";
    struct Case {
        const char* label;
        ZipTool tool;
        ZipCipher cipher;
        bool compress;
        QStringList extra;
    };
    const std::vector<Case> cases = {
        {"7-Zip AES-128 deflated", ZipTool::SevenZip, ZipCipher::Aes128, true, {}},
        {"7-Zip AES-192 stored", ZipTool::SevenZip, ZipCipher::Aes192, false, {}},
        {"7-Zip AES-256 deflated", ZipTool::SevenZip, ZipCipher::Aes256, true, {}},
        {"7-Zip AES-256 stored", ZipTool::SevenZip, ZipCipher::Aes256, false, {}},
        {"7-Zip ZipCrypto", ZipTool::SevenZip, ZipCipher::Traditional, true, {}},
        {"7-Zip plain bzip2", ZipTool::SevenZip, ZipCipher::None, true, {"-mm=BZip2"}},
        {"7-Zip plain LZMA", ZipTool::SevenZip, ZipCipher::None, true, {"-mm=LZMA"}},
        {"Info-ZIP traditional deflated", ZipTool::InfoZip, ZipCipher::Traditional, true, {}},
        {"Info-ZIP traditional stored", ZipTool::InfoZip, ZipCipher::Traditional, false, {}},
        {"Info-ZIP traditional ZIP64", ZipTool::InfoZip, ZipCipher::Traditional, true, {"-fz"}},
        {"Info-ZIP plain ZIP64", ZipTool::InfoZip, ZipCipher::None, true, {"-fz"}},
        {"libzip AES-256 (AE-1)", ZipTool::Libzip, ZipCipher::Aes256, true, {}},
        {"libzip AES-128 stored", ZipTool::Libzip, ZipCipher::Aes128, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path =
            dir.filePath(QString::fromLatin1(c.label).replace(u' ', u'_') + ".zip");
        make_zip(path,
                 {{"claims/claims.xlsx", big, c.cipher, c.compress},
                  {"readme.txt", small, c.cipher, c.compress}},
                 PW, {c.tool, c.extra});

        const ZipArchive zip = ZipArchive::open_file(path);
        ASSERT_EQ(zip.entries().size(), 2u);
        EXPECT_EQ(zip.entries()[0].name, QStringLiteral("claims/claims.xlsx"));
        EXPECT_EQ(zip.entries()[1].name, QStringLiteral("readme.txt"));
        const bool encrypted = c.cipher != ZipCipher::None;
        EXPECT_EQ(zip.entries()[0].encrypted, encrypted);
        EXPECT_EQ(zip.entries()[0].size, big.size());

        EXPECT_EQ(read_all(zip, "claims/claims.xlsx", PW), big);
        EXPECT_EQ(read_all(zip, "readme.txt", PW), small);
        if (encrypted) {
            EXPECT_THROW(read_all(zip, "claims/claims.xlsx", "Claims-10678"), ZipError);
            EXPECT_THROW(read_all(zip, "readme.txt", "wrong"), ZipError);
            EXPECT_THROW(read_all(zip, "claims/claims.xlsx", ""), ZipError);
        }

        // The big entry fills most of the file, so its middle lies inside that entry's data.
        QByteArray bytes = file_bytes(path);
        QByteArray damaged = bytes;
        damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x5a);
        const QString damaged_path = dir.filePath("damaged.zip");
        write_file(damaged_path, damaged);
        const ZipArchive hurt = ZipArchive::open_file(damaged_path);
        EXPECT_THROW(read_all(hurt, "claims/claims.xlsx", PW), ZipError);
        EXPECT_EQ(read_all(hurt, "readme.txt", PW), small);

        const QString cut_path = dir.filePath("cut.zip");
        write_file(cut_path, bytes.left(bytes.size() * 2 / 3));
        EXPECT_THROW(ZipArchive::open_file(cut_path), ZipOpenError);
    }
}

// libarchive 3.6 decrypts only stored and deflated entries: 7-Zip's AES with bzip2 or LZMA must be
// refused as unreadable, never handed over as other bytes.
TEST_F(ZipArchiveTest, AesWithAMethodTheLibraryCannotDecryptIsRefused) {
    for (const char* method : {"-mm=BZip2", "-mm=LZMA"}) {
        SCOPED_TRACE(method);
        const QString path = dir.filePath("m.zip");
        make_zip(path, {{"a.xlsx", sample_bytes(20000)}}, PW, {ZipTool::SevenZip, {method}});
        const ZipArchive zip = ZipArchive::open_file(path);
        ASSERT_EQ(zip.entries().size(), 1u);
        EXPECT_TRUE(zip.entries()[0].encrypted);
        EXPECT_THROW(zip.read_entry(0, PW.toUtf8()), ZipError);
    }
}

TEST_F(ZipArchiveTest, KeepsTheOrderOfTheArchive) {
    const QString path = dir.filePath("order.zip");
    make_zip(path,
             {{"z.txt", "1", ZipCipher::None},
              {"a/b.xlsx", "2", ZipCipher::None},
              {"m.csv", "3", ZipCipher::None}},
             PW, {ZipTool::InfoZip, {}});
    const ZipArchive zip = ZipArchive::open_file(path);
    QStringList names;
    for (const auto& e : zip.entries()) names << e.name;
    EXPECT_EQ(names, (QStringList{"z.txt", "a/b.xlsx", "m.csv"}));
}

// Names marked as UTF-8 (7-Zip), stored as UTF-8 without the mark (Info-ZIP) and unmarked in
// the Thai code page (what Thai Windows tools write) read alike whatever locale and code pages the
// program runs under. Latin letters alone are a case of their own on Windows, where the library
// gives a decoded name of them in the same form as undecoded bytes.
TEST_F(ZipArchiveTest, NamesInUtf8AndInTheThaiCodePage) {
    struct Case {
        const char* label;
        ZipTool tool;
        QString name;
    };
    const std::vector<Case> cases = {
        {"7-Zip, Thai", ZipTool::SevenZip, QStringLiteral("รายงาน/เคลม.xlsx")},
        {"7-Zip, Latin", ZipTool::SevenZip, QStringLiteral("café/Ärzte.xlsx")},
        {"Info-ZIP, Thai", ZipTool::InfoZip, QStringLiteral("รายงาน/เคลม.xlsx")},
        {"Info-ZIP, Latin", ZipTool::InfoZip, QStringLiteral("café/Ärzte.xlsx")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = dir.filePath("names.zip");
        QFile::remove(path);
        make_zip(path, {{c.name, "x", ZipCipher::Traditional}}, PW, {c.tool, {}});
        const ZipArchive zip = ZipArchive::open_file(path);
        ASSERT_EQ(zip.entries().size(), 1u);
        EXPECT_EQ(zip.entries()[0].name, c.name);
        // Opening an entry checks its name again.
        EXPECT_EQ(zip.read_entry(0, PW.toUtf8()), QByteArray("x"));
    }

    // "ไฟล์.xlsx" in code page 874, stored by Info-ZIP 3.0 under LC_ALL=C from a file of that byte
    // name (`zip -X cp874.zip -r .`).
    const ZipArchive cp_zip =
        ZipArchive::open_file(qEnvironmentVariable("MERIDAN_TEST_SOURCE_DIR") +
                              QStringLiteral("/tests/common/fixtures/infozip-cp874-name.zip"));
    ASSERT_EQ(cp_zip.entries().size(), 1u);
    EXPECT_EQ(cp_zip.entries()[0].name, QStringLiteral("ไฟล์.xlsx"));
    EXPECT_EQ(cp_zip.read_entry(0), QByteArray("y"));

    EXPECT_EQ(decode_zip_name("plain/name.txt"), QStringLiteral("plain/name.txt"));
    EXPECT_EQ(decode_zip_name("\xa1\xfb\x80"), QStringLiteral("ก๛€"));
}

TEST_F(ZipArchiveTest, OpensFromMemoryAndStreams) {
    const QString path = dir.filePath("mem.zip");
    const QByteArray big = sample_bytes(200000, 9);
    make_zip(path, {{"a.txt", big, ZipCipher::None}, {"b.txt", "bee", ZipCipher::None}}, PW);
    const ZipArchive zip = ZipArchive::open_memory(file_bytes(path));
    ASSERT_EQ(zip.entries().size(), 2u);
    ASSERT_TRUE(zip.find("B.TXT"));
    EXPECT_EQ(zip.find("B.TXT")->index, 1);
    EXPECT_FALSE(zip.find("c.txt"));

    // Two streams of one archive at once, read in small steps.
    ZipEntryStream a = zip.open_entry(0);
    ZipEntryStream b = zip.open_entry(1);
    QByteArray got_a, got_b;
    char buf[777];
    for (qint64 n; (n = a.read(buf, sizeof buf)) > 0;) got_a.append(buf, n);
    for (qint64 n; (n = b.read(buf, sizeof buf)) > 0;) got_b.append(buf, n);
    EXPECT_EQ(got_a, big);
    EXPECT_EQ(got_b, "bee");

    ZipEntryDevice dev(zip.open_entry(0));
    EXPECT_EQ(dev.readAll(), big);
    EXPECT_FALSE(dev.failed());

    // A limit below the entry's size ends the read with a message, whatever the header claims.
    EXPECT_THROW(zip.read_entry(0, {}, 1000), UserError);
    EXPECT_THROW(zip.open_entry(2), UserError);
}

// The bound of a stream holds whatever the archive states: a stated size above it is refused
// when the entry is opened, and an entry whose headers state less than it holds is stopped as
// soon as it has given more than the bound.
TEST_F(ZipArchiveTest, EntriesAreBoundedWhileTheyAreRead) {
    const QByteArray text = QByteArray("0123456789abcdef").repeated(64 * 1024);  // 1 MiB
    struct Case {
        const char* label;
        ZipOptions options;
    };
    const std::vector<Case> cases = {{"Info-ZIP", {ZipTool::InfoZip, {}}},
                                     {"7-Zip", {ZipTool::SevenZip, {}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = dir.filePath(QStringLiteral("bound-%1.zip").arg(c.label));
        make_zip(path, {{"big.txt", text, ZipCipher::None}}, {}, c.options);
        QByteArray bytes = file_bytes(path);
        {
            const ZipArchive zip = ZipArchive::open_memory(bytes);
            ASSERT_EQ(zip.entries().at(0).size, text.size());
            EXPECT_EQ(zip.read_entry(0, {}, text.size()), text);  // exactly the bound passes
            try {
                zip.open_entry(0, {}, 1000);
                ADD_FAILURE() << "opened";
            } catch (const ZipTooLarge& e) {
                EXPECT_EQ(e.text(), "ไฟล์ big.txt ใน ZIP ใหญ่เกินกว่าที่โปรแกรมอ่านได้ (เกิน 1000 ไบต์)");
            }
        }
        // Both headers now state 100 bytes for the entry's 1 MiB.
        const QByteArray stated("\x64\0\0\0", 4);
        const qsizetype local = bytes.indexOf("PK\x03\x04");
        const qsizetype central = bytes.indexOf("PK\x01\x02");
        ASSERT_GE(local, 0);
        ASSERT_GE(central, 0);
        bytes.replace(local + 22, 4, stated);
        bytes.replace(central + 24, 4, stated);
        const ZipArchive lying = ZipArchive::open_memory(bytes);
        ASSERT_EQ(lying.entries().at(0).size, 100);
        EXPECT_THROW(lying.read_entry(0, {}, 300 * 1024), ZipError);
        ZipEntryStream stream = lying.open_entry(0, {}, 300 * 1024);
        qint64 given = 0;
        char buffer[4096];
        try {
            for (qint64 n; (n = stream.read(buffer, sizeof buffer)) > 0;) given += n;
            ADD_FAILURE() << "read " << given << " bytes to the end";
        } catch (const ZipError&) {
        }
        EXPECT_LE(given, 300 * 1024);
    }
}

TEST_F(ZipArchiveTest, WhatIsNoZip) {
    const QString text = dir.filePath("text.zip");
    write_file(text, "just words\n");
    const QString zero = dir.filePath("zero.zip");
    write_file(zero, {});
    for (const QString& p : {text, zero, dir.filePath("missing.zip"), dir.path()}) {
        SCOPED_TRACE(p.toStdString());
        EXPECT_THROW(ZipArchive::open_file(p), ZipOpenError);
    }
    // The end record alone is an archive without entries.
    const QString empty = dir.filePath("empty.zip");
    write_file(empty, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    EXPECT_TRUE(ZipArchive::open_file(empty).entries().empty());
}

// QXmlStreamReader reads through QIODevice's buffer, which asks its device for zero bytes after
// every full block; that must not end the entry.
TEST_F(ZipArchiveTest, XmlReaderReadsALongEntryToItsEnd) {
    QByteArray xml = "<rows>";
    for (int i = 0; i < 5000; ++i) xml += "<r n=\"" + QByteArray::number(i) + "\">value</r>";
    xml += "</rows>";
    const QString path = dir.filePath("xml.zip");
    make_zip(path, {{"sheet.xml", xml}}, PW, {ZipTool::SevenZip, {}});
    const ZipArchive zip = ZipArchive::open_file(path);
    ZipEntryDevice dev(zip.open_entry(0, PW.toUtf8()));
    QXmlStreamReader reader(&dev);
    int rows = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            reader.name() == QLatin1String("r"))
            ++rows;
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(rows, 5000);
    EXPECT_FALSE(dev.failed());
}

// The device a reader of XML gets: a failure of the entry shows as an error, not as a short file.
TEST_F(ZipArchiveTest, DeviceReportsAFailedEntry) {
    const QString path = dir.filePath("dev.zip");
    make_zip(path, {{"a.xml", sample_bytes(100000)}}, PW, {ZipTool::SevenZip, {}});
    const ZipArchive zip = ZipArchive::open_file(path);
    ZipEntryDevice dev(zip.open_entry(0, "wrong"));
    dev.readAll();
    EXPECT_TRUE(dev.failed());
    EXPECT_FALSE(dev.errorString().isEmpty());
}

// Archives of thousands of tiny entries, as a 43-file export can be, from both producers: every
// entry reads back whole and in order, entries may be read in any order or two at once, and an
// entry left half-read does not disturb the next.
struct ManyEntriesCase {
    const char* label;
    ZipTool tool;
    int count;
};

void PrintTo(const ManyEntriesCase& c, std::ostream* os) {
    *os << c.label;
}

class ManyEntries : public ::testing::TestWithParam<ManyEntriesCase> {
  protected:
    QTemporaryDir dir;
};

TEST_P(ManyEntries, EveryEntryInOrderThenOutOfOrder) {
    const ManyEntriesCase c = GetParam();
    const QString path = dir.filePath("many.zip");
    make_zip_of_many(path, c.count, c.tool);
    const ZipArchive zip = ZipArchive::open_file(path);
    ASSERT_EQ(int(zip.entries().size()), c.count);
    for (int i = 0; i < c.count; ++i) {
        const ZipEntryInfo& e = zip.entries()[size_t(i)];
        ASSERT_EQ(e.name, QStringLiteral("f%1.txt").arg(i, 5, 10, QLatin1Char('0')));
        ASSERT_EQ(zip.read_entry(i), many_entry_text(i)) << i;
    }
    // Backwards, which no reader left from the last entry can serve.
    for (int i : {c.count - 1, c.count / 2, 3, 0}) EXPECT_EQ(zip.read_entry(i), many_entry_text(i));
    // Two streams at once, and one dropped after a byte.
    {
        ZipEntryStream a = zip.open_entry(10);
        ZipEntryStream b = zip.open_entry(11);
        char one = 0;
        EXPECT_EQ(a.read(&one, 1), 1);
        EXPECT_EQ(one, '1');
        EXPECT_EQ(zip.read_entry(12), many_entry_text(12));
        char buf[64];
        const qint64 n = b.read(buf, sizeof buf);
        EXPECT_EQ(QByteArray(buf, int(n)), many_entry_text(11));
    }
    EXPECT_EQ(zip.read_entry(13), many_entry_text(13));
    EXPECT_EQ(zip.read_entry(c.count - 1), many_entry_text(c.count - 1));
}

INSTANTIATE_TEST_SUITE_P(Producers, ManyEntries,
                         ::testing::Values(ManyEntriesCase{"InfoZip8000", ZipTool::InfoZip, 8000},
                                           ManyEntriesCase{"SevenZip8000", ZipTool::SevenZip,
                                                           8000}),
                         [](const auto& info) { return std::string(info.param.label); });

// An LZMA or XZ entry's decoder takes the dictionary the entry states before it decodes a byte.
// 7-Zip writes the entries (and states no more than the data needs); each case then states the
// dictionary of a crafted file in their headers, which the data, decoded with any dictionary at
// least as large as the one it was made with, still reads back under. Beyond the bound the entry is
// refused before decoding, naming it and the bound, and the next entry of the archive still reads.
namespace {

quint32 crc32_of(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        crc ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_le32(QByteArray& b, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Where the first entry's data starts (its local header is at the archive's start).
qsizetype first_data(const QByteArray& zip) {
    const auto u16 = [&](qsizetype at) {
        return qsizetype(static_cast<unsigned char>(zip[at])) |
               (qsizetype(static_cast<unsigned char>(zip[at + 1])) << 8);
    };
    return 30 + u16(26) + u16(28);
}

// XzBlocks: XZ Utils' data of several blocks (each header stating its sizes, as its
// multi-threaded encoder writes them) in place of 7-Zip's, the last block's dictionary stated.
enum class Coder { Lzma, Xz, XzBlocks };

quint32 le32(const QByteArray& b, qsizetype at) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Puts `data` in place of the first entry's data and mends the sizes and offsets after it.
void replace_first_data(QByteArray& zip, const QByteArray& data) {
    const qsizetype start = first_data(zip);
    const qsizetype old_size = qsizetype(le32(zip, 18));
    const qsizetype shift = data.size() - old_size;
    zip.replace(start, old_size, data);
    put_le32(zip, 18, quint32(data.size()));
    const qsizetype eocd = zip.lastIndexOf("PK\x05\x06");
    qsizetype cd = qsizetype(le32(zip, eocd + 16)) + shift;
    put_le32(zip, eocd + 16, quint32(cd));
    for (bool first = true; zip.mid(cd, 4) == "PK\x01\x02"; first = false) {
        if (first)
            put_le32(zip, cd + 20, quint32(data.size()));
        else
            put_le32(zip, cd + 42, le32(zip, cd + 42) + quint32(shift));
        const auto u16 = [&](qsizetype at) {
            return qsizetype(static_cast<unsigned char>(zip[at])) |
                   (qsizetype(static_cast<unsigned char>(zip[at + 1])) << 8);
        };
        cd += 46 + u16(cd + 28) + u16(cd + 30) + u16(cd + 32);
    }
}

// Counts the blocks and sets the LZMA2 property of the last block of an XZ stream whose block
// headers state their compressed size (and then their uncompressed size) and that checks with
// CRC32.
void set_last_block_dictionary(QByteArray& xz, std::optional<quint64> property, int* blocks) {
    const auto varint_end = [&](qsizetype at) {
        while (static_cast<unsigned char>(xz[at]) & 0x80) ++at;
        return at + 1;
    };
    qsizetype block = 12, last = -1;
    *blocks = 0;
    while (xz[block] != 0) {  // the index starts with a zero byte
        const qsizetype header = (qsizetype(static_cast<unsigned char>(xz[block])) + 1) * 4;
        ASSERT_EQ(static_cast<unsigned char>(xz[block + 1]) & 0xC0, 0xC0) << "sizes stated";
        quint64 compressed = 0;
        for (qsizetype at = block + 2, k = 0;; ++at, k += 7) {
            compressed |= quint64(static_cast<unsigned char>(xz[at]) & 0x7F) << k;
            if (!(static_cast<unsigned char>(xz[at]) & 0x80)) break;
        }
        last = block;
        ++*blocks;
        block += header + ((qsizetype(compressed) + 3) & ~qsizetype(3)) + 4;
    }
    ASSERT_GE(last, 0);
    if (!property) return;
    const qsizetype filter = varint_end(varint_end(last + 2));
    ASSERT_EQ(xz.mid(filter, 2), QByteArray("\x21\x01", 2));
    xz[filter + 2] = char(*property);
    const qsizetype header = (qsizetype(static_cast<unsigned char>(xz[last])) + 1) * 4;
    put_le32(xz, last + header - 4, crc32_of(xz.mid(last, header - 4)));
}

struct DictionaryCase {
    const char* label;
    Coder coder;
    std::optional<quint64> stated;  // LZMA: the size itself; XZ: its LZMA2 property byte
    bool refused;
};

void PrintTo(const DictionaryCase& c, std::ostream* os) {
    *os << c.label;
}

class StatedDictionary : public ::testing::TestWithParam<DictionaryCase> {
  protected:
    QTemporaryDir dir;
};

}  // namespace

TEST_P(StatedDictionary, BeyondTheBoundIsRefusedBeforeDecoding) {
    const DictionaryCase c = GetParam();
    const QString path = dir.filePath("dict.zip");
    const QByteArray a = sample_bytes(40000, 3), b = sample_bytes(30000, 4);
    make_zip(
        path, {{"a.txt", a, ZipCipher::None}, {"b.txt", b, ZipCipher::None}}, {},
        {ZipTool::SevenZip,
         {c.coder == Coder::Lzma ? QStringLiteral("-m0=LZMA:d=64m") : QStringLiteral("-m0=XZ")}});
    QByteArray zip = file_bytes(path);
    const qsizetype data = first_data(zip);
    if (c.coder == Coder::XzBlocks) {
        write_file(dir.filePath("a.txt"), a);
        run_tool(QStringLiteral("xz"),
                 {"-k", "-T2", "--block-size=12000", "--check=crc32", "a.txt"}, dir.path());
        QByteArray xz = file_bytes(dir.filePath("a.txt.xz"));
        int blocks = 0;
        set_last_block_dictionary(xz, c.stated, &blocks);
        ASSERT_GE(blocks, 3);
        replace_first_data(zip, xz);
    } else if (c.coder == Coder::Lzma) {
        // A version, the size of the properties (5), lc/lp/pb, the dictionary.
        ASSERT_EQ(zip.mid(data + 2, 2), QByteArray("\x05\x00", 2));
        if (c.stated) put_le32(zip, data + 5, quint32(*c.stated));
    } else {
        ASSERT_EQ(zip.mid(data, 6), QByteArray("\xFD"
                                               "7zXZ\0",
                                               6));
        // The first block's header: its size, no sizes stated, one filter: LZMA2 with one byte.
        const qsizetype block = data + 12;
        const qsizetype size = (qsizetype(static_cast<unsigned char>(zip[block])) + 1) * 4;
        ASSERT_EQ(zip.mid(block + 1, 3), QByteArray("\x00\x21\x01", 3));
        if (c.stated) {
            zip[block + 4] = char(*c.stated);
            put_le32(zip, block + size - 4, crc32_of(zip.mid(block, size - 4)));
        }
    }
    write_file(path, zip);

    for (const bool in_memory : {false, true}) {
        SCOPED_TRACE(in_memory ? "in memory" : "on disk");
        const ZipArchive z = in_memory ? ZipArchive::open_memory(zip) : ZipArchive::open_file(path);
        if (c.refused) {
            try {
                z.read_entry(0);
                ADD_FAILURE() << "read";
            } catch (const ZipDictionaryTooLarge& e) {
                EXPECT_TRUE(e.text().contains(QStringLiteral("a.txt"))) << e.what();
                EXPECT_TRUE(e.text().contains(QStringLiteral("256 MB"))) << e.what();
                EXPECT_TRUE(e.reason().contains(QStringLiteral("256 MB"))) << e.what();
                EXPECT_EQ(e.limit(), ZipArchive::MAX_DICTIONARY_BYTES);
            }
            EXPECT_THROW(z.open_entry(0), ZipDictionaryTooLarge);
        } else {
            EXPECT_EQ(z.read_entry(0), a);
        }
        EXPECT_EQ(z.read_entry(1), b) << "the next entry";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, StatedDictionary,
    ::testing::Values(DictionaryCase{"LzmaAsMade", Coder::Lzma, std::nullopt, false},
                      DictionaryCase{"LzmaUltra64MiB", Coder::Lzma, quint64(64) << 20, false},
                      DictionaryCase{"LzmaAtTheBound", Coder::Lzma, quint64(256) << 20, false},
                      DictionaryCase{"LzmaAByteBeyond", Coder::Lzma, (quint64(256) << 20) + 1,
                                     true},
                      DictionaryCase{"Lzma4GiB", Coder::Lzma, 0xFFFFFFFFu, true},
                      DictionaryCase{"XzAsMade", Coder::Xz, std::nullopt, false},
                      DictionaryCase{"XzAtTheBound", Coder::Xz, 32, false},  // 256 MiB
                      DictionaryCase{"XzBeyond", Coder::Xz, 33, true},       // 384 MiB
                      DictionaryCase{"Xz4GiB", Coder::Xz, 40, true},         // 4 GiB - 1
                      DictionaryCase{"XzBlocksAsMade", Coder::XzBlocks, std::nullopt, false},
                      DictionaryCase{"XzBlocksLastBeyond", Coder::XzBlocks, 33, true}),
    [](const auto& info) { return std::string(info.param.label); });
