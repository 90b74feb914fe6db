// Reading the claims workbook from memory: typed cells, the header search, columns, the drops and
// their failure texts, and the load up to the lookups (without a JHCIS connection).
#include <gtest/gtest.h>
#include <zip.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/user_error.h"
#include "import/claims_load.h"
#include "import/qt_print.h"
#include "import/workbook_maker.h"
#include "import/xlsx_sheet.h"
#include "import/zip_maker.h"
#include "support/workbook_fixtures.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Builds small workbooks in memory, or takes prepared fixture files, and checks what the reader
// makes of them. Most tests run the chain make_xlsx, read_first_worksheet and read_claim_lines,
// and compare either the surviving lines or the text of the UserError. The LoadWithoutJhcis tests
// go one level up: they pack a workbook into a password-protected ZIP and call load_claims with a
// null connection. Expected messages are compared as text, so a change of wording in the program
// shows up here.
const QString CID_TITLE = QStringLiteral("หมายเลขบัตรประชาชน");

// Runs the whole reading chain on one sheet; a UserError from any stage passes through to the
// caller.
std::vector<ClaimLine> lines_of(const std::vector<XRow>& rows) {
    return read_claim_lines(read_first_worksheet(make_xlsx(rows)));
}

// Turns a refusal into its message so that it can be compared in one line. If nothing is thrown,
// the marker text comes back and matches no expected message. An exception of another type is not
// caught and fails the test.
QString failure_of(const std::vector<XRow>& rows) {
    try {
        lines_of(rows);
    } catch (const UserError& e) {
        return e.text();
    }
    return QStringLiteral("<no failure>");
}

// The first worksheet's XML inside the .xlsx package.
QByteArray sheet_xml(const QByteArray& xlsx) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which still belongs to the caller's byte array.
    // The archive reads from it directly, so the array has to live until the archive is closed.
    zip_source_t* src =
        zip_source_buffer_create(xlsx.constData(), zip_uint64_t(xlsx.size()), 0, &error);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!za) {
        // A successful open takes over the source; after a failed one it is still ours and must be
        // freed here.
        if (src) zip_source_free(src);
        return {};
    }
    QByteArray out;
    // If the entry is missing, the result stays empty and the caller's search for a text in it
    // fails.
    if (zip_file_t* f = zip_fopen(za, "xl/worksheets/sheet1.xml", 0)) {
        char buf[65536];
        zip_int64_t n = 0;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, qsizetype(n));
        zip_fclose(f);
    }
    // Closes the archive without writing anything back and releases the source with it.
    zip_discard(za);
    return out;
}

// A line that is valid except for what the test varies: fixed name, 5 March 2024 and, unless
// given, the hepatitis B activity.
XRow dated_line(const XCell& cid, const QString& act = ACT_HBV) {
    return claims_line(cid, "ก ข", XCell::date_cell(2024, 3, 5), act);
}

}  // namespace

TEST(ClaimsWorkbook, CidCellsBecomeTheDigitsJhcisStores) {
    // Numbers must come out as plain digits, without a decimal part or exponent; 13 digits fit
    // exactly in a double. Text is trimmed. The blank cell and the cell of spaces leave no CID, so
    // 3 of the 5 rows remain.
    const auto lines = lines_of({
        claims_header(),
        dated_line(XCell::num(1234567890123.0)),
        dated_line(XCell::blank()),  // a gap in a column of numbers
        dated_line(XCell::str(" 3100000000017 ")),
        dated_line(XCell::num(1100000000001.0)),
        dated_line(XCell::str("   ")),
    });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].cid, "1234567890123");
    EXPECT_EQ(lines[1].cid, "3100000000017");
    EXPECT_EQ(lines[2].cid, "1100000000001");
}

