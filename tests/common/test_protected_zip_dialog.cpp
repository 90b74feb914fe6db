// The intake's dialog sequence, answered by ScriptedDialogs.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/protected_zip.h"
#include "import/qt_print.h"
#include "import/zip_maker.h"
#include "support/scripted_dialogs.h"

using namespace meridan;
using namespace meridan::test;

namespace {

const QString HOSP = QStringLiteral("10953");
// Spaces at the ends and inside: the unit code must be found in spite of them, yet the archive
// opens only if they are kept.
const QString PW = QStringLiteral("  key 10953 ");

// Tests queue the user's answers in dialogs, call run() and then compare what the dialogs
// recorded. The queues and the record last for the whole test, across several runs.
class Intake : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    QString aes, plain, later, text;

    void SetUp() override {
        aes = dir.filePath("aes.zip");
        make_zip(aes, {{"claims.xlsx", sample_bytes(5000)}}, PW);
        plain = dir.filePath("plain.zip");
        make_zip(plain, {{"claims.xlsx", "x", ZipCipher::None}}, PW);
        later = dir.filePath("later.zip");
        // Encrypted only in its second entry, so a password check that looked at the first would
        // accept anything.
        make_zip(later, {{"readme.txt", "x", ZipCipher::None}, {"claims.xlsx", sample_bytes(500)}},
                 PW);
        text = dir.filePath("text.zip");
        QFile f(text);
        f.open(QIODevice::WriteOnly);
        f.write("hello");
    }

    // One call is a whole intake, from choosing the file to an accepted password or an empty
    // result, and takes one entry of file_answers.
    std::optional<AcceptedZip> run(const QString& refusal = REFUSAL_TEXT_IMPORT) {
        return select_protected_zip(nullptr, dialogs, HOSP, refusal);
    }
    // Flattens each message box to kind|title|text in the order shown, so one list comparison
    // checks wording, order and number together.
    QStringList box_texts() const {
        QStringList out;
        for (const auto& c : dialogs.boxes()) out << c.kind + "|" + c.title + "|" + c.text;
        return out;
    }
};

QString unit_box(const QString& code) {
    return "error|Security Alert|ไม่อนุญาตให้นำเข้าไฟล์ข้ามหน่วยบริการ!\n\nหน่วยบริการที่ Login: 10953\n"
           "รหัสไฟล์ที่ระบุ: " +
           code;
}

}  // namespace

TEST_F(Intake, CancelledFileDialogShowsNothing) {
    EXPECT_FALSE(run());
    // With no file answer queued the file dialog counts as cancelled, and a single recorded call
    // proves that neither a box nor a password prompt followed.
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "open_file");
    EXPECT_EQ(dialogs.calls[0].text, "ZIP files (*.zip)");
}

TEST_F(Intake, RefusedFiles) {
    // One file per run below. The plain file comes twice because its refusal text depends on the
    // argument given to run().
    dialogs.file_answers = {text, plain, plain, dir.filePath("missing.zip")};
    EXPECT_FALSE(run());
    EXPECT_FALSE(run());
    EXPECT_FALSE(run(REFUSAL_TEXT_KTB));
    EXPECT_FALSE(run());
    EXPECT_EQ(box_texts(),
              (QStringList{
                  "error|Error|ไฟล์ ZIP เสียหายหรือเปิดไม่ได้",
                  "error|Security Alert|ไฟล์นี้ไม่มีการล็อครหัสผ่าน!\n\nระบบไม่อนุญาตให้นำเข้าไฟล์ที่ไม่ปลอดภัย",
                  "error|Security Alert|ไฟล์นี้ไม่มีรหัสผ่าน (ไม่อนุญาตให้นำเข้า)",
                  "error|Error|ไฟล์ ZIP เสียหายหรือเปิดไม่ได้",
              }));
    // A file refused for what it is must never lead to a password prompt.
    EXPECT_TRUE(dialogs.of_kind("get_text").empty());
}

TEST_F(Intake, PasswordLoopUntilAccepted) {
    dialogs.file_answers = {aes};
    // In turn: another unit's code, a code too short, only spaces, the right unit with a wrong
    // password, and the right password. The spaces are not an empty answer, so they get the unit
    // box with a blank code instead of ending the intake.
    dialogs.text_answers = {QStringLiteral("key 10954"), QStringLiteral("953"),
                            QStringLiteral("   "), QStringLiteral("wrong 10953"), PW};
    const auto got = run();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->path, aes);
    EXPECT_EQ(got->password, PW);  // not trimmed
    EXPECT_EQ(box_texts(), (QStringList{unit_box("10954"), unit_box("953"), unit_box(""),
                                        "error|ผิดพลาด|รหัสผ่านไม่ถูกต้อง!"}));
    const auto prompts = dialogs.of_kind("get_text");
    // Four refusals and one acceptance make five prompts, all for the one file chosen.
    ASSERT_EQ(prompts.size(), 5u);
    for (const auto& p : prompts) {
        EXPECT_EQ(p.title, "Password Required");
        EXPECT_EQ(p.text, "ไฟล์นี้ล็อกรหัสผ่าน\nกรุณากรอกรหัสผ่าน ZIP:");
        EXPECT_TRUE(p.masked);
    }
}

TEST_F(Intake, CancelOrEmptyEndsSilently) {
    dialogs.file_answers = {aes, aes};
    // The first run uses two answers, a wrong password and then a cancel; the second gets the
    // empty string. Only the wrong password may leave a box.
    dialogs.text_answers = {QStringLiteral("wrong 10953"), std::nullopt, QString()};
    EXPECT_FALSE(run());
    EXPECT_FALSE(run());
    EXPECT_EQ(box_texts(), QStringList{"error|ผิดพลาด|รหัสผ่านไม่ถูกต้อง!"});
}

TEST_F(Intake, PlainFirstEntryNoLongerLetsAnyPasswordIn) {
    dialogs.file_answers = {later};
    dialogs.text_answers = {QStringLiteral("guess 10953"), PW};
    const auto got = run();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->password, PW);
    EXPECT_EQ(box_texts(), QStringList{"error|ผิดพลาด|รหัสผ่านไม่ถูกต้อง!"});
}
