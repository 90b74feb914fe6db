// The typing rules, digests and readers of the Export KTB load, on reports made at test time.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <optional>

#include "common/user_error.h"
#include "ktb/claim_load.h"
#include "ktb/claim_table.h"
#include "ktb/claim_upload.h"
#include "ktb/report_fixtures.h"
#include "ktb/report_readers.h"
#include "ktb/xls_reader_process.h"

using namespace meridan;
using namespace meridan::test;

namespace {

const QString SALT = QStringLiteral("TestSaltTestSaltTestSalt1");
// SHA-256 of "1234567890123" followed by SALT, worked out outside the program.
const QString DIGEST_1234567890123 =
    QStringLiteral("442139450f997804cdfec6f7ee0ec221c9a84d172639b597ea1a0d2367fc350b");

ClaimTable from_csv(const QStringList& lines) {
    return read_claim_report(make_csv(lines), ReportFormat::Csv, SALT);
}

const std::vector<Cell>& column(const ClaimTable& t, const QString& title) {
    const int i = t.column_index(title);
    if (i < 0) throw std::runtime_error("no column " + title.toStdString());
    return t.columns[size_t(i)];
}

QByteArray fixture_bytes(const char* name) {
    QFile f(qEnvironmentVariable("MERIDAN_TEST_SOURCE_DIR") + "/tests/ktb/fixtures/" + name);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(std::string("no fixture ") + name);
    return f.readAll();
}

std::string kinds(const std::vector<Cell>& cells) {
    std::string s;
    for (const Cell& c : cells) s += "NTidD"[c.index()];
    return s;
}

}  // namespace

TEST(KtbNumbers, TextsThatReadAsNumbers) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"0", true},      {"80", true},   {"80.50", true}, {"-3", true},  {"+3.0", true},
        {"1,250", false}, {"1e3", false}, {"", false},     {".5", false}, {"5.", false},
        {" 5", false},    {"5 ", false},  {"-", false},    {"๑๒", false}, {"0x1F", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(reads_as_number(QString::fromUtf8(text)), expected) << text;
}