TEST(ClaimsWorkbook, ServiceDates) {
    struct Case {
        const char* label;
        XCell cell;
        QDateTime expected;  // invalid: the row is dropped
    };
    const auto at = [](int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
        return QDateTime(QDate(y, m, d), QTime(h, mi, s));
    };
    // Years of the Buddhist era are reduced by 543, so 2567 becomes 2024. Day number 45356 is 5
    // March 2024 in the spreadsheet's count of days. Text with slashes is read day first, so 05/03
    // is 5 March and not 3 May.
    const std::vector<Case> cases = {
        {"date cell", XCell::date_cell(2024, 3, 5), at(2024, 3, 5)},
        {"date cell with time", XCell::datetime_cell(2024, 3, 5, 14, 30, 15),
         at(2024, 3, 5, 14, 30, 15)},
        {"built-in date format",
         [] {
             XCell c = XCell::date_cell(2023, 12, 31);
             // Replaces the custom format with a built-in one, which has only a number and no
             // format text to inspect.
             c.num_format_index = 14;
             return c;
         }(),
         at(2023, 12, 31)},
        {"iso text", XCell::str("2024-03-05"), at(2024, 3, 5)},
        {"iso text with time", XCell::str("2024-03-05 08:15"), at(2024, 3, 5, 8, 15)},
        {"thai order text", XCell::str("05/03/2024"), at(2024, 3, 5)},
        {"buddhist era, thai order", XCell::str("5/3/2567"), at(2024, 3, 5)},
        {"buddhist era, iso order", XCell::str("2567-03-05"), at(2024, 3, 5)},
        {"plain number as a day number", XCell::num(45356), at(2024, 3, 5)},
        {"no such day", XCell::str("31/02/2024"), {}},
        {"words", XCell::str("ไม่ระบุ"), {}},
        {"empty", XCell::blank(), {}},
        {"boolean", XCell::boolean(true), {}},
    };
    // All cases share one workbook, with the label standing in the CID column. Each line can then
    // be found by its label even though other rows were dropped.
    std::vector<XRow> rows{claims_header()};
    for (const auto& c : cases)
        rows.push_back(claims_line(XCell::str(c.label), "x", c.cell, ACT_HBV));
    const auto lines = lines_of(rows);
    for (const auto& c : cases) {
        const auto it = std::find_if(lines.begin(), lines.end(),
                                     [&](const ClaimLine& l) { return l.cid == c.label; });
        if (!c.expected.isValid()) {
            EXPECT_EQ(it, lines.end()) << c.label;
        } else {
            // The assertion stops the test here, because the next line dereferences the iterator.
            ASSERT_NE(it, lines.end()) << c.label;
            EXPECT_EQ(it->date_obj, c.expected) << c.label;
        }
    }
}

TEST(ClaimsWorkbook, HeaderSearchAndColumns) {
    // Puts the given number of empty rows above the header, so the argument is the header's
    // zero-based index: 29 means row 30 of the sheet. One valid line follows it.
    const auto with_header_at = [](int row, XRow header = claims_header()) {
        std::vector<XRow> rows(static_cast<size_t>(row));
        rows.push_back(std::move(header));
        rows.push_back(dated_line(XCell::num(1100000000001.0)));
        return rows;
    };
    EXPECT_EQ(lines_of(with_header_at(29)).size(), 1u);  // row 30 of the sheet
    // Row 31 lies beyond the search, so the title counts as missing although the sheet contains
    // it.
    EXPECT_EQ(failure_of(with_header_at(30)), "ไม่พบคอลัมน์ '" + CID_TITLE + "'");

    // The topmost row that mentions the title is the header row, even a report heading.
    auto heading = with_header_at(3);
    // Finding the header row takes only a cell that contains the title, while finding the column
    // takes a cell equal to it. The heading in row 1 therefore ends the search, and no column
    // matches there.
    heading[0] = {XCell::str("รายงานตาม" + CID_TITLE + " ประจำเดือน")};
    EXPECT_EQ(failure_of(heading), "ไม่พบคอลัมน์ '" + CID_TITLE + "'");

    XRow spaced = claims_header();
    // One trailing space is enough to lose the column, since header titles are compared without
    // trimming.
    spaced[1] = XCell::str(CID_TITLE + " ");
    EXPECT_EQ(failure_of(with_header_at(0, spaced)), "ไม่พบคอลัมน์ '" + CID_TITLE + "'");

    XRow no_date = claims_header();
    no_date[3] = XCell::str("วันที่");
    EXPECT_EQ(failure_of(with_header_at(0, no_date)), "ไม่พบคอลัมน์ 'วันที่เข้ารับบริการ'");
    XRow no_act = claims_header();
    no_act[4] = XCell::str("กิจกรรม ");
    EXPECT_EQ(failure_of(with_header_at(0, no_act)), "ไม่พบคอลัมน์ 'กิจกรรม'");

    XRow no_name = claims_header();
    // The name column is optional: the line is kept and its name is left without a value.
    no_name[2] = XCell::str("ชื่อ");
    const auto lines = lines_of(with_header_at(0, no_name));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].name);
}

