// The update check as the main window runs it: question, download window, last confirmation and
// the start of the installer through the shell seam.
#include <gtest/gtest.h>
#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include "common/shell_open.h"
#include "common/tasks.h"
#include "shell/main_window.h"
#include "shell/update_download_window.h"
#include "support/scripted_dialogs.h"

namespace meridan {
namespace {

// Calls MainWindow's update steps one at a time, prompt_update with hand-made manifests and
// run_installer with a file written on the spot, so no server takes part. The UpdateFlow fixture
// puts scripted dialogs and a recording shell into one AppContext, and a test reads from these two
// which boxes came up and which paths were opened. Dialog answers, keys and the installer file
// have to be in place before the step is called, because the results are read as soon as it
// returns.
class RecordingShellOpen : public ShellOpen {
  public:
    QStringList opened;
    QString failure;  ///< returned by open(); empty for success
    // The path is noted before the outcome is returned, so a start that fails still counts as an
    // attempt in `opened`.
    QString open(const QString& path) override {
        opened << path;
        return failure;
    }
};

// Text that is not a JSON object gives an empty object, as QJsonDocument::object() does for a null
// or array document.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

QString base64(const unsigned char* bytes, size_t n) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(n)).toBase64());
}

class UpdateFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        // sodium_init() gives 0 the first time and 1 when the library is already set up, so the
        // later tests of one process pass too; only a negative value is a failure.
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(tmp.isValid());
        crypto_sign_keypair(pk, sk);
        context.dialogs = &dialogs;
        context.shell = &shell;
        context.work_dir = tmp.path();
        // The folder is only named here. put_installer() creates it.
        context.update_dir = tmp.filePath(QStringLiteral("update"));
        context.settings.allowed_hospcodes = {QStringLiteral("00001")};
        context.settings.update_public_key = base64(pk, sizeof pk);
        // These tests call the steps themselves; the timed check stays out of the way.
        context.update_check_delay_ms = 24 * 3600 * 1000;
        installer = QDir(context.update_dir).filePath(QStringLiteral("MERIDAN_Update.exe"));
    }
    void TearDown() override {
        // The window goes before the wait, so that the count below is taken with no window left to
        // start further tasks.
        window.reset();
        // Nothing of a test may outlive it.
        EXPECT_TRUE(QTest::qWaitFor([] { return running_task_count() == 0; }, 10000));
    }
    MainWindow& make_window() {
        // The new window is built before the assignment destroys the previous one. A reference
        // from an earlier call is dangling after this line.
        window = std::make_unique<MainWindow>(context);
        window->show();
        return *window;
    }
    // Returns void because the ASSERT macros need a function without a result. The file is closed
    // when `f` goes out of scope, so its bytes are on disk before run_installer() reads them.
    void put_installer(const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(context.update_dir));
        QFile f(installer);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QString sign(const QByteArray& bytes) const {
        unsigned char sig[crypto_sign_BYTES];
        // The null argument skips the length output, which is not needed as a detached signature
        // has the fixed size crypto_sign_BYTES.
        crypto_sign_detached(sig, nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.constData()),
                             static_cast<unsigned long long>(bytes.size()), sk);
        return base64(sig, sizeof sig);
    }
    // Searches the object tree of the current window at any depth, so a download window parented
    // to an inner widget is found as well.
    QList<UpdateDownloadWindow*> download_windows() const {
        return window->findChildren<UpdateDownloadWindow*>();
    }

    QTemporaryDir tmp;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    test::ScriptedDialogs dialogs;
    RecordingShellOpen shell;
    AppContext context;
    QString installer;
    // Declared last and so destroyed first, while the dialogs and the shell that the context
    // points to still exist.
    std::unique_ptr<MainWindow> window;
};