TEST(KtbNumbers, AmountConversion) {
    const std::vector<std::pair<const char*, std::optional<double>>> cases = {
        {"50", 50.0},    {" 1250.75 ", 1250.75},
        {"-12", -12.0},  {"+3.5", 3.5},
        {"1e3", 1000.0}, {"2.5E-1", 0.25},
        {"5.", 5.0},     {".5", 0.5},
        {"nan", {}},     {"inf", {}},
        {"-inf", {}},    {"", {}},
        {"12a", {}},     {"1 000", {}},
        {"e5", {}},      {"1e", {}},
        {"1e999", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_amount(QString::fromUtf8(text)), expected) << text;
}

TEST(KtbNumbers, DecimalTexts) {
    const std::vector<std::tuple<double, int, const char*>> cases = {
        {50.0, 17, "50.0"},
        {0.1, 17, "0.1"},
        {1250.75, 17, "1250.75"},
        {-2.5, 17, "-2.5"},
        {1.0 / 3, 10, "0.3333333333"},
        {2.00000000001, 10, "2.0"},
        {1e20, 10, "100000000000000000000.0"},
        {123456789.123, 10, "123456789.123"},
    };
    for (const auto& [v, places, expected] : cases)
        EXPECT_EQ(decimal_text(v, places), QString::fromLatin1(expected)) << v;
}

TEST(KtbNumbers, PreviewTexts) {
    const std::vector<std::pair<Cell, const char*>> cases = {
        {Cell(QStringLiteral(" keeps blanks ")), " keeps blanks "},
        {Cell(qint64(7)), "7"},
        {Cell(50.0), "50.0"},
        {Cell(0.1), "0.1"},
        {Cell(DateTimeMs{0}), "1970-01-01 00:00:00"},
        {Cell(DateTimeMs{1704547815000}), "2024-01-06 13:30:15"},
        {Cell(), ""},
    };
    for (const auto& [cell, text] : cases)
        EXPECT_EQ(cell_display_text(cell), QString::fromUtf8(text));
}

TEST(KtbDigest, SaltedSha256OfTheTrimmedText) {
    EXPECT_EQ(hash_cid(Cell(QStringLiteral("1234567890123")), SALT), DIGEST_1234567890123);
    EXPECT_EQ(hash_cid(Cell(QStringLiteral("  1234567890123\t")), SALT), DIGEST_1234567890123);
    EXPECT_EQ(hash_cid(Cell(qint64(1234567890123)), SALT), DIGEST_1234567890123);
    // A number cell of a workbook is hashed as its digits, never as "1234567890123.0".
    EXPECT_EQ(hash_cid(Cell(1234567890123.0), SALT), DIGEST_1234567890123);
    EXPECT_EQ(hash_cid(Cell(), SALT), std::nullopt);
    EXPECT_NE(hash_cid(Cell(QStringLiteral("1234567890123")), QStringLiteral("other")),
              DIGEST_1234567890123);
}

TEST(KtbCsv, TypingRules) {
    const ClaimTable t = from_csv({
        "whole,decimal,zeros,mixed,blank_then_whole,หมายเลขบัตรประชาชน,date",
        "1,80.50,007,12,5,1234567890123,2024-01-05",
        "",
        "2,3,010,abc,6,,2024-01-06",
        "3,4,0,7,,\" 1234567890123\",",
    });
    EXPECT_EQ(kinds(column(t, "whole")), "iii");
    EXPECT_EQ(std::get<qint64>(column(t, "whole")[2]), 3);
    EXPECT_EQ(kinds(column(t, "decimal")), "ddd");
    EXPECT_EQ(std::get<double>(column(t, "decimal")[0]), 80.5);
    // Leading zeros keep the whole column as read.
    EXPECT_EQ(kinds(column(t, "zeros")), "TTT");
    EXPECT_EQ(std::get<QString>(column(t, "zeros")[0]), "007");
    EXPECT_EQ(kinds(column(t, "mixed")), "TTT");
    EXPECT_EQ(std::get<QString>(column(t, "mixed")[0]), "12");
    // A missing value turns a column of whole numbers into decimals; the blank line does not.
    EXPECT_EQ(kinds(column(t, "blank_then_whole")), "ddN");
    EXPECT_EQ(kinds(column(t, "date")), "TTN");
    ASSERT_EQ(t.titles.last(), CID_HASH_COLUMN);
    EXPECT_FALSE(t.titles.contains(CID_COLUMN));
    const auto& cid = column(t, CID_HASH_COLUMN);
    EXPECT_EQ(std::get<QString>(cid[0]), DIGEST_1234567890123);
    EXPECT_TRUE(is_null(cid[1]));
    EXPECT_EQ(std::get<QString>(cid[2]), DIGEST_1234567890123);
}

TEST(KtbCsv, DigitOnlyIdColumnWithAGapIsHashedFromItsDigits) {
    // Typing the ID column by content would read it as decimals and hash "1234567890123.0".
    const ClaimTable t = from_csv({"หมายเลขบัตรประชาชน,x", "1234567890123,a", ",b"});
    EXPECT_EQ(std::get<QString>(column(t, CID_HASH_COLUMN)[0]), DIGEST_1234567890123);
}

TEST(KtbCsv, AmountColumn) {
    struct Case {
        const char* name;
        QStringList amounts;
        std::string kinds;
    };
    const std::vector<Case> cases = {
        {"whole numbers become decimals", {"50", "120"}, "dd"},
        {"numbers with a gap keep the null", {"50", ""}, "dN"},
        {"thousands separators convert", {"\"1,250.50\"", "80"}, "dd"},
        {"thousands separators with a gap stay texts", {"\"1,250.50\"", ""}, "TN"},
        {"one text that does not convert keeps all", {"\"1,250\"", "n/a"}, "TT"},
        {"nan does not convert", {"nan", "5"}, "TT"},
    };
    for (const Case& c : cases) {
        QStringList lines{"id,จำนวนเงิน"};
        for (int i = 0; i < c.amounts.size(); ++i)
            lines << QStringLiteral("r%1,%2").arg(i).arg(c.amounts[i]);
        const ClaimTable t = from_csv(lines);
        EXPECT_EQ(kinds(column(t, AMOUNT_COLUMN)), c.kinds) << c.name;
        if (c.kinds[0] == 'd') {
            const double first = std::get<double>(column(t, AMOUNT_COLUMN)[0]);
            EXPECT_TRUE(first == 50.0 || first == 1250.5) << c.name;
        }
    }
}

TEST(KtbCsv, EmptyColumnsThenRowsAreDropped) {
    const ClaimTable t = from_csv({
        " a , empty ,หมายเลขบัตรประชาชน ,b",
        "1,,,x",
        ",,,",
        ",,1234567890123,",
        ",   ,,",
    });
    EXPECT_EQ(t.titles, QStringList({"a", "b", CID_HASH_COLUMN}));
    EXPECT_EQ(t.row_count, 2);
    EXPECT_EQ(kinds(column(t, "a")), "dN");
    EXPECT_EQ(std::get<QString>(column(t, CID_HASH_COLUMN)[1]), DIGEST_1234567890123);
}

TEST(KtbCsv, TitlesOnlyGiveAnEmptyTable) {
    for (const QStringList& lines : {QStringList{"a,b,c"}, QStringList{"a,b,c", ",,", ""}}) {
        const ClaimTable t = from_csv(lines);
        EXPECT_EQ(t.column_count(), 0);
        EXPECT_EQ(t.row_count, 0);
    }
}

TEST(KtbCsv, EmptyAndRepeatedTitlesGetNamesOfTheirOwn) {
    const ClaimTable t = from_csv({"x,,x, x ,cid_hash,หมายเลขบัตรประชาชน", "1,2,3,4,5,6"});
    EXPECT_EQ(t.titles,
              QStringList({"x", "Unnamed: 1", "x.1", "x.2", "cid_hash.1", CID_HASH_COLUMN}));
}

TEST(KtbCsv, ASecondIdColumnNeverReachesTheTable) {
    // Titles that differ only by blanks, or repeat, would otherwise keep the IDs in the clear.
    const ClaimTable t = from_csv({
        "หมายเลขบัตรประชาชน,a, หมายเลขบัตรประชาชน,หมายเลขบัตรประชาชน",
        "1234567890123,x,1234567890123,1234567890123",
    });
    EXPECT_EQ(t.titles, QStringList({"a", CID_HASH_COLUMN}));
    EXPECT_EQ(std::get<QString>(column(t, CID_HASH_COLUMN)[0]), DIGEST_1234567890123);
    EXPECT_FALSE(build_claim_upload("12345", "12345", t).contains("1234567890123"));
}

TEST(KtbCsv, LinesQuotesAndPadding) {
    // The seven heading lines are skipped as physical lines, even when one opens a quote.
    QByteArray bytes =
        "\xEF\xBB\xBFh1\n\"h2\nh3\nh4\r\nh5\rh6\nh7\n\n  \nname,note,n\n"
        "\"Smith, J\",\"line one\nline two\",1\n"
        "\"say \"\"hi\"\"\"\n"
        "plain,\"\"\n";
    const ClaimTable t = finish_claim_table(read_csv_report(bytes), SALT);
    ASSERT_EQ(t.titles, QStringList({"name", "note", "n"}));
    ASSERT_EQ(t.row_count, 3);
    EXPECT_EQ(std::get<QString>(column(t, "name")[0]), "Smith, J");
    EXPECT_EQ(std::get<QString>(column(t, "note")[0]), "line one\nline two");
    EXPECT_EQ(std::get<QString>(column(t, "name")[1]), "say \"hi\"");
    EXPECT_TRUE(is_null(column(t, "note")[1]));
    EXPECT_TRUE(is_null(column(t, "n")[2]));
}

TEST(KtbCsv, UnreadableReportsFailWithTheReadersText) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* text;
    };
    QByteArray thai = make_csv({"ชื่อ,x", "a,b"});
    // "ชื่อ" in the Thai single-byte code page (TIS-620).
    thai.replace(QStringLiteral("ชื่อ").toUtf8(), QByteArray("\xAA\xD7\xE8\xCD"));
    const std::vector<Case> cases = {
        {"Thai code page", thai, "'utf-8' codec can't decode byte 0xaa in position"},
        {"too many fields", make_csv({"a,b", "1,2", "1,2,3"}),
         "CSV line 10 has 3 fields where the title line has 2"},
        {"open quote", make_csv({"a,b", "1,\"2"}), "never closed"},
        {"no title line", QByteArray("1\n2\n3\n4\n5\n6\n7\n\n"), "No columns to parse from file"},
        // The bounds, each a refusal that names the line or the bound.
        {"a title line of 5,000 columns", make_csv({QStringLiteral("a,").repeated(5000)}),
         "the title line has more than 1000 columns"},
        {"a data line of 200,000 fields", make_csv({"a,b", QStringLiteral(",").repeated(200000)}),
         "CSV line 9 has more than 1000 fields where the title line has 2"},
        {"a line of 2 MB", make_csv({"a,b", QString(2 << 20, u'x')}),
         "CSV line 9 is longer than the program reads (more than 1 MB)"},
        {"a quoted field of 2 MB over many lines",
         make_csv({"a,b", "\"" + QStringLiteral("x\n").repeated(1 << 20) + "\""}),
         "CSV line 9 is longer than the program reads"},
    };
    for (const Case& c : cases) {
        try {
            read_csv_report(c.bytes);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.text))) << c.name << ": " << e.what();
        }
    }
}