TEST(ClaimsWorkbook, DropsInTheirOrder) {
    // Catalogued activities but no usable date: the date message wins.
    EXPECT_EQ(failure_of({claims_header(),
                          claims_line(XCell::num(1.0), "a", XCell::str("เมื่อวาน"), ACT_HBV),
                          claims_line(XCell::blank(), "b", XCell::date_cell(2024, 1, 1), ACT_HBV)}),
              "ไม่พบวันที่ที่ถูกต้อง");
    // Both dates are good here. The first activity differs from the catalogued one only by a
    // trailing space, which is enough to drop it.
    EXPECT_EQ(failure_of({claims_header(), dated_line(XCell::num(1.0), ACT_HBV + " "),
                          dated_line(XCell::num(2.0), "ตรวจสุขภาพ")}),
              "ไม่พบข้อมูลกิจกรรมที่รองรับในไฟล์");
    // With no data rows at all the date message appears too, because that check comes before the
    // one on activities.
    EXPECT_EQ(failure_of({claims_header()}), "ไม่พบวันที่ที่ถูกต้อง");

    const auto lines = lines_of({
        {XCell::str("รายงานการเบิกจ่าย")},
        {},
        claims_header(),
        dated_line(XCell::num(1100000000001.0), ACT_HBV),
        {},  // an empty row inside the data
        dated_line(XCell::num(1100000000002.0), ACT_HBV + " "),
        claims_line(XCell::num(1100000000003.0), QString(), XCell::date_cell(2024, 2, 1), ACT_FLU),
        dated_line(XCell::num(1100000000001.0), ACT_HPV),
        dated_line(XCell::num(1100000000004.0), ACT_HCV),
    });
    // Of the six filled rows below the header, the one with the trailing space is dropped and so
    // is the uncatalogued one, if any; here that leaves CIDs ending in 1, 3, 1 and 4.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].cid, "1100000000001");
    EXPECT_EQ(lines[0].name, QStringLiteral("ก ข"));
    EXPECT_EQ(lines[1].cid, "1100000000003");
    EXPECT_EQ(lines[1].act, ACT_FLU);
    EXPECT_FALSE(lines[1].name);
    EXPECT_EQ(lines[2].act, ACT_HPV);
    // Each CID is listed once, in order of first appearance, although the first one has two lines.
    EXPECT_EQ(distinct_cids(lines),
              (QStringList{"1100000000001", "1100000000003", "1100000000004"}));
}

TEST(ClaimsWorkbook, FirstSheetOnlyAndFormulaResults) {
    // The formula cell carries a stored result, and that number is what must be read. The second
    // sheet is valid too, so reading it by mistake would give a second line.
    const QByteArray book = make_xlsx({
        XSheet{"claims",
               {claims_header(), claims_line(XCell::formula("=1100000000000+5", 1100000000005.0),
                                             "n", XCell::date_cell(2024, 5, 1), ACT_HBV)}},
        XSheet{"other", {claims_header(), dated_line(XCell::num(9.0))}},
    });
    const auto lines = read_claim_lines(read_first_worksheet(book));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].cid, "1100000000005");
}

// Streaming writers (Apache POI's SXSSF among them) put every text in its cell as "inlineStr":
// without reading them the header, names and activities vanish.
TEST(ClaimsWorkbook, InlineStringTexts) {
    // The final argument makes the writer store texts inline. The sheet also has a heading and an
    // empty row above the header, a text date of the Buddhist era and a last row whose activity is
    // not catalogued, so 2 of 3 lines remain.
    const QByteArray book = make_xlsx(
        {XSheet{"claims",
                {XRow{XCell::str("รายงานการเบิก")}, XRow{}, claims_header(),
                 claims_line(XCell::num(1234567890123.0), "สมชาย ใจดี", XCell::date_cell(2024, 3, 5),
                             ACT_HBV),
                 claims_line(XCell::str(" 3100000000017 "), "สมหญิง", XCell::str("06/03/2567"),
                             ACT_FLU),
                 claims_line(XCell::str("3100000000025"), QString(),
                             XCell::datetime_cell(2024, 3, 7, 9, 30, 0), "ไม่อยู่ในรายการ")}},
         XSheet{"other", {XRow{XCell::str("x")}}}},
        true);
    ASSERT_TRUE(sheet_xml(book).contains("t=\"inlineStr\""));  // the fixture is what it claims
    const auto lines = read_claim_lines(read_first_worksheet(book));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].cid, "1234567890123");
    EXPECT_EQ(lines[0].name, "สมชาย ใจดี");
    EXPECT_EQ(lines[0].date_obj, QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    EXPECT_EQ(lines[0].act, ACT_HBV);
    EXPECT_EQ(lines[1].cid, "3100000000017");
    EXPECT_EQ(lines[1].name, "สมหญิง");
    EXPECT_EQ(lines[1].date_obj.date(), QDate(2024, 3, 6));
    EXPECT_EQ(lines[1].act, ACT_FLU);
}

