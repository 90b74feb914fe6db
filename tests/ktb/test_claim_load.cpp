// The load from a protected ZIP, and the upload body built from its table.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "common/user_error.h"
#include "import/zip_maker.h"
#include "ktb/claim_load.h"
#include "ktb/claim_upload.h"
#include "ktb/report_fixtures.h"
#include "ktb/report_size.h"
#include "support/workbook_fixtures.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// The expected digest in OpenpyxlReportInA7ZipArchive depends on this exact salt; changing it
// means working that digest out again.
const QString SALT = QStringLiteral("TestSaltTestSaltTestSalt1");
const QString HOSPCODE = QStringLiteral("12345");
// Ends in HOSPCODE, which the load compares with the password: one ending in 54321 is refused as a
// mismatch in Failures.
const QString PASSWORD = QStringLiteral("secret12345");

// Turns a UserError into its text so that a test can compare it. A load that succeeds gives a
// marker that matches none of the expected errors, and another kind of exception passes through
// and fails the test.
QString load_error(const QString& path, const QString& password) {
    try {
        load_claim_zip(path, password, HOSPCODE, SALT);
    } catch (const UserError& e) {
        return e.text();
    }
    return QStringLiteral("(no failure)");
}

}  // namespace

TEST(KtbLoad, TakesTheFirstEntryWhoseNameEndsInAReportSuffix) {
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("claims.zip"));
    std::vector<XRow> rows = ktb_heading_rows();
    rows.push_back({QStringLiteral("from"), QStringLiteral("จำนวนเงิน")});
    rows.push_back({QStringLiteral("xlsx"), 50.0});
    // Each candidate report names itself in its "from" column, so the loaded cell tells which
    // entry was taken. REPORT.CSV comes earlier but is passed over because the suffix is matched
    // in lower case, sub/report.xlsx counts despite its folder, and late.csv comes too late.
    make_zip(zip,
             {{QStringLiteral("readme.txt"), "not a report"},
              {QStringLiteral("REPORT.CSV"), make_csv({"from,จำนวนเงิน", "csv,1"})},
              {QStringLiteral("sub/report.xlsx"), make_xlsx(rows)},
              {QStringLiteral("late.csv"), make_csv({"from", "late"})}},
             PASSWORD);
    const LoadedClaims loaded = load_claim_zip(zip, PASSWORD, HOSPCODE, SALT);
    EXPECT_EQ(loaded.auth_key, HOSPCODE);
    ASSERT_EQ(loaded.table.row_count, 1);
    EXPECT_EQ(std::get<QString>(loaded.table.columns[0][0]), "xlsx");
    EXPECT_EQ(std::get<double>(loaded.table.columns[1][0]), 50.0);
}

TEST(KtbLoad, Failures) {
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.zip"));
    make_zip(good, {{QStringLiteral("r.csv"), make_csv({"a", "1"})}}, PASSWORD);
    const QString none = dir.filePath(QStringLiteral("none.zip"));
    // Neither entry counts as a report, the second because of its upper-case suffix, so the load
    // ends with NO_REPORT_TEXT before the content matters.
    make_zip(none, {{QStringLiteral("r.txt"), "x"}, {QStringLiteral("r.CSV"), "x"}}, PASSWORD);
    const QString bad_report = dir.filePath(QStringLiteral("bad.zip"));
    make_zip(bad_report, {{QStringLiteral("r.csv"), make_csv({"a", "1,2"})}}, PASSWORD);

    // The archive is sound here; only the end of the password differs from HOSPCODE, and the exact
    // text shows that this check refused it.
    EXPECT_EQ(load_error(good, QStringLiteral("secret54321")),
              "Error: Security Error: Hospcode mismatch during processing.");
    EXPECT_EQ(load_error(none, PASSWORD), NO_REPORT_TEXT);
    // This password ends in HOSPCODE, so the refusal has to come from opening the archive. Just
    // the prefix is compared, leaving the rest of the wording free.
    EXPECT_TRUE(load_error(good, QStringLiteral("wrong12345")).startsWith("Error: "));
    EXPECT_EQ(load_error(bad_report, PASSWORD),
              "Error: CSV line 9 has 2 fields where the title line has 1");
    // Removed last, since the checks above still need the archive; what follows covers a path with
    // no file.
    QFile::remove(good);
    EXPECT_TRUE(load_error(good, PASSWORD).startsWith("Error: "));
}