TEST(KtbWorkbook, XlsxCellKinds) {
    std::vector<XRow> rows = ktb_heading_rows();
    rows.push_back({QStringLiteral(" หมายเลขบัตรประชาชน "), QStringLiteral("วันที่"),
                    QStringLiteral("จำนวนเงิน"), QStringLiteral("mixed"), QStringLiteral("code"),
                    QStringLiteral("stamp"), 2567.0});
    rows.push_back({1234567890123.0, XDate{2024, 1, 5}, 50.0, 7.0, QStringLiteral("007"),
                    XDate{1970, 1, 1, 0, 0, 0, "dd/mm/yyyy hh:mm"}, XNumber{1.5, "0.00"}});
    rows.push_back({QStringLiteral("1234567890123"),
                    XDate{2024, 1, 6, 13, 30, 15, "d mmm yy h:mm:ss"}, std::monostate{},
                    QStringLiteral("x"), 12.0, XNumber{45000, "[$-409]dd/mm/yyyy"},
                    XNumber{2, "0.00"}});
    const ClaimTable t = read_claim_report(make_xlsx(rows, {{QStringLiteral("not read")}}),
                                           ReportFormat::Xlsx, SALT);
    ASSERT_EQ(t.titles,
              QStringList({"วันที่", "จำนวนเงิน", "mixed", "code", "stamp", "2567", CID_HASH_COLUMN}));
    EXPECT_EQ(std::get<DateTimeMs>(column(t, "วันที่")[0]).ms, 1704412800000);
    EXPECT_EQ(std::get<DateTimeMs>(column(t, "วันที่")[1]).ms, 1704547815000);
    EXPECT_EQ(kinds(column(t, AMOUNT_COLUMN)), "dN");
    EXPECT_EQ(std::get<double>(column(t, AMOUNT_COLUMN)[0]), 50.0);
    // Not numeric: a whole number cell stays a whole number, texts stay texts.
    EXPECT_EQ(kinds(column(t, "mixed")), "iT");
    EXPECT_EQ(kinds(column(t, "code")), "Ti");
    EXPECT_EQ(std::get<DateTimeMs>(column(t, "stamp")[0]).ms, 0);
    EXPECT_EQ(std::get<DateTimeMs>(column(t, "stamp")[1]).ms, (45000 - 25569) * 86400000LL);
    EXPECT_EQ(kinds(column(t, "2567")), "dd");
    const auto& cid = column(t, CID_HASH_COLUMN);
    EXPECT_EQ(std::get<QString>(cid[0]), DIGEST_1234567890123);
    EXPECT_EQ(std::get<QString>(cid[1]), DIGEST_1234567890123);
}

