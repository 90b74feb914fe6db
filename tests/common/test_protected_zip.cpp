// The protected ZIP checks on archives made here: WinZip AES of each key length and traditional.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/protected_zip.h"
#include "common/user_error.h"
#include "import/qt_print.h"
#include "import/zip_maker.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// It ends in 10953 because the intake test passes that unit code to check_intake. With other
// digits at the end, its accepted case would be refused as another unit's file.
const QString PW = QStringLiteral("secret-10953");

// Each test gets a fresh fixture and so its own temporary folder, removed with it; that is why
// names such as trad.zip can recur from test to test.
class ProtectedZip : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // The cipher is chosen per member, so the password matters only to encrypted ones; the tests
    // below rely on a member that names no cipher being encrypted.
    QString zip_of(const QString& name, const std::vector<ZipMember>& members,
                   const QString& password = PW) {
        const QString p = path(name);
        make_zip(p, members, password);
        return p;
    }
    QString write_raw(const QString& name, const QByteArray& bytes) {
        QFile f(path(name));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one. The QFile flushes and closes as it goes out of scope, so the
        // caller can open the path at once.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path(name);
    }
};

// An archive with no entries: just the end-of-central-directory record.
QByteArray empty_archive() {
    QByteArray eocd("PK\x05\x06", 4);
    // The record's fixed part is 22 bytes: 4 of signature and 18 that, left at zero, say no
    // entries, no directory and no archive comment.
    eocd.append(QByteArray(18, '\0'));
    return eocd;
}

}  // namespace

// Pins the three answers: a file that is absent, empty, cut short or no archive is Unreadable; a
// valid directory without an encrypted entry, even one with no entries, is None; a single
// encrypted entry, even behind a plain one, makes it Encrypted.
TEST_F(ProtectedZip, EncryptionTestReadsTheDirectoryOnly) {
    struct Case {
        const char* label;
        QString file;
        ZipEncryption expected;
    };
    const std::vector<Case> cases = {
        {"missing", path("none.zip"), ZipEncryption::Unreadable},
        {"text file", write_raw("text.zip", "just some text, not an archive\n"),
         ZipEncryption::Unreadable},
        {"zero bytes", write_raw("zero.zip", QByteArray()), ZipEncryption::Unreadable},
        {"truncated",
         write_raw("cut.zip",
                   [&] {
                       // A ZIP keeps its directory at the end, so the first 300 bytes hold the
                       // local header but not the directory. The whole archive has to stay longer
                       // than 300 bytes for the cut to remove anything.
                       QFile f(zip_of("whole.zip", {{"a.txt", sample_bytes(5000)}}));
                       f.open(QIODevice::ReadOnly);
                       return f.readAll().left(300);
                   }()),
         ZipEncryption::Unreadable},
        {"no entries", write_raw("empty.zip", empty_archive()), ZipEncryption::None},
        {"all plain",
         zip_of("plain.zip", {{"a.txt", "a", ZipCipher::None}, {"b.txt", "b", ZipCipher::None}}),
         ZipEncryption::None},
        {"only a later entry encrypted",
         zip_of("later.zip",
                {{"readme.txt", "hello", ZipCipher::None}, {"data.xlsx", sample_bytes(2000)}}),
         ZipEncryption::Encrypted},
        {"aes", zip_of("aes.zip", {{"a.txt", "a"}}), ZipEncryption::Encrypted},
        {"traditional", zip_of("trad.zip", {{"a.txt", "abc", ZipCipher::Traditional}}),
         ZipEncryption::Encrypted},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zip_encryption(c.file), c.expected) << c.label;
    }
}