TEST(KtbLoad, PasswordWithBlanksIsUsedAsTyped) {
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("c.zip"));
    // The blank after 12345 must not upset the hospcode comparison, yet the archive opens only
    // with the blanks kept, as the trimmed password below shows.
    const QString typed = QStringLiteral("  pw12345 ");
    make_zip(zip, {{QStringLiteral("r.csv"), make_csv({"a", "x"})}}, typed);
    EXPECT_EQ(load_claim_zip(zip, typed, HOSPCODE, SALT).auth_key, HOSPCODE);
    EXPECT_TRUE(load_error(zip, QStringLiteral("pw12345")).startsWith("Error: "));
}

// What a unit receives: a report saved by openpyxl (CIDs, dates and amounts as numbers, texts
// inline), in an AES-256 archive made by 7-Zip.
TEST(KtbLoad, OpenpyxlReportInA7ZipArchive) {
    const LoadedClaims loaded = load_claim_zip(workbook_fixture(QStringLiteral("ktb-7z.zip")),
                                               QStringLiteral("Claims12345"), HOSPCODE, SALT);
    const ClaimTable& t = loaded.table;
    // The digest column stands last and the ID column is gone from the titles.
    ASSERT_EQ(t.titles,
              QStringList({"กิจกรรม", "วันที่รับบริการ", "จำนวนเงิน", "เลขที่ขอเบิกจ่าย", CID_HASH_COLUMN}));
    ASSERT_EQ(t.row_count, 2);
    // SHA-256 of "1234567890123" followed by SALT, worked out outside the program.
    EXPECT_EQ(std::get<QString>(t.columns[4][0]),
              "442139450f997804cdfec6f7ee0ec221c9a84d172639b597ea1a0d2367fc350b");
    // The expected value is hashed from text although the sheet holds the CID as a number, so a
    // digest of "1100000000002.0" would fail here.
    EXPECT_EQ(std::get<QString>(t.columns[4][1]),
              hash_cid(Cell(QStringLiteral("1100000000002")), SALT));
    // Milliseconds since 1970 with the sheet's clock time taken as UTC: 19787 days * 86400000 =
    // 1709596800000. The next row adds 14:30:15, which is 52215000 ms.
    EXPECT_EQ(std::get<DateTimeMs>(t.columns[1][0]).ms, 1709596800000);  // 2024-03-05
    EXPECT_EQ(std::get<DateTimeMs>(t.columns[1][1]).ms, 1709649015000);  // 2024-03-05 14:30:15
    EXPECT_EQ(std::get<double>(t.columns[2][0]), 50.0);
    EXPECT_EQ(std::get<double>(t.columns[2][1]), 1250.75);
}

TEST(KtbUpload, BodyMembersKindsAndOrder) {
    ClaimTable t;
    t.titles = {"ข้อความ", "n", "amount", "when", "none", CID_HASH_COLUMN};
    t.row_count = 2;
    // Cells are stored by column, one inner list for each title with row_count cells, whereas the
    // body holds one object for each row.
    t.columns = {
        {QString("สมชาย \"A\"\n"), QString("x\\y")},
        {qint64(7), qint64(-12)},
        {50.0, 1.0 / 3},
        {DateTimeMs{0}, DateTimeMs{1704412800000}},
        {Cell{}, Cell{}},
        {QString("ab"), Cell{}},
    };
    const QByteArray body = build_claim_upload(HOSPCODE, HOSPCODE, t);
    // Compared as text because parsing would hide what matters: QJsonObject sorts its keys, and
    // 50.0 and 50 become the same number. Members must follow the title order, decimals keep a
    // fraction and stop at ten places (1/3 gives 0.3333333333), and null cells are written as
    // null, not left out.
    EXPECT_EQ(
        QString::fromUtf8(body),
        QStringLiteral(
            "{\"hospcode\":\"12345\",\"auth_key\":\"12345\",\"data\":["
            "{\"ข้อความ\":\"สมชาย \\\"A\\\"\\n\",\"n\":7,\"amount\":50.0,\"when\":0,\"none\":null,"
            "\"cid_hash\":\"ab\"},"
            "{\"ข้อความ\":\"x\\\\y\",\"n\":-12,\"amount\":0.3333333333,\"when\":1704412800000,"
            "\"none\":null,\"cid_hash\":null}]}"));
    // Checks the hand-written expectation too: the escaped quotes, line break and backslash have
    // to form valid JSON.
    EXPECT_FALSE(QJsonDocument::fromJson(body).isNull());

    // A table without titles or rows still gives a complete body, with an empty data array.
    ClaimTable empty;
    EXPECT_EQ(build_claim_upload(HOSPCODE, HOSPCODE, empty),
              "{\"hospcode\":\"12345\",\"auth_key\":\"12345\",\"data\":[]}");
}