TEST(KtbWorkbook, XlsxInlineStrings) {
    std::vector<XRow> rows = ktb_heading_rows();
    rows.push_back(
        {QStringLiteral("หมายเลขบัตรประชาชน"), QStringLiteral("ชื่อ"), QStringLiteral("n")});
    rows.push_back({QStringLiteral("1234567890123"), QStringLiteral("สมชาย <&> \"x\""), 3.0});
    rows.push_back({std::monostate{}, QStringLiteral("  "), 4.0});
    const ClaimTable t = read_claim_report(make_xlsx(rows, {}, true), ReportFormat::Xlsx, SALT);
    ASSERT_EQ(t.titles, QStringList({"ชื่อ", "n", CID_HASH_COLUMN}));
    EXPECT_EQ(kinds(column(t, "ชื่อ")), "TN");
    EXPECT_EQ(std::get<QString>(column(t, "ชื่อ")[0]), "สมชาย <&> \"x\"");
    EXPECT_EQ(kinds(column(t, "n")), "ii");
    EXPECT_EQ(std::get<QString>(column(t, CID_HASH_COLUMN)[0]), DIGEST_1234567890123);
}

TEST(KtbWorkbook, XlsCellKinds) {
    std::vector<XRow> rows = ktb_heading_rows();
    rows.push_back({QStringLiteral("หมายเลขบัตรประชาชน"), QStringLiteral("วันที่"),
                    QStringLiteral("จำนวนเงิน"), QStringLiteral("ชื่อ")});
    rows.push_back({1234567890123.0, XDate{2024, 1, 5}, 50.0, QStringLiteral("สมชาย")});
    rows.push_back(
        {QStringLiteral(" 1234567890123"), XDate{2024, 1, 6, 13, 30, 15}, 75.25, std::monostate{}});
    const ClaimTable t = read_claim_report(make_xls(rows), ReportFormat::Xls, SALT);
    ASSERT_EQ(t.titles, QStringList({"วันที่", "จำนวนเงิน", "ชื่อ", CID_HASH_COLUMN}));
    EXPECT_EQ(std::get<DateTimeMs>(column(t, "วันที่")[0]).ms, 1704412800000);
    EXPECT_EQ(std::get<DateTimeMs>(column(t, "วันที่")[1]).ms, 1704547815000);
    EXPECT_EQ(kinds(column(t, AMOUNT_COLUMN)), "dd");
    EXPECT_EQ(std::get<QString>(column(t, "ชื่อ")[0]), "สมชาย");
    EXPECT_EQ(std::get<QString>(column(t, CID_HASH_COLUMN)[0]), DIGEST_1234567890123);
    EXPECT_EQ(std::get<QString>(column(t, CID_HASH_COLUMN)[1]), DIGEST_1234567890123);
}