TEST(ClaimsWorkbook, DamagedWorkbook) {
    QByteArray book = make_xlsx({claims_header(), dated_line(XCell::num(1.0))});
    // A ZIP keeps its directory at the end, so half a file has lost it. Each input must give a
    // UserError; any other exception type fails the check.
    EXPECT_THROW(read_first_worksheet(book.left(book.size() / 2)), UserError);
    EXPECT_THROW(read_first_worksheet("not a workbook"), UserError);
    EXPECT_THROW(read_first_worksheet(QByteArray()), UserError);
}

// Packages that are damaged or made to harm: each is refused with a message, without a crash and
// without taking the memory it asks for.
TEST(ClaimsWorkbook, HostileWorkbooksAreRefused) {
    // Each text is looked for as a part of the message, so an entry may give only the piece that
    // identifies the reason for the refusal.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"crafted-wide.xlsx", "อ่านไฟล์ Excel ไม่ได้: the worksheet is too large to read"},
        {"crafted-entities.xlsx", "unexpected document type declaration"},
        {"crafted-reference.xlsx", "ตำแหน่งเซลล์ในไฟล์ Excel ไม่ถูกต้อง: A0"},
        {"crafted-string-index.xlsx", "shared string 7, which does not exist"},
        {"crafted-unclosed.xlsx", "xl/worksheets/sheet1.xml, line 1: "},
        {"crafted-long-string-index.xlsx", "shared string 7, which does not exist"},
        {"crafted-long-cell.xlsx", "a cell holds more than 1048576 bytes of text"},
        {"crafted-long-shared.xlsx", "a text of the workbook is longer than 1048576 characters"},
        {"crafted-big-styles.xlsx", "ไฟล์ xl/styles.xml ใน ZIP ใหญ่เกินกว่าที่โปรแกรมอ่านได้ (เกิน 16 MB)"},
    };
    for (const auto& [file, text] : cases) {
        try {
            read_first_worksheet(workbook_fixture_bytes(QString::fromLatin1(file)));
            // Reached only when the read returns normally, which would mean the workbook was
            // accepted.
            ADD_FAILURE() << file << ": no failure";
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(text))) << file << ": " << e.what();
        }
    }
}