TEST(KtbUpload, AnswersAreSortedByStatusAndBody) {
    struct Case {
        const char* name;
        HttpFailure failure;
        int status;
        const char* body;
        UploadOutcome::Kind kind;
        const char* text;
        bool sent = false;  ///< the request had gone out when the failure came
    };
    const std::vector<Case> cases = {
        {"accepted", HttpFailure::None, 200, R"({"status":"success","received_records":120})",
         UploadOutcome::Accepted, "120"},
        {"4xx saying success", HttpFailure::None, 409,
         R"({"status":"success","received_records":"3"})", UploadOutcome::Accepted, "3"},
        {"rejected", HttpFailure::None, 400, R"({"status":"error","message":"bad key"})",
         UploadOutcome::Rejected, "bad key"},
        {"200 without status", HttpFailure::None, 200, R"({"message":"hmm"})",
         UploadOutcome::Rejected, "hmm"},
        {"rejected without message", HttpFailure::None, 403, R"({"status":"denied"})",
         UploadOutcome::Rejected, "Unknown error"},
        // Thai first, the failure's own text after.
        {"failure before the request went out", HttpFailure::Timeout, 0, "", UploadOutcome::Failed,
         "เซิร์ฟเวอร์ไม่ตอบสนองภายในเวลาที่กำหนด ข้อมูลยังไม่ถูกส่ง\n\nno answer within 60 s"},
        {"failure after the request went out", HttpFailure::Timeout, 0, "", UploadOutcome::Failed,
         "ส่งข้อมูลไปแล้ว แต่ไม่ได้รับคำตอบจากเซิร์ฟเวอร์ จึงไม่ทราบว่า อบจ. ได้รับข้อมูลไว้หรือไม่\n"
         "กรุณาตรวจสอบกับ อบจ. ก่อนส่งซ้ำ เพื่อไม่ให้ข้อมูลถูกส่งซ้ำซ้อน\n\nno answer within 60 s",
         true},
    };
    for (const Case& c : cases) {
        HttpResult r;
        r.failure = c.failure;
        r.status = c.status;
        r.body = c.body;
        r.request_sent = c.sent;
        if (c.failure == HttpFailure::None)
            r.json = QJsonDocument::fromJson(r.body).object();
        else
            r.error_text = QStringLiteral("no answer within 60 s");
        const UploadOutcome o = judge_upload(r);
        EXPECT_EQ(o.kind, c.kind) << c.name;
        EXPECT_TRUE(o.text.startsWith(QString::fromUtf8(c.text)))
            << c.name << ": " << o.text.toStdString();
    }
    EXPECT_EQ(upload_success_text({UploadOutcome::Accepted, "120"}), "ส่งสำเร็จ!\nรับ: 120 รายการ");
}

// Reports that are small on disk but whose upload would be hundreds of megabytes or more: each is
// refused by the bound on the upload, with the file's name, before the table or the body grows;
// and an ordinary report loads right after, in the same process.
struct TooLargeCase {
    const char* name;
    const char* entry;    ///< the report's name inside the ZIP
    const char* fixture;  ///< a workbook fixture, or nullptr for the CSV made here
};