TEST(KtbWorkbook, DamagedWorkbooksFailWithTheReadersText) {
    const QByteArray junk = "PK\x03\x04 this is not a workbook";
    EXPECT_THROW(read_xlsx_report(junk), UserError);
    EXPECT_THROW(read_xls_report(junk), UserError);
    EXPECT_THROW(read_xlsx_report(make_xlsx(ktb_heading_rows())), UserError);  // no title row
    QByteArray cut = make_xlsx(ktb_heading_rows());
    cut.truncate(cut.size() / 2);
    EXPECT_THROW(read_xlsx_report(cut), UserError);
}

// FreeXL crashes on crafted files, so it reads in a child process: a crash there is a refusal
// with the reason, and this process goes on. The two files are what the fuzzer found: one kills
// FreeXL with SIGSEGV, the other makes it read below a stack buffer in iconv (seen only under
// AddressSanitizer; here it reads silently, in the child).
TEST(KtbXlsIsolation, FreeXLCrashesStayInTheReaderProcess) {
    try {
        read_xls_report(fixture_bytes("freexl-segv.xls"));
        ADD_FAILURE() << "the crashing workbook was read";
    } catch (const UserError& e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("อ่านไฟล์ Excel ไม่ได้: "))) << e.what();
#ifdef _WIN32
        EXPECT_TRUE(e.text().contains(QStringLiteral("หยุดทำงานกลางคัน (รหัส 0xC0000005)")))
            << e.what();
#else
        EXPECT_TRUE(e.text().contains(QStringLiteral("หยุดทำงานกลางคัน (สัญญาณ 11)"))) << e.what();
#endif
    }
    try {
        (void)read_xls_report(fixture_bytes("freexl-stack-underflow.xls"));
    } catch (const UserError& e) {
        EXPECT_FALSE(e.text().isEmpty());
    }
    // Through the tab's load: the message it shows, and the next file reads as ever.
    EXPECT_THROW(read_claim_report(fixture_bytes("freexl-segv.xls"), ReportFormat::Xls, SALT),
                 UserError);
    std::vector<XRow> rows = ktb_heading_rows();
    rows.push_back({QStringLiteral("หมายเลขบัตรประชาชน"), QStringLiteral("จำนวนเงิน")});
    rows.push_back({QStringLiteral("1234567890123"), 50.0});
    EXPECT_EQ(read_xls_report(make_xls(rows)).row_count, 1);
}

// The child's limits and the parent's distrust of what comes back.
TEST(KtbXlsIsolation, LimitsAndDamagedRepliesAreRefusals) {
    std::vector<XRow> rows = ktb_heading_rows();
    rows.push_back(
        {QStringLiteral("หมายเลขบัตรประชาชน"), QStringLiteral("วันที่"), QStringLiteral("จำนวนเงิน")});
    rows.push_back({QStringLiteral("1234567890123"), XDate{2024, 1, 5}, 50.0});
    rows.push_back({std::monostate{}, XDate{2024, 1, 6, 13, 30, 15}, 75.25});
    const QByteArray xls = make_xls(rows);

    // A sheet that states 65,536 rows of 256 columns makes FreeXL lay out some 300 MB at open; a
    // child held to 200 MB refuses it instead.
#ifndef _WIN32  // the child's memory limit is one of POSIX's resource limits
    QByteArray full = xls;
    const qsizetype dim = full.indexOf(QByteArray::fromHex("00020e00"));
    ASSERT_GE(dim, 0);
    const QByteArray stated =
        QByteArray::fromHex("0000000000000100") + QByteArray::fromHex("00000001");
    full.replace(dim + 4, stated.size(), stated);
    XlsReaderLimits small;
    small.max_memory_bytes = qint64(200) << 20;
    try {
        read_xls_in_child(full, small);
        ADD_FAILURE() << "read within 200 MB";
    } catch (const UserError& e) {
        // FreeXL words a failed allocation in its own ways; what counts is a refusal.
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("the .xls workbook cannot be read: ")) ||
                    e.text().startsWith(QStringLiteral("อ่านไฟล์ Excel ไม่ได้: ")))
            << e.what();
    }