TEST_F(ProtectedZip, PasswordTestForEveryCipher) {
    const std::vector<std::pair<const char*, ZipCipher>> ciphers = {
        {"aes128", ZipCipher::Aes128},
        {"aes192", ZipCipher::Aes192},
        {"aes256", ZipCipher::Aes256},
        {"traditional", ZipCipher::Traditional},
    };
    for (const auto& [label, cipher] : ciphers) {
        for (const bool compress : {true, false}) {
            // The bool is formatted as a number, giving aes128-1.zip for deflated and aes128-0.zip
            // for stored, so the eight combinations do not overwrite each other.
            const QString file = zip_of(QStringLiteral("%1-%2.zip").arg(label).arg(compress),
                                        {{"claims.xlsx", sample_bytes(40000), cipher, compress}});
            SCOPED_TRACE(std::string(label) + (compress ? " deflated" : " stored"));
            EXPECT_TRUE(check_zip_password(file, PW));
            // Near misses: the last digit off by one, a null password, and the right password with
            // a space in front, which must not be trimmed away.
            EXPECT_FALSE(check_zip_password(file, QStringLiteral("secret-10954")));
            EXPECT_FALSE(check_zip_password(file, QString()));
            EXPECT_FALSE(check_zip_password(file, QStringLiteral(" ") + PW));
        }
    }
}

// Traditional encryption's header lets about one wrong password in 256 pass its check byte; only
// the CRC at the end of the entry tells them apart, so none of these may pass.
TEST_F(ProtectedZip, TraditionalWrongPasswordsNeverPassTheCheckByte) {
    // Stored, not deflated: garbage from a wrong key would mostly break the inflater first, while
    // stored bytes leave the CRC as the check that has to refuse them.
    const QString file =
        zip_of("trad.zip", {{"claims.xlsx", sample_bytes(3000), ZipCipher::Traditional, false}});
    int passed = 0;
    // At about 1 in 256, 1500 tries let about six past the check byte, and the chance that none
    // gets there is about 0.3 percent. With only 100 tries the CRC would go unused about two times
    // in three.
    for (int i = 0; i < 1500; ++i) {
        if (check_zip_password(file, QStringLiteral("wrong%1-10953").arg(i))) ++passed;
    }
    EXPECT_EQ(passed, 0);
    // Without this, a check that refuses everything would also give a count of zero.
    EXPECT_TRUE(check_zip_password(file, PW));
}

TEST_F(ProtectedZip, PasswordTestUsesTheFirstEncryptedEntry) {
    // A plain entry can be read whatever the password, so testing the first entry of this archive
    // would accept the wrong one.
    const QString file = zip_of("later.zip", {{"readme.txt", "plain words", ZipCipher::None},
                                              {"claims.xlsx", sample_bytes(5000)}});
    EXPECT_FALSE(check_zip_password(file, QStringLiteral("anything-10953")));
    EXPECT_TRUE(check_zip_password(file, PW));
}

TEST_F(ProtectedZip, PasswordTestEdgeCases) {
    // With nothing to try the password on (no file, no archive, no entries, no encrypted entry)
    // the answer is false, neither an exception nor a pass.
    EXPECT_FALSE(check_zip_password(path("missing.zip"), PW));
    EXPECT_FALSE(check_zip_password(write_raw("text.zip", "not a zip"), PW));
    EXPECT_FALSE(check_zip_password(write_raw("empty.zip", empty_archive()), PW));
    EXPECT_FALSE(check_zip_password(zip_of("plain.zip", {{"a.txt", "a", ZipCipher::None}}), PW));

    // Typed as is, sent as UTF-8: Thai letters and surrounding spaces are part of the password.
    const QString thai = QStringLiteral("  รหัสลับ10953 ");
    const QString file = zip_of("thai.zip", {{"a.txt", sample_bytes(100)}}, thai);
    EXPECT_TRUE(check_zip_password(file, thai));
    EXPECT_FALSE(check_zip_password(file, thai.trimmed()));
}