// A sheet this long is read in stretches on several threads (where there are several); the rows
// must come out as one reading would give them.
TEST(ClaimsWorkbook, LongSheetReadsRowForRow) {
    const Worksheet sheet =
        read_first_worksheet(workbook_fixture_bytes(QStringLiteral("long.xlsx")));
    ASSERT_EQ(sheet.row_count(), 60000);
    int wrong = 0;
    for (int r = 0; r < sheet.row_count(); ++r) {
        const int n = r + 1;
        // Row 3000, for example, must read "<แถว> 3000" and "even". The angle brackets have to be
        // escaped in XML, so these rows also check that texts are unescaped wherever they lie in
        // the sheet.
        const QString text =
            (n % 3000 == 0 ? QStringLiteral("<แถว> %1") : QStringLiteral("แถว %1")).arg(n);
        const QString parity = n % 2 ? QStringLiteral("odd") : QStringLiteral("even");
        if (sheet.column_count(r) == 3 && sheet.cell(r, 0).to_text() == QString::number(n) &&
            sheet.cell(r, 1).text == text && sheet.cell(r, 2).text == parity)
            continue;
        // Only the first wrong row is printed, to avoid thousands of messages if rows are shifted;
        // the total is checked after the loop.
        if (wrong++ == 0)
            ADD_FAILURE() << "row " << n << ": " << sheet.cell(r, 0).to_text().toStdString()
                          << " | " << sheet.cell(r, 1).to_text().toStdString();
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ClaimsWorkbook, DateFormats) {
    struct Case {
        int id;
        const char* code;
        bool date;
    };
    // Entries with an empty code are decided by the number alone, the others by the format text.
    // Letters inside quotes or a colour name do not count, as in "day" and [Red], but the
    // bracketed hours in [h] do.
    const std::vector<Case> cases = {
        {0, "", false},
        {14, "", true},
        {22, "", true},
        {2, "", false},
        {49, "", false},
        {164, "yyyy-mm-dd", true},
        {164, "dd/mm/yyyy hh:mm", true},
        {164, "0.00", false},
        {164, "General", false},
        {164, "[$-th-TH]d mmm bbbb", true},
        {164, "0.00E+00", false},
        {164, "\"day\" 0", false},
        {164, "[Red]#,##0", false},
        {164, "[h]:mm", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_format_is_date(c.id, QString::fromUtf8(c.code)), c.date)
            << c.id << " " << c.code;
    }
}

// The load as far as it goes without JHCIS: every row "no_person" and not selected.
class LoadWithoutJhcis : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    // The password ends in the hospital code 10953 that load passes on, as the load requires the
    // two to agree.
    const QString pw = QStringLiteral("pw-10953");
    std::vector<QString> progress;

    // Every call writes to the same path, so a test that makes several archives must finish with
    // one before making the next.
    QString zip_with(const std::vector<ZipMember>& members) {
        const QString p = dir.filePath("claims.zip");
        make_zip(p, members, pw);
        return p;
    }
    LoadResult load(const QString& path, const QString& password) {
        // The null argument stands for no JHCIS connection. Progress texts are added to the list
        // and never cleared, so tests that check them load just once.
        return load_claims(path, password, QStringLiteral("10953"), nullptr,
                           [this](const QString& t) { progress.push_back(t); });
    }
    QString failure(const QString& path, const QString& password) {
        try {
            load(path, password);
        } catch (const UserError& e) {
            return e.text();
        }
        return QStringLiteral("<no failure>");
    }
};

TEST_F(LoadWithoutJhcis, RowsInSheetOrder) {
    const QByteArray book =
        make_xlsx({claims_header(),
                   claims_line(XCell::num(1100000000001.0), "หนึ่ง",
                               XCell::datetime_cell(2024, 3, 5, 9, 30, 0), ACT_HBV),
                   dated_line(XCell::num(1100000000002.0), ACT_FLU),
                   dated_line(XCell::num(1100000000001.0), ACT_HBV)});
    // The text file is passed over and the first .xlsx entry is taken, even inside a folder. The
    // later workbook has only a header and would fail with the date message if it were chosen.
    const QString p = zip_with({{"readme.txt", "x"},
                                {"data/claims.xlsx", book},
                                {"second.xlsx", make_xlsx({claims_header()})}});
    const LoadResult r = load(p, pw);
    ASSERT_EQ(r.rows.size(), 3);
    EXPECT_EQ(r.rows[0].cid, "1100000000001");
    EXPECT_EQ(r.rows[0].name, QStringLiteral("หนึ่ง"));
    EXPECT_EQ(r.rows[0].date, "2024-03-05");
    // The time of day is kept in date_obj, while the date text holds the day alone.
    EXPECT_EQ(r.rows[0].date_obj.time(), QTime(9, 30));
    EXPECT_EQ(r.rows[1].act, ACT_FLU);
    for (const auto& row : r.rows) {
        EXPECT_EQ(row.status_code, "no_person");
        EXPECT_FALSE(row.selected);
        EXPECT_EQ(row.result, "normal");
        EXPECT_FALSE(row.saved);
    }
    EXPECT_TRUE(r.person_cache.isEmpty());
    // The third step counts distinct CIDs: the three rows belong to 2 persons.
    EXPECT_EQ(progress,
              (std::vector<QString>{"⏳ 1/4: อ่าน Excel...", "⏳ 2/4: โหลดข้อมูล...",
                                    "⏳ 3/4: ตรวจสอบ 2 รายการ...", "⏳ 4/4: เตรียมแสดงผล..."}));
}