#endif

    // A reader program that is not there.
    const XlsReaderProgram real = xls_reader_program();
    set_xls_reader_program({QStringLiteral("/nonexistent/meridan-link-cli"), real.arguments});
    try {
        read_xls_report(xls);
        ADD_FAILURE() << "read without a reader";
    } catch (const UserError& e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("อ่านไฟล์ Excel ไม่ได้: "))) << e.what();
        EXPECT_TRUE(e.text().contains(
            QDir::toNativeSeparators(QStringLiteral("/nonexistent/meridan-link-cli"))))
            << e.what();
    }
#ifndef _WIN32
    // A reader that ends at once, while a large workbook is still being handed to it, and answers
    // nothing: a refusal, and no broken pipe for this process.
    set_xls_reader_program({QStringLiteral("/bin/true"), {}});
    try {
        read_xls_report(QByteArray(50 << 20, 'x'));
        ADD_FAILURE() << "read by /bin/true";
    } catch (const UserError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("เสียหาย"))) << e.what();
    }
#endif
    set_xls_reader_program(real);

    // Every cell kind goes and comes back; every cut or changed reply is refused as damaged.
    RawReport report = read_xls_report(xls);
    report.columns[0][1] = qint64(-7);
    const QByteArray reply = encode_xls_reply(report);
    const RawReport back = decode_xls_reply(reply);
    EXPECT_EQ(back.titles, report.titles);
    EXPECT_EQ(back.row_count, report.row_count);
    EXPECT_EQ(back.columns, report.columns);
    std::vector<QByteArray> damaged = {QByteArray(), "MXLS", reply + "x",
                                       QByteArray(reply).replace(0, 4, "NOPE")};
    for (qsizetype n = 5; n < reply.size(); n += 3) damaged.push_back(reply.left(n));
    QByteArray huge = reply;
    huge.replace(6, 4, QByteArray("ÿÿÿ", 4));  // titles: two thousand million
    damaged.push_back(huge);
    QByteArray bad_status = reply;
    bad_status[5] = 7;
    damaged.push_back(bad_status);
    for (const QByteArray& d : damaged) {
        try {
            decode_xls_reply(d);
            ADD_FAILURE() << "decoded " << d.size() << " bytes";
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("เสียหาย"))) << e.what();
        }
    }
    try {
        decode_xls_reply(encode_xls_refusal(QStringLiteral("the .xls workbook cannot be read: x")));
        ADD_FAILURE() << "a refusal decoded";
    } catch (const UserError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("the .xls workbook cannot be read: x"));
    }
}

// The sheet dimensions an .xls states are checked before the sheet is laid out in memory: a few
// hundred bytes that claim a hundred million rows (of no columns, which FreeXL itself takes) are
// refused as damaged, and so is one row more than an .xls sheet holds.
TEST(KtbWorkbook, XlsStatingMoreRowsThanASheetHolds) {
    std::vector<XRow> rows = ktb_heading_rows();
    rows.push_back({QStringLiteral("หมายเลขบัตรประชาชน"), QStringLiteral("จำนวนเงิน")});
    rows.push_back({QStringLiteral("1234567890123"), 50.0});
    struct Case {
        std::vector<XRow> sheet;
        quint32 stated_rows;
        quint16 stated_columns;
    };
    const std::vector<Case> cases = {{{}, 130813371, 0}, {rows, 65537, 2}};
    for (const Case& c : cases) {
        QByteArray xls = make_xls(c.sheet);
        // DIMENSIONS (0x0200, 14 bytes): first row, last row + 1, first column, last column + 1.
        const qsizetype dim = xls.indexOf(QByteArray::fromHex("00020e00"));
        ASSERT_GE(dim, 0);
        for (int i = 0; i < 4; ++i) xls[dim + 8 + i] = char((c.stated_rows >> (8 * i)) & 0xFF);
        xls[dim + 14] = char(c.stated_columns & 0xFF);
        xls[dim + 15] = char(c.stated_columns >> 8);
        try {
            read_xls_report(xls);
            ADD_FAILURE() << c.stated_rows << " rows: read";
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("damaged"))) << e.what();
            EXPECT_TRUE(e.text().contains(QString::number(c.stated_rows))) << e.what();
        }
    }
    EXPECT_EQ(read_xls_report(make_xls(rows)).row_count, 1);
}