TEST_F(UpdateFlow, QuestionShowsVersionAsWrittenAndChangelog) {
    MainWindow& w = make_window();
    w.prompt_update(
        json(R"({"version": "2.30", "changelog": "แก้ไขการนำเข้า", "url": "https://h/x.exe"})"));
    // The number 3 is shown without a decimal part. With no changelog the middle line stays empty,
    // which gives the two line breaks in a row.
    w.prompt_update(json(R"({"version": 3})"));
    const auto asked = dialogs.of_kind(QStringLiteral("yes_no"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Update Available"));
    EXPECT_EQ(asked[0].text,
              QStringLiteral("พบเวอร์ชันใหม่: v2.30\nแก้ไขการนำเข้า\nต้องการอัปเดตเลยหรือไม่?"));
    EXPECT_EQ(asked[1].text, QStringLiteral("พบเวอร์ชันใหม่: v3\n\nต้องการอัปเดตเลยหรือไม่?"));
    EXPECT_TRUE(download_windows().isEmpty()) << "no was answered";
}

TEST_F(UpdateFlow, YesWithoutUrlDoesNothing) {
    MainWindow& w = make_window();
    dialogs.yes_no_answers = {true};
    w.prompt_update(json(R"({"version": "3", "changelog": "x"})"));
    // Lets the event loop run for a moment, so that a download window or error box posted for
    // later would show up in the checks below.
    QTest::qWait(50);
    EXPECT_EQ(dialogs.calls.size(), 1u);
    EXPECT_TRUE(download_windows().isEmpty());
}

TEST_F(UpdateFlow, CancelAtCompletionLeavesTheFileAndTheProgram) {
    const QByteArray bytes("installer");
    put_installer(bytes);
    MainWindow& w = make_window();
    // No ok_cancel answer is queued, and the scripted dialog then counts as cancelled.
    w.run_installer(installer, sign(bytes));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("ok_cancel"));
    EXPECT_EQ(dialogs.calls[0].title, QStringLiteral("Download Complete"));
    EXPECT_EQ(dialogs.calls[0].text,
              QStringLiteral("ดาวน์โหลดเสร็จสิ้น กด OK เพื่อปิดโปรแกรมเดิมและติดตั้งเวอร์ชันใหม่"));
    EXPECT_TRUE(shell.opened.isEmpty());
    EXPECT_TRUE(QFile::exists(installer));
    EXPECT_TRUE(w.isVisible());
}

TEST_F(UpdateFlow, GoodSignatureStartsTheInstallerAndEndsTheProgram) {
    // 50,002 bytes, mostly outside ASCII: the signature covers the raw bytes, so any text
    // conversion on the way would make it fail.
    const QByteArray bytes = QByteArray("MZ") + QByteArray(50000, '\x90');
    put_installer(bytes);
    MainWindow& w = make_window();
    dialogs.ok_cancel_answers = {true};
    w.run_installer(installer, sign(bytes));
    EXPECT_EQ(shell.opened, QStringList{installer});
    EXPECT_EQ(dialogs.of_kind(QStringLiteral("error")).size(), 0u);
    EXPECT_FALSE(w.isVisible()) << "the main window is closed";
}

TEST_F(UpdateFlow, RefusedFileIsNeverStarted) {
    const QByteArray bytes("installer");
    put_installer(bytes);
    struct Case {
        const char* what;
        QString key;
        QString signature;
        QString says;
    } cases[] = {
        {"bad signature", context.settings.update_public_key, sign("something else"),
         QStringLiteral("ลายเซ็นไม่ตรงกับไฟล์ที่ดาวน์โหลดมา")},
        {"missing key", QString(), sign(bytes), QStringLiteral("update_public_key")},
        {"missing signature", context.settings.update_public_key, QString(),
         QStringLiteral("ไม่มีลายเซ็น")},
    };
    for (const auto& c : cases) {
        // Calls and settings carry over from one case to the next, so the log is emptied and the
        // key set anew before each window is made.
        dialogs.calls.clear();
        context.settings.update_public_key = c.key;
        MainWindow& w = make_window();
        // OK is answered in every case, so it is the check of the file, not a cancelled question,
        // that keeps the shell unused.
        dialogs.ok_cancel_answers = {true};
        w.run_installer(installer, c.signature);
        EXPECT_TRUE(shell.opened.isEmpty()) << c.what;
        const auto errors = dialogs.of_kind(QStringLiteral("error"));
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_EQ(errors[0].title, QStringLiteral("Error"));
        EXPECT_TRUE(errors[0].text.contains(c.says))
            << c.what << ": " << errors[0].text.toStdString();
        EXPECT_TRUE(w.isVisible()) << c.what;
    }
}

TEST_F(UpdateFlow, ShellThatCannotStartTheFileGivesAnErrorBox) {
    const QByteArray bytes("installer");
    put_installer(bytes);
    shell.failure = QStringLiteral("no program opens it");
    MainWindow& w = make_window();
    dialogs.ok_cancel_answers = {true};
    w.run_installer(installer, sign(bytes));
    // One attempt is recorded although it failed, which shows that the signature check had passed
    // and the error comes from the shell.
    EXPECT_EQ(shell.opened.size(), 1);
    const auto errors = dialogs.of_kind(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, QStringLiteral("Error"));
    EXPECT_EQ(errors[0].text, QStringLiteral("ไม่สามารถเปิดตัวติดตั้งได้: no program opens it"));
    EXPECT_TRUE(w.isVisible());
}

}  // namespace
}  // namespace meridan