// The password ending in 10954 names another unit and also does not open the file, yet the unit
// refusal is expected: the unit code is compared before the password is tried. An empty optional
// means accepted.
TEST_F(ProtectedZip, IntakeChecksInOrder) {
    const QString aes = zip_of("aes.zip", {{"a.xlsx", sample_bytes(100)}});
    const QString plain = zip_of("plain.zip", {{"a.xlsx", "x", ZipCipher::None}});
    // The text for an unencrypted file belongs to the caller and must come back unchanged.
    const QString refusal = REFUSAL_TEXT_IMPORT;
    struct Case {
        const char* label;
        QString file, password;
        std::optional<Refusal> expected;
    };
    // Spaces at the ends do not count for the unit code but do for the password: the right
    // password plus a space passes the unit check and is then refused as wrong, and " 953 " is
    // reported as 953.
    const std::vector<Case> cases = {
        {"accepted", aes, PW, std::nullopt},
        {"accepted with spaces only when the file's password has them", aes, PW + " ",
         Refusal{"ผิดพลาด", "รหัสผ่านไม่ถูกต้อง!"}},
        {"unreadable", path("none.zip"), PW, Refusal{"Error", "ไฟล์ ZIP เสียหายหรือเปิดไม่ได้"}},
        {"unencrypted", plain, PW, Refusal{"Security Alert", refusal}},
        {"other unit, even with the file's right password", aes, "secret-10954",
         Refusal{"Security Alert",
                 "ไม่อนุญาตให้นำเข้าไฟล์ข้ามหน่วยบริการ!\n\nหน่วยบริการที่ Login: 10953\nรหัสไฟล์ที่ระบุ: 10954"}},
        {"short", aes, " 953 ",
         Refusal{"Security Alert",
                 "ไม่อนุญาตให้นำเข้าไฟล์ข้ามหน่วยบริการ!\n\nหน่วยบริการที่ Login: 10953\nรหัสไฟล์ที่ระบุ: 953"}},
        {"wrong", aes, "wrong-10953", Refusal{"ผิดพลาด", "รหัสผ่านไม่ถูกต้อง!"}},
    };
    for (const auto& c : cases) {
        const auto got = check_intake(c.file, c.password, QStringLiteral("10953"), refusal);
        // Both sides must agree before c.expected is dereferenced below, which is only valid when
        // it holds a refusal.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.label;
        if (got) {
            EXPECT_EQ(got->title, c.expected->title) << c.label;
            EXPECT_EQ(got->text, c.expected->text) << c.label;
        }
    }
    // Qt compares a null and an empty string as equal, so either result passes here.
    EXPECT_EQ(unit_code_of(QStringLiteral("   ")), QString());
    EXPECT_EQ(unit_code_of(QStringLiteral(" ab10953\t")), QStringLiteral("10953"));
}

TEST_F(ProtectedZip, ReadEntryIntoMemory) {
    const QByteArray big = sample_bytes(300000, 7);
    const QString file = zip_of(
        "two.zip",
        {{"docs/readme.txt", "hello"}, {"reports/claims.xlsx", big}, {"other.xlsx", "second"}});
    // Two entries match this; the earlier one in the archive is expected, with its folder kept in
    // the name.
    const auto ends_xlsx = [](const QString& n) { return n.endsWith(QLatin1String(".xlsx")); };
    const auto got = read_zip_entry(file, PW, ends_xlsx);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, QStringLiteral("reports/claims.xlsx"));
    EXPECT_EQ(got->data, big);

    // No matching name is an ordinary empty result, whereas a wrong password or a missing file
    // throws; check_zip_password returns false for those two.
    EXPECT_FALSE(read_zip_entry(file, PW, [](const QString& n) { return n.endsWith(".csv"); }));
    EXPECT_THROW(read_zip_entry(file, QStringLiteral("wrong-10953"), ends_xlsx), UserError);
    EXPECT_THROW(read_zip_entry(path("gone.zip"), PW, ends_xlsx), UserError);

    const QString trad = zip_of("trad.zip", {{"c.xlsx", big, ZipCipher::Traditional}});
    const auto t = read_zip_entry(trad, PW, ends_xlsx);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->data, big);
}

// A file replaced between the intake and the load must fail loudly, not read as empty.
TEST_F(ProtectedZip, ReadEntryOfAFileDamagedAfterTheIntake) {
    // Stored, so the data is 100000 bytes long in the file and offset 5000 falls well inside it;
    // the headers and the directory stay intact.
    const QString file =
        zip_of("c.zip", {{"c.xlsx", sample_bytes(100000), ZipCipher::Aes256, false}});
    QFile f(file);
    // ReadWrite keeps the existing content; WriteOnly alone would empty the file on opening.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(5000);
    f.write("XXXXXXXXXXXXXXXX");
    f.close();
    EXPECT_THROW(read_zip_entry(file, PW, [](const QString&) { return true; }), UserError);
    // The password is right and the entry's header is untouched, so false can only come from
    // reading the data through to the authentication code behind it.
    EXPECT_FALSE(check_zip_password(file, PW));
}