TEST(KtbWorkbook, DateFormatCodes) {
    const std::vector<std::pair<const char*, bool>> codes = {
        {"yyyy-mm-dd", true},      {"dd/mm/yyyy hh:mm", true},
        {"[$-409]d mmm yy", true}, {"[h]:mm", true},
        {"0.00", false},           {"#,##0", false},
        {"General", false},        {"\"day\" 0", false},
        {"[Red]0.00", false},
    };
    for (const auto& [code, date] : codes)
        EXPECT_EQ(is_date_format_code(QString::fromLatin1(code)), date) << code;
}

// A column other than the ID column whose filled cells are mostly valid citizen IDs stops the
// load: the upload would carry them unhashed. The check digits were worked out by hand
// (weights 13..2, (11 - sum mod 11) mod 10): 1234567890121, 1100000000008, 3101200123453.
struct RawIdCase {
    const char* name;
    ReportFormat format;
    const char* title;
    std::vector<const char*> values;  ///< "" is an empty cell
    bool as_numbers;                  ///< workbooks: digit values as number cells
    const char* refused_count;  ///< "{ids} จาก {filled}", or nullptr when the load goes on
};

void PrintTo(const RawIdCase& c, std::ostream* os) {
    *os << c.name;
}

class KtbRawCitizenIds : public ::testing::TestWithParam<RawIdCase> {};

ClaimTable read_id_case(const RawIdCase& c) {
    const QString title = QString::fromUtf8(c.title);
    if (c.format == ReportFormat::Csv) {
        QStringList lines = {QStringLiteral("กิจกรรม,") + title};
        for (const char* v : c.values) lines << QStringLiteral("ตรวจ,") + QString::fromUtf8(v);
        return read_claim_report(make_csv(lines), c.format, SALT);
    }
    std::vector<XRow> rows = ktb_heading_rows();
    rows.push_back({QStringLiteral("กิจกรรม"), title});
    for (const char* v : c.values) {
        XCell cell;
        if (*v)
            cell =
                c.as_numbers ? XCell(QString::fromUtf8(v).toDouble()) : XCell(QString::fromUtf8(v));
        rows.push_back({QStringLiteral("ตรวจ"), cell});
    }
    return read_claim_report(c.format == ReportFormat::Xlsx ? make_xlsx(rows) : make_xls(rows),
                             c.format, SALT);
}