// The intake only asks that some entry be encrypted; a plain workbook next to it still loads.
TEST_F(LoadWithoutJhcis, PlainWorkbookBesideAnEncryptedEntry) {
    const QByteArray book = make_xlsx({claims_header(), dated_line(XCell::num(1100000000001.0))});
    const QString p = zip_with({{"lock.txt", "x"}, {"claims.xlsx", book, ZipCipher::None}});
    EXPECT_EQ(load(p, pw).rows.size(), 1);
}

TEST_F(LoadWithoutJhcis, Failures) {
    const QByteArray book = make_xlsx({claims_header(), dated_line(XCell::num(1.0))});
    // The workbook and archive are good; only the code at the end of the password differs from
    // 10953.
    EXPECT_EQ(failure(zip_with({{"claims.xlsx", book}}), "pw-10954"),
              "Security Verification Failed: Hospcode Mismatch");
    // The extension is matched with its case, so .XLSX is not accepted, and neither is the older
    // .xls.
    EXPECT_EQ(failure(zip_with({{"claims.XLSX", book}, {"claims.xls", book}}), pw),
              "ไม่พบไฟล์ Excel");
    EXPECT_TRUE(failure(zip_with({{"claims.xlsx", "garbage, not a workbook"}}), pw)
                    .startsWith("อ่านไฟล์ Excel ไม่ได้: "));
    // The same file, but a different password than the one the intake checked.
    EXPECT_NE(failure(zip_with({{"claims.xlsx", book}}), "other-10953"), "<no failure>");
    EXPECT_EQ(failure(zip_with({{"claims.xlsx", make_xlsx({{XCell::str("x")}})}}), pw),
              "ไม่พบคอลัมน์ '" + CID_TITLE + "'");
    // An entry that states 3 GiB: refused by its bound before anything is read.
    const QString p = zip_with({{"claims.xlsx", book}});
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The length is given because the text starts with zero bytes and would otherwise end at once.
    // Read with the lowest byte first, the value is 0xC0000000, or 3221225472 bytes.
    const QByteArray stated("\0\0\0\xC0", 4);
    // The uncompressed size stands 22 bytes into an entry's local header and 24 bytes into its
    // directory record. Both are changed so that the two agree.
    bytes.replace(bytes.indexOf("PK\x03\x04") + 22, 4, stated);
    bytes.replace(bytes.indexOf("PK\x01\x02") + 24, 4, stated);
    // Reading left the position at the end of the file. The replaced bytes have the same length,
    // so writing from the start overwrites the archive exactly.
    f.seek(0);
    f.write(bytes);
    f.close();
    EXPECT_EQ(failure(p, pw), "ไฟล์ claims.xlsx ใน ZIP ใหญ่เกินกว่าที่โปรแกรมอ่านได้ (เกิน 256 MB)");
}

// What a unit receives: a workbook saved by openpyxl (CIDs and dates as numbers, texts inline), in
// an AES-256 archive made by 7-Zip.
TEST_F(LoadWithoutJhcis, OpenpyxlWorkbookInA7ZipArchive) {
    const LoadResult r =
        load(workbook_fixture(QStringLiteral("claims-7z.zip")), QStringLiteral("Claims-10953"));
    ASSERT_EQ(r.rows.size(), 3);
    EXPECT_EQ(r.rows[0].cid, "1100000000001");
    EXPECT_EQ(r.rows[0].name, QStringLiteral("สมชาย ใจดี"));
    EXPECT_EQ(r.rows[0].date_obj, QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    EXPECT_EQ(r.rows[0].act, ACT_HBV);
    EXPECT_EQ(r.rows[1].cid, "1100000000002");
    // The time must survive although the cell holds it as the fraction of a day number.
    EXPECT_EQ(r.rows[1].date_obj, QDateTime(QDate(2024, 3, 6), QTime(9, 30)));
    EXPECT_EQ(r.rows[1].date, "2024-03-06");
    EXPECT_EQ(r.rows[1].act, ACT_FLU);
    EXPECT_EQ(r.rows[2].cid, "1100000000001");
    EXPECT_FALSE(r.rows[2].name);
    EXPECT_EQ(r.rows[2].act, ACT_HPV);
    // Rows 0 and 2 share a CID, so 2 persons are looked up for 3 rows.
    EXPECT_EQ(progress[2], "⏳ 3/4: ตรวจสอบ 2 รายการ...");
}