void PrintTo(const TooLargeCase& c, std::ostream* os) {
    *os << c.name;
}

class KtbLoadTooLarge : public ::testing::TestWithParam<TooLargeCase> {};

// A title of 300,000 Thai characters (900 KB, within a CSV line's bound) over 300 short lines:
// 270 MB of upload from a file of 1 MB.
QByteArray long_title_csv() {
    QStringList lines = {QStringLiteral("ลำดับ,") + QString(300000, u'ข')};
    for (int i = 0; i < 300; ++i) lines << QStringLiteral("%1,1").arg(i);
    return make_csv(lines);
}

TEST_P(KtbLoadTooLarge, IsRefusedWithTheFileAndTheBoundThenAnOrdinaryReportLoads) {
    const TooLargeCase& c = GetParam();
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("big-claims.zip"));
    const QString entry = QString::fromLatin1(c.entry);
    const QByteArray report =
        c.fixture ? workbook_fixture_bytes(QString::fromLatin1(c.fixture)) : long_title_csv();
    make_zip(zip, {{entry, report}}, PASSWORD);

    const QString error = load_error(zip, PASSWORD);
    EXPECT_EQ(
        error.toStdString(),
        ("Error: " + report_too_large_text(entry, QStringLiteral("big-claims.zip"))).toStdString());
    EXPECT_TRUE(error.contains(QStringLiteral("128 MB"))) << error.toStdString();

    const QString good = dir.filePath(QStringLiteral("claims.zip"));
    make_zip(good, {{QStringLiteral("r.csv"), make_csv({"กิจกรรม,จำนวนเงิน", "ตรวจ,50"})}}, PASSWORD);
    const LoadedClaims loaded = load_claim_zip(good, PASSWORD, HOSPCODE, SALT);
    ASSERT_EQ(loaded.table.row_count, 1);
    EXPECT_EQ(std::get<double>(loaded.table.columns[1][0]), 50.0);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, KtbLoadTooLarge,
    ::testing::Values(
        // The case that took 4.4 GB: one text of a million characters in 4,000 cells.
        TooLargeCase{"SharedTextXlsx", "report.xlsx", "ktb-many-shared.xlsx"},
        TooLargeCase{"LongTitleXlsx", "report.xlsx", "ktb-many-title.xlsx"},
        // 450,000 cells of 1E308: eight bytes each in the sheet, 311 characters in the upload.
        TooLargeCase{"LongNumbersXlsx", "report.xlsx", "ktb-many-numbers.xlsx"},
        // xlwt's SST holds the 32,767-character text once for 12,000 cells; the reader process
        // refuses before it copies them all.
        TooLargeCase{"SharedTextXls", "sub/report.xls", "ktb-many-shared.xls"},
        TooLargeCase{"LongTitleCsv", "report.csv", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The count that the bound is held against is the size of the body the upload then builds.
TEST(KtbUpload, CountedSizeIsTheBodysSize) {
    ClaimTable t;
    t.titles = {"ข้อความ", "n", "amount", "when", "none", CID_HASH_COLUMN};
    t.row_count = 3;
    t.columns = {
        {QString("สมชาย \"A\"\n\x01\t"), QString("x\\y") + QChar(0xD83D) + QChar(0xDE00),
         QString("é")},
        {qint64(7), qint64(-1234567890123), qint64(0)},
        {50.0, 1.0 / 3, 1e308},
        {DateTimeMs{0}, DateTimeMs{1704412800000}, DateTimeMs{-86400000}},
        {Cell{}, Cell{}, Cell{}},
        {QString("ab"), Cell{}, QString("")},
    };
    const QByteArray body = build_claim_upload(HOSPCODE, HOSPCODE, t);
    const qint64 frame = build_claim_upload(HOSPCODE, HOSPCODE, ClaimTable{}).size();
    const qint64 counted = check_upload_size(t);
    EXPECT_GE(counted, body.size() - frame);
    EXPECT_LE(counted, body.size() - frame + t.row_count);
}