TEST_P(KtbRawCitizenIds, RefusedWhenMostFilledCellsAreValidIds) {
    const RawIdCase& c = GetParam();
    const QString title = QString::fromUtf8(c.title);
    if (!c.refused_count) {
        const ClaimTable t = read_id_case(c);
        EXPECT_EQ(t.row_count, qsizetype(c.values.size()));
        return;
    }
    try {
        read_id_case(c);
        ADD_FAILURE() << "loaded";
    } catch (const UserError& e) {
        const QString expected =
            QStringLiteral("ไม่ส่งรายงานนี้: คอลัมน์ \"%1\" มีเลขบัตรประชาชน %2 ช่องที่มีข้อมูล")
                .arg(title, QString::fromUtf8(c.refused_count));
        EXPECT_TRUE(e.text().startsWith(expected)) << e.text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Columns, KtbRawCitizenIds,
    ::testing::Values(
        RawIdCase{"TextsInCsv",
                  ReportFormat::Csv,
                  "CID",
                  {"1234567890121", "1100000000008", " 3101200123453 "},
                  false,
                  "3 จาก 3"},
        RawIdCase{"NumberCellsInXlsx",
                  ReportFormat::Xlsx,
                  "เลขประจำตัว",
                  {"1234567890121", "1100000000008"},
                  true,
                  "2 จาก 2"},
        RawIdCase{"NumberCellsInXls",
                  ReportFormat::Xls,
                  "CID",
                  {"1234567890121", "3101200123453"},
                  true,
                  "2 จาก 2"},
        RawIdCase{"TextsInXls",
                  ReportFormat::Xls,
                  "pid",
                  {"1234567890121", "x", "3101200123453"},
                  false,
                  "2 จาก 3"},
        RawIdCase{"WrittenAsOnTheCard",
                  ReportFormat::Csv,
                  "บัตร",
                  {"1-2345-67890-12-1", "3 1012 00123 45 3"},
                  false,
                  "2 จาก 2"},
        RawIdCase{"MostOfTheFilledCells",
                  ReportFormat::Xlsx,
                  "CID",
                  {"1234567890121", "", "ไม่มี", "1100000000008"},
                  false,
                  "2 จาก 3"},
        RawIdCase{
            "OneFilledCell", ReportFormat::Csv, "CID", {"", "1100000000008", ""}, false, "1 จาก 1"},
        // Columns that must go on: half is not most; check digits that do not hold (the
        // numbers the other tests use); phone numbers and 12- or 14-digit numbers; the ID
        // column itself, which is hashed.
        RawIdCase{"HalfOnly", ReportFormat::Csv, "CID", {"1234567890121", "x"}, false, nullptr},
        RawIdCase{"WrongCheckDigits",
                  ReportFormat::Xlsx,
                  "CID",
                  {"1234567890123", "1100000000001", "1100000000002"},
                  true,
                  nullptr},
        RawIdCase{"OtherNumbers",
                  ReportFormat::Csv,
                  "เบอร์โทร",
                  {"0812345678", "123456789012", "12345678901210", "1234-567890121"},
                  false,
                  nullptr},
        RawIdCase{"TheIdColumnItself",
                  ReportFormat::Xlsx,
                  "หมายเลขบัตรประชาชน",
                  {"1234567890121", "1100000000008"},
                  true,
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The step after the refusal: the same report with the column titled as the ID column loads, and
// its upload carries digests only.
TEST(KtbRawCitizenIdsRenamed, TheSameReportUnderTheIdTitleIsHashed) {
    const QStringList lines = {"กิจกรรม,CID", "ตรวจ,1234567890121", "ตรวจ,1100000000008"};
    EXPECT_THROW(from_csv(lines), UserError);
    QStringList renamed = lines;
    renamed[0] = QStringLiteral("กิจกรรม,หมายเลขบัตรประชาชน");
    const ClaimTable t = from_csv(renamed);
    EXPECT_EQ(t.titles, QStringList({"กิจกรรม", CID_HASH_COLUMN}));
    EXPECT_EQ(std::get<QString>(column(t, CID_HASH_COLUMN)[0]),
              hash_cid(Cell(QStringLiteral("1234567890121")), SALT));
    const QByteArray body = build_claim_upload("12345", "12345", t);
    EXPECT_FALSE(body.contains("1234567890121"));
    EXPECT_FALSE(body.contains("1100000000008"));
}

TEST(KtbRawCitizenIdsRenamed, CheckDigit) {
    EXPECT_TRUE(is_citizen_id("1234567890121"));
    EXPECT_TRUE(is_citizen_id("1103700123458"));
    EXPECT_FALSE(is_citizen_id("1234567890123"));
    EXPECT_FALSE(is_citizen_id("123456789012"));
    EXPECT_FALSE(is_citizen_id("12345678901210"));
    EXPECT_FALSE(is_citizen_id("123456789012a"));
}

#ifndef _WIN32
// The reader child gets what it needs to run and nothing of the program's secrets: a stand-in
// reader writes out the environment it was given (and answers nothing, which is a refusal).
TEST(KtbXlsIsolation, ChildEnvironmentIsAllowListed) {
    struct Var {
        const char* name;
        const char* value;
        bool reaches_child;
    };
    const Var vars[] = {
        {"MERIDAN_DB_PASSWORD", "db-secret-1", false},
        {"MERIDAN_ZIP_PASSWORD", "zip-secret-2", false},
        {"MERIDAN_KTB_TOKEN", "ktb-secret-3", false},
        {"SOME_SERVICE_API_KEY", "other-secret-4", false},
        {"LANG", "th_TH.UTF-8", true},
        {"LC_CTYPE", "C.UTF-8", true},
        {"TMPDIR", "/tmp", true},
    };
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved;
    for (const Var& v : vars) {
        saved.emplace_back(v.name, qEnvironmentVariableIsSet(v.name)
                                       ? std::optional<QByteArray>(qgetenv(v.name))
                                       : std::nullopt);
        qputenv(v.name, v.value);
    }
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("env.txt"));
    const XlsReaderProgram real = xls_reader_program();
    set_xls_reader_program(
        {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("env > \"$0\""), dump}});
    EXPECT_THROW(read_xls_in_child(QByteArray("not read")), UserError);
    set_xls_reader_program(real);
    for (const auto& [name, value] : saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }

    QFile f(dump);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList seen;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.isEmpty()) seen << QString::fromUtf8(line);
    }
    for (const Var& v : vars) {
        const QString line = QString::fromLatin1(v.name) + u'=' + QString::fromLatin1(v.value);
        EXPECT_EQ(seen.contains(line), v.reaches_child) << v.name;
    }
    EXPECT_TRUE(std::any_of(seen.cbegin(), seen.cend(), [](const QString& l) {
        return l.startsWith(QStringLiteral("PATH="));
    })) << "the child finds its programs";
    for (const QString& l : seen)
        EXPECT_FALSE(l.startsWith(QStringLiteral("MERIDAN_"))) << l.toStdString();
}
#endif
