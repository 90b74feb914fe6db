// The update check against a real HTTPS server on loopback: the manifest request, the version
// decision, the messages on the standard output, the streamed download and the start.
#include <gtest/gtest.h>
#include <sodium.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>

#include "common/shell_open.h"
#include "common/tasks.h"
#include "common/user_error.h"
#include "shell/main_window.h"
#include "shell/update_download.h"
#include "shell/update_download_window.h"
#include "support/scripted_dialogs.h"
#include "support/test_https.h"

namespace meridan {
namespace {

using peer::Answer;

// Drives the update check and the download of a MainWindow against an HTTPS server on loopback. A
// test first sets the server's answers and the context, then makes the window, starts the check or
// the download and calls settle(), which runs the event loop until the workers have ended. After
// that it reads what is left behind: the recorded dialogs, the captured standard output, the file
// on disk and the paths given to this class, which notes them instead of starting a program. Later
// tests call download_installer directly, and a table of faults runs through DownloadBound to
// check the size bounds and the removal of partial files.
class RecordingShellOpen : public ShellOpen {
  public:
    QStringList opened;
    QString open(const QString& path) override {
        opened << path;
        return {};
    }
};

const std::string MANIFEST_PATH = "/kpi/updates/version.json";
const std::string INSTALLER_PATH = "/downloads/MERIDAN_Update.exe";
// The clock is fixed so that the time in the manifest request can be compared exactly.
const qint64 NOW = 1766275200;  // 2025-12-21 00:00:00 UTC

class UpdateServer : public ::testing::Test {
  protected:
    // The order matters: the server must run before its address and deployment are read, and the
    // key pair must exist before the settings are built, because they carry its public half.
    // Installers signed with sign() then match the key the window uses.
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(tmp.isValid());
        https = std::make_unique<test::TestHttpsServer>();
        server = &https->server();
        base_url = https->base_url();

        crypto_sign_keypair(pk, sk);
        test::TestDeployment deployment = https->deployment();
        deployment.update_public_key = base64(pk, sizeof pk);
        context.settings = deployment.settings();
        context.dialogs = &dialogs;
        context.shell = &shell;
        context.work_dir = tmp.path();
        context.update_dir = tmp.filePath(QStringLiteral("update"));
        context.clock = fixed_clock(QDateTime::fromSecsSinceEpoch(NOW));
        // The tests start the check themselves unless they test the timer.
        context.update_check_delay_ms = 24 * 3600 * 1000;
        context.db_check_delay_ms = 24 * 3600 * 1000;
        // Where the window is expected to put the download; the tests look here to see whether a
        // file was kept.
        installer = QDir(context.update_dir).filePath(QStringLiteral("MERIDAN_Update.exe"));
        // In all 2 + 100000 + 3 = 100005 bytes. The bytes above 127 would change if the body were
        // handled as text, and the distinct start and end show a file that was cut.
        installer_bytes = QByteArray("MZ") + QByteArray(100000, '\x90') + QByteArray("end");
    }
    // The window goes first, then the workers it started are waited for, and the server last,
    // since a worker may still be talking to it.
    void TearDown() override {
        window.reset();
        settle();
        https.reset();
    }

    static QString base64(const unsigned char* bytes, size_t n) {
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(n)).toBase64());
    }
    QString sign(const QByteArray& bytes) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.constData()),
                             static_cast<unsigned long long>(bytes.size()), sk);
        return base64(sig, sizeof sig);
    }
    QString installer_url() const { return base_url + QString::fromStdString(INSTALLER_PATH); }
    // The version goes in without quotes, so the caller chooses its JSON kind: "\"2.3\"" gives a
    // string and "3" would give a number. The three values are put in by one arg() call, so a
    // percent sign inside one of them is not taken for a place marker.
    std::string manifest_for(const QString& version_json, const QString& signature) const {
        return QStringLiteral(
                   R"({"version": %1, "changelog": "แก้ไขข้อผิดพลาด", "url": "%2", "signature": "%3"})")
            .arg(version_json, installer_url(), signature)
            .toStdString();
    }
    // Without a length the body is sent chunked, and the client learns its size only at the end.
    // The delay keeps a download under way long enough for a test to act in the middle of it.
    void serve_installer(bool with_length = true, int delay_ms = 0) {
        Answer a;
        a.status = 200;
        a.body = installer_bytes.toStdString();
        a.content_type = "application/octet-stream";
        a.chunked = !with_length;
        a.delay_ms = delay_ms;
        server->set_answer("GET", INSTALLER_PATH, a);
    }
    // Takes the context as it stands now, so a test changes settings, delays or dialogs before
    // this call. A window from an earlier case is destroyed once the new one has been built.
    MainWindow& make_window() {
        window = std::make_unique<MainWindow>(context);
        window->show();
        return *window;
    }
    /// Runs the event loop until every worker has ended and everything they posted has been done.
    static void settle() {
        // A count of zero once is not enough: what an ended worker posted may start another one,
        // as an accepted check starts the download. So the loop gives the posted work 20 ms to run
        // and stops only if the count is still zero. The number of rounds is limited so that a
        // chain without end cannot hang the test run.
        for (int round = 0; round < 50; ++round) {
            ASSERT_TRUE(QTest::qWaitFor([] { return running_task_count() == 0; }, 30000));
            QTest::qWait(20);
            if (running_task_count() == 0) return;
        }
    }
    std::size_t manifest_requests() const {
        std::size_t n = 0;
        // The time query is kept apart from the path in the recorded request, so the plain path
        // can be compared; a match adds one.
        for (const auto& r : server->requests()) n += r.path == MANIFEST_PATH;
        return n;
    }
    /// Runs the update check of a fresh main window to its end; returns the standard output.
    std::string run_check() {
        // The window is made before the capture starts, so anything printed while it is built is
        // not part of the result.
        make_window();
        testing::internal::CaptureStdout();
        window->check_for_updates();
        settle();
        return testing::internal::GetCapturedStdout();
    }

    QTemporaryDir tmp;
    std::unique_ptr<test::TestHttpsServer> https;
    // Points into the object held by https and is valid only until TearDown resets that.
    peer::HttpsServer* server = nullptr;
    QString base_url;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    test::ScriptedDialogs dialogs;
    RecordingShellOpen shell;
    // Shared by the windows a test makes one after another; a change to it stays in force for the
    // later cases of that test.
    AppContext context;
    QString installer;
    QByteArray installer_bytes;
    std::unique_ptr<MainWindow> window;
};

TEST_F(UpdateServer, ManifestRequestCarriesTimeQueryAndHeaders) {
    server->set_answer("GET", MANIFEST_PATH, Answer::json(200, R"({"version": "2.2"})"));
    EXPECT_EQ(run_check(), "");
    // A copy of the list, which must live as long as the iterator found in it is used below.
    const auto requests = server->requests();
    const auto it = std::find_if(requests.begin(), requests.end(),
                                 [](const auto& r) { return r.path == MANIFEST_PATH; });
    ASSERT_NE(it, requests.end());
    EXPECT_EQ(it->method, "GET");
    EXPECT_EQ(it->query, "t=" + std::to_string(NOW));
    // A header that was not sent reads as empty text and fails the comparison, instead of an
    // access to an empty optional.
    EXPECT_EQ(it->header("User-Agent").value_or(""),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/120.0.0.0 Safari/537.36");
    EXPECT_EQ(it->header("Accept").value_or(""), "application/json");
}

TEST_F(UpdateServer, OnlyAStrictlyNewerVersionAsks) {
    struct Case {
        const char* manifest;
        bool asks;
    } cases[] = {
        {R"({"version": "2.2", "url": "https://x/y"})", false},
        {R"({"version": 2.2, "url": "https://x/y"})", false},
        {R"({"version": "2.10", "url": "https://x/y"})", false},
        {R"({"version": "2.3", "url": "https://x/y"})", true},
        {R"({"version": 3, "url": "https://x/y"})", true},
        {R"({"changelog": "no version", "url": "https://x/y"})", false},
    };
    for (const auto& c : cases) {
        // The dialogs object serves all cases of this test, so calls left over from one case would
        // be counted in the next.
        dialogs.calls.clear();
        server->set_answer("GET", MANIFEST_PATH, Answer::json(200, c.manifest));
        EXPECT_EQ(run_check(), "") << c.manifest;
        // An exact count of one also shows that nothing followed the question: no download was
        // begun that would have ended in a second dialog.
        EXPECT_EQ(dialogs.calls.size(), c.asks ? 1u : 0u) << c.manifest;
        if (c.asks && !dialogs.calls.empty()) {
            EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("yes_no"));
        }
    }
}

TEST_F(UpdateServer, MissingChangelogGivesAnEmptyMiddleLine) {
    server->set_answer("GET", MANIFEST_PATH,
                       Answer::json(200, R"({"version": "2.3", "url": "https://x/y"})"));
    run_check();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].title, QStringLiteral("Update Available"));
    EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("พบเวอร์ชันใหม่: v2.3\n\nต้องการอัปเดตเลยหรือไม่?"));
}

TEST_F(UpdateServer, BodyIsReadAsUtf8WhateverCharsetIsDeclared) {
    Answer a =
        Answer::json(200, R"({"version": "2.3", "changelog": "เพิ่มตัวชี้วัด", "url": "https://x/y"})");
    // The header names a charset that does not fit the body. Reading the Thai changelog as
    // iso-8859-1 would turn each of its bytes into a character of its own, and the text compared
    // below would differ.
    a.content_type = "application/json; charset=iso-8859-1";
    server->set_answer("GET", MANIFEST_PATH, a);
    run_check();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text,
              QStringLiteral("พบเวอร์ชันใหม่: v2.3\nเพิ่มตัวชี้วัด\nต้องการอัปเดตเลยหรือไม่?"));
}

// A check that fails must not disturb the user, so the message goes to the standard output and no
// dialog appears. Where the end of the message comes from a parser or the network library, only
// its beginning is compared.
TEST_F(UpdateServer, FailuresGoToTheStandardOutputOnly) {
    struct Case {
        const char* what;
        Answer answer;
        bool trust_ca;
        std::string output;  ///< whole output, or its beginning when `prefix`
        bool prefix;
    } cases[] = {
        {"404", Answer::json(404, R"({"error": "not found"})"), true,
         "อัปเดตล้มเหลว: เซิร์ฟเวอร์ตอบกลับ Status Code 404\n", false},
        {"500", Answer::text(500, "oops"), true, "อัปเดตล้มเหลว: เซิร์ฟเวอร์ตอบกลับ Status Code 500\n",
         false},
        {"two points", Answer::json(200, R"({"version": "2.3.1"})"), true,
         "เกิดข้อผิดพลาดตอนเช็คอัปเดต: version \"2.3.1\" is not a decimal number\n", false},
        {"not JSON", Answer::text(200, "<html>hello</html>"), true,
         "เกิดข้อผิดพลาดตอนเช็คอัปเดต: ", true},
        {"JSON array", Answer::json(200, "[1, 2]"), true, "เกิดข้อผิดพลาดตอนเช็คอัปเดต: ", true},
        {"certificate refused", Answer::json(200, R"({"version": "3"})"), false,
         "เกิดข้อผิดพลาดตอนเช็คอัปเดต: ", true},
    };
    // Kept aside because the loop overwrites the setting; without it the cases after an untrusting
    // one could not get the test CA back.
    const QString ca = context.settings.ca_file;
    for (const auto& c : cases) {
        dialogs.calls.clear();
        context.settings.ca_file = c.trust_ca ? ca : QString();
        server->set_answer("GET", MANIFEST_PATH, c.answer);
        const std::string out = run_check();
        if (c.prefix) {
            // rfind with position 0 can match only at the start, so this asks whether the output
            // begins with the expected text. Counting the line feeds then makes sure it is one
            // message on one line.
            EXPECT_EQ(out.rfind(c.output, 0), 0u) << c.what << ": " << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.what << ": " << out;
        } else {
            EXPECT_EQ(out, c.output) << c.what;
        }
        EXPECT_TRUE(dialogs.calls.empty()) << c.what;
    }
}

TEST_F(UpdateServer, NoServerAtAllIsReportedOnTheStandardOutput) {
    // The address was taken in SetUp, so the window still has a well-formed URL, but nothing
    // answers there.
    server->stop();
    const std::string out = run_check();
    EXPECT_EQ(out.rfind("เกิดข้อผิดพลาดตอนเช็คอัปเดต: ", 0), 0u) << out;
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(UpdateServer, CheckRunsOncePerProgramRunNotAgainAfterLogoutAndLogin) {
    server->set_answer("GET", MANIFEST_PATH, Answer::json(200, R"({"version": "2.2"})"));
    // A short delay, so that the first check comes from the window's own timer and not from a call
    // in the test.
    context.update_check_delay_ms = 20;
    MainWindow& w = make_window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manifest_requests() == 1; }, 10000));
    settle();

    w.ent_hospcode->setText(QStringLiteral("01234"));
    w.validate_login();
    ASSERT_EQ(w.current_hospcode, QStringLiteral("01234")) << "login went through";
    w.show_login_screen();
    w.ent_hospcode->setText(QStringLiteral("01234"));
    w.validate_login();
    // Even a direct call must do nothing once the check has run. The wait that follows is ten
    // times the 20 ms delay, so a timer started again by the second login would have fired and
    // raised the request count.
    w.check_for_updates();
    QTest::qWait(200);
    settle();
    EXPECT_EQ(manifest_requests(), 1u);
}

TEST_F(UpdateServer, AcceptedUpdateDownloadsVerifiesAndStartsTheInstaller) {
    server->set_answer("GET", MANIFEST_PATH,
                       Answer::json(200, manifest_for("\"2.3\"", sign(installer_bytes))));
    serve_installer();
    // One answer for each of the two questions on the way: whether to update, and at the end
    // whether to start the installer.
    dialogs.yes_no_answers = {true};
    dialogs.ok_cancel_answers = {true};
    QList<QPointer<UpdateDownloadWindow>> seen;
    // Runs while a dialog is being asked, the only moment at which the order can be seen. A
    // download window still there is added to the list, and its entry stays even after the window
    // is deleted, so an empty list proves that it was gone before the question.
    dialogs.on_call = [&](const test::DialogCall& call) {
        if (call.kind == QStringLiteral("ok_cancel")) {
            for (auto* dw : window->findChildren<UpdateDownloadWindow*>()) seen << dw;
        }
    };
    EXPECT_EQ(run_check(), "");

    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("yes_no"));
    EXPECT_EQ(dialogs.calls[1].kind, QStringLiteral("ok_cancel"));
    EXPECT_TRUE(seen.isEmpty()) << "the download window closes before the last question";
    // Compares the whole list: the installer is started exactly once, from the path where it was
    // stored.
    EXPECT_EQ(shell.opened, QStringList{installer});
    QFile f(installer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), installer_bytes);
    EXPECT_FALSE(window->isVisible()) << "the program ends";
}

TEST_F(UpdateServer, DownloadWindowShowsProgressPerPiece) {
    serve_installer(true);
    MainWindow& w = make_window();
    // Starts the download directly, without a manifest. The call returns while the worker is still
    // busy, so the window can be examined and connected to before settle() lets the event loop
    // run.
    w.download_and_install(installer_url(), sign(installer_bytes));
    const auto windows = w.findChildren<UpdateDownloadWindow*>();
    ASSERT_EQ(windows.size(), 1);
    UpdateDownloadWindow* dw = windows[0];
    EXPECT_EQ(dw->windowTitle(), QStringLiteral("Updating..."));
    EXPECT_EQ(dw->size(), QSize(350, 150));
    EXPECT_TRUE(dw->windowFlags() & Qt::WindowStaysOnTopHint);
    // The window is a child of the screen shown at the time, so it goes when that screen is
    // deleted; the logout test below depends on this.
    EXPECT_EQ(dw->parentWidget(), w.screen());
    QList<double> steps;
    // The bar signals only when its value really changes, so a piece too small to move it adds no
    // step. With dw as the context object the connection ends together with the window.
    QObject::connect(dw->findChild<QProgressBar*>(), &QProgressBar::valueChanged, dw,
                     [&steps, dw] { steps << dw->progress(); });
    // The window is destroyed during settle(), after which the plain pointer must not be used;
    // this one turns null and can be tested.
    QPointer<UpdateDownloadWindow> alive(dw);
    settle();

    EXPECT_FALSE(alive) << "closed at the end";
    ASSERT_GE(steps.size(), 2) << "100 kB come in several pieces";
    // Equal neighbours are allowed, a step backwards is not. The last step must be exactly 1.0, so
    // the bar is full before the window closes.
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_DOUBLE_EQ(steps.back(), 1.0);
    EXPECT_EQ(dialogs.of_kind(QStringLiteral("ok_cancel")).size(), 1u);
}

TEST_F(UpdateServer, WithoutContentLengthTheBarStaysWhereItWas) {
    // A chunked body has no announced length, so there is no total to divide by and no share to
    // show.
    serve_installer(false);
    MainWindow& w = make_window();
    w.download_and_install(installer_url(), sign(installer_bytes));
    UpdateDownloadWindow* dw = w.findChild<UpdateDownloadWindow*>();
    ASSERT_TRUE(dw);
    int changes = 0;
    QObject::connect(dw->findChild<QProgressBar*>(), &QProgressBar::valueChanged, dw,
                     [&] { ++changes; });
    settle();
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(w.findChild<UpdateDownloadWindow*>());
    EXPECT_EQ(dialogs.of_kind(QStringLiteral("ok_cancel")).size(), 1u)
        << "the download still completes";
    QFile f(installer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), installer_bytes);
}

TEST_F(UpdateServer, InstallerUrlAnswering404ClosesTheWindowAndShowsTheFailure) {
    // An earlier installer stays as it was: nothing is written for a failing answer.
    ASSERT_TRUE(QDir().mkpath(context.update_dir));
    {
        QFile old(installer);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier installer");
    }
    server->set_answer("GET", INSTALLER_PATH, Answer::text(404, "Not Found"));
    MainWindow& w = make_window();
    testing::internal::CaptureStdout();
    w.download_and_install(installer_url(), sign(installer_bytes));
    // The window opens before the answer is known, so it is there for a download that is going to
    // fail and has to be closed on that path too.
    EXPECT_TRUE(w.findChild<UpdateDownloadWindow*>());
    settle();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "Download Error: HTTP status 404\n");
    EXPECT_FALSE(w.findChild<UpdateDownloadWindow*>());
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs.calls[0].title, QStringLiteral("Error"));
    EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("ดาวน์โหลดล้มเหลว: HTTP status 404"));
    EXPECT_TRUE(shell.opened.isEmpty());
    QFile f(installer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The target may be replaced only once the answer's status is good; otherwise a failing server
    // would cost the user the earlier file.
    EXPECT_EQ(f.readAll(), QByteArray("earlier installer"));
}

// An answer that ends in a network error is a failed download whatever its status line said: it
// never reaches the "Download Complete" question.
TEST_F(UpdateServer, BrokenAnswersAreFailedDownloads) {
    const std::string self_url = installer_url().toStdString();
    // Same host, port and path as the real address, with only the scheme changed, so the refusal
    // has to come from the step down to plain http.
    const std::string plain_url =
        "http://127.0.0.1:" + std::to_string(server->port()) + INSTALLER_PATH;
    auto redirect = [](const std::string& to) {
        Answer a = Answer::text(302, "moved");
        a.headers = {{"Location", to}};
        return a;
    };
    Answer cut;
    cut.status = 200;
    cut.body = installer_bytes.toStdString();
    cut.content_type = "application/octet-stream";
    // The status line says 200, but the connection ends after 5000 of the 100005 bytes. Judged by
    // its status alone, this download would look complete.
    cut.cut_after = 5000;
    struct Case {
        const char* what;
        Answer answer;
    };
    const std::vector<Case> cases = {
        {"a redirect to plain http, which is refused", redirect(plain_url)},
        {"a redirect to a scheme that is not spoken", redirect("ftp://127.0.0.1/installer.exe")},
        {"a redirect to itself, for ever", redirect(self_url)},
        {"a body cut off half-way", cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.calls.clear();
        server->set_answer("GET", INSTALLER_PATH, c.answer);
        MainWindow& w = make_window();
        testing::internal::CaptureStdout();
        w.download_and_install(installer_url(), sign(installer_bytes));
        settle();
        const std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(out.rfind("Download Error: ", 0), 0u) << out;
        EXPECT_FALSE(w.findChild<UpdateDownloadWindow*>());
        // A single call, and that one an error: the completion question was not asked before the
        // failure or after it.
        ASSERT_EQ(dialogs.calls.size(), 1u) << dialogs.calls[0].title.toStdString();
        EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("error"));
        EXPECT_TRUE(dialogs.calls[0].text.startsWith(QStringLiteral("ดาวน์โหลดล้มเหลว: ")))
            << dialogs.calls[0].text.toStdString();
        EXPECT_TRUE(shell.opened.isEmpty());
    }
}

// No answer is scripted for the last question, and the outcome is that of a refusal: nothing is
// started, the downloaded file stays and the main window remains open.
TEST_F(UpdateServer, CancelAtCompletionKeepsTheFileAndTheProgram) {
    serve_installer();
    MainWindow& w = make_window();
    w.download_and_install(installer_url(), sign(installer_bytes));
    settle();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].title, QStringLiteral("Download Complete"));
    EXPECT_TRUE(shell.opened.isEmpty());
    EXPECT_TRUE(QFileInfo(installer).isFile());
    EXPECT_TRUE(w.isVisible());
}

TEST_F(UpdateServer, InstallerThatFailsTheCheckIsNeverStarted) {
    // The table takes the good key from the settings before the loop overwrites it, so the first
    // case has a proper key and fails by its signature alone. In the second the signature is good
    // and there is no key to check it with.
    struct Case {
        const char* what;
        QString key;
        QString signature;
    } cases[] = {
        {"bad signature", context.settings.update_public_key, sign("another file")},
        {"missing key", QString(), sign(installer_bytes)},
    };
    serve_installer();
    for (const auto& c : cases) {
        dialogs.calls.clear();
        // The user agrees to start the installer, so it is the check and not a refusal by the user
        // that keeps it from running.
        dialogs.ok_cancel_answers = {true};
        context.settings.update_public_key = c.key;
        MainWindow& w = make_window();
        w.download_and_install(installer_url(), c.signature);
        settle();
        EXPECT_TRUE(shell.opened.isEmpty()) << c.what;
        EXPECT_FALSE(QFile::exists(installer)) << c.what << ": a refused installer is not kept";
        // Two dialogs are expected: the completion question, answered with the scripted yes, and
        // then the error. The download itself succeeds in both cases; the refusal comes after it.
        ASSERT_EQ(dialogs.calls.size(), 2u) << c.what;
        EXPECT_EQ(dialogs.calls[1].kind, QStringLiteral("error")) << c.what;
        EXPECT_TRUE(w.isVisible()) << c.what;
    }
}

TEST_F(UpdateServer, LogoutDuringTheDownloadDropsTheWindowButTheCompletionComes) {
    // The delay of 300 ms keeps the download running while the test logs out.
    serve_installer(true, 300);
    MainWindow& w = make_window();
    w.download_and_install(installer_url(), sign(installer_bytes));
    QPointer<UpdateDownloadWindow> dw = w.findChild<UpdateDownloadWindow*>();
    ASSERT_TRUE(dw);
    w.show_login_screen();
    EXPECT_FALSE(dw) << "logout destroys the download window";
    settle();
    // The end of the download is handled by the main window, which outlives the logout, so the
    // question still comes although the progress window is gone.
    EXPECT_EQ(dialogs.of_kind(QStringLiteral("ok_cancel")).size(), 1u);
}

// The download itself, without windows.

TEST_F(UpdateServer, PlantedLinkAtTheTargetIsNotFollowed) {
    serve_installer();
    // The folder must exist before the link can be planted in it, and this call creates it.
    const QString dir = update_download_dir(context.update_dir);
    const QString victim = tmp.filePath(QStringLiteral("victim.txt"));
    {
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.write("precious");
    }
    const QString target = QDir(dir).filePath(QStringLiteral("MERIDAN_Update.exe"));
    ASSERT_TRUE(QFile::link(victim, target));

    download_installer(ServerClient(context.settings), installer_url(), target, {});

    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    // A download that opened the target for writing as it found it would have gone through the
    // link and overwritten this file. The link itself has to be replaced by a regular file, as
    // checked next.
    EXPECT_EQ(v.readAll(), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), installer_bytes);
}

// --- the installer's size bounded, and nothing of a failed download left behind -------------

struct DownloadFault {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    enum Body { Endless, TwoMegabytes, Installer, InstallerChunked, InstallerCut } body;
    qint64 stated_size;  ///< relative to the installer when `relative`, else as is
    bool relative;
    // Holds whatever size the manifest states, so a large stated size cannot raise it.
    qint64 hard_limit;
    bool disk_full;       ///< the file may not grow beyond 64 KB, as on a full disk
    bool reaches_server;  ///< false: refused before any request
    const char* says;     ///< a part of the failure's text
};

// GoogleTest finds this by the argument's namespace and uses it to print the parameter; without it
// a failing row would be shown as raw bytes.
void PrintTo(const DownloadFault& c, std::ostream* os) {
    *os << c.name;
}

constexpr qint64 MB = 1024 * 1024;

// For rows marked relative the size is counted from the installer's 100005 bytes: -1 states
// 100004, one byte too few for the body, and 10 states 100015, which the body never reaches.
// Without that mark -1 is the manifest reader's sign for an unusable size, and 0 means that no
// size was stated. The two rows refused before any request can be judged from the stated size
// alone.
const DownloadFault DOWNLOAD_FAULTS[] = {
    {"EndlessBodyStopsAtTheHardBound", DownloadFault::Endless, 0, false, MB, false, true,
     "ตัวติดตั้งใหญ่เกินขีดจำกัด 1 MB"},
    {"AnnouncedLengthBeyondTheHardBound", DownloadFault::TwoMegabytes, 0, false, MB, false, true,
     "ตัวติดตั้งใหญ่เกินขีดจำกัด 1 MB"},
    {"BodyBeyondTheStatedSize", DownloadFault::Installer, -1, true, INSTALLER_SIZE_LIMIT, false,
     true, "ใหญ่กว่าขนาดที่ข้อมูลอัปเดตระบุไว้"},
    {"ChunkedBodyBeyondTheStatedSize", DownloadFault::InstallerChunked, -1, true,
     INSTALLER_SIZE_LIMIT, false, true, "ใหญ่กว่าขนาดที่ข้อมูลอัปเดตระบุไว้"},
    {"EndlessBodyStopsAtTheStatedSize", DownloadFault::Endless, 50000, false, INSTALLER_SIZE_LIMIT,
     false, true, "ใหญ่กว่าขนาดที่ข้อมูลอัปเดตระบุไว้ (50000 ไบต์)"},
    {"BodyShorterThanStated", DownloadFault::InstallerChunked, 10, true, INSTALLER_SIZE_LIMIT,
     false, true, "ไม่ตรงกับขนาดที่ข้อมูลอัปเดตระบุไว้"},
    {"StatedSizeBeyondTheHardBound", DownloadFault::Installer, 2 * MB, false, MB, false, false,
     "เกินขีดจำกัด 1 MB จึงไม่ดาวน์โหลด"},
    {"StatedSizeThatIsNoNumber", DownloadFault::Installer, -1, false, INSTALLER_SIZE_LIMIT, false,
     false, "ขนาดตัวติดตั้ง (size) ในข้อมูลอัปเดตไม่ถูกต้อง"},
    {"ConnectionCutHalfWay", DownloadFault::InstallerCut, 0, false, INSTALLER_SIZE_LIMIT, false,
     true, ""},
    {"DiskFullWrite", DownloadFault::Installer, 0, false, INSTALLER_SIZE_LIMIT, true, true,
     "cannot write"},
};

// Joins the server fixture with one row of the table, so a row runs with its own server, keys and
// temporary folder, and a file left by one cannot affect another.
class DownloadBound : public UpdateServer, public ::testing::WithParamInterface<DownloadFault> {
  protected:
    Answer answer_for(DownloadFault::Body body) const {
        Answer a;
        a.status = 200;
        a.content_type = "application/octet-stream";
        a.body = installer_bytes.toStdString();
        switch (body) {
            case DownloadFault::Endless:
                // This body has no end of its own. The transfer stops only because the client
                // gives up at its bound, so a bound that was not kept would show up as a hang or a
                // full disk.
                return Answer::generated(200, Answer::ENDLESS, true);
            case DownloadFault::TwoMegabytes:
                return Answer::generated(200, 2 * MB, false);
            case DownloadFault::Installer:
                break;
            case DownloadFault::InstallerChunked:
                a.chunked = true;
                break;
            case DownloadFault::InstallerCut:
                a.cut_after = 5000;
                break;
        }
        return a;
    }
};

#ifndef _WIN32
/// Lets no file of this process grow beyond `bytes` while it lives: a write beyond fails as it
/// would on a full disk (EFBIG instead of ENOSPC, through the same path). POSIX only.
class FileSizeCap {
  public:
    // SIGXFSZ is ignored before the limit is lowered, because its default action ends the process;
    // once ignored, the write returns an error instead. Only the soft limit is changed: the hard
    // one stays, so the destructor can raise the limit again without special rights.
    explicit FileSizeCap(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit capped = old_;
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    // Undone in reverse order: the limit is lifted first, so that there is no moment with the cap
    // in force and the default signal action back.
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};
#endif

TEST_P(DownloadBound, StopsAndLeavesNoFileThenTheNextDownloadWorks) {
    const DownloadFault& c = GetParam();
    const QString dir = update_download_dir(context.update_dir);
    const QString target = QDir(dir).filePath(QStringLiteral("MERIDAN_Update.exe"));
    server->set_answer("GET", INSTALLER_PATH, answer_for(c.body));
    InstallerBounds bounds;
    // For example, a relative -1 gives 100005 - 1 = 100004, while 50000 without the mark is taken
    // as it stands.
    bounds.stated_size = c.relative ? installer_bytes.size() + c.stated_size : c.stated_size;
    bounds.hard_limit = c.hard_limit;

    QString failure;
    {
#ifdef _WIN32
        if (c.disk_full) GTEST_SKIP() << "no per-process file size limit on Windows";
#else
        // The cap applies to the whole process, so it must end with this block: the second
        // download below writes 100005 bytes, more than the 65536 allowed here. The optional
        // leaves the other rows without any limit.
        std::optional<FileSizeCap> cap;
        if (c.disk_full) cap.emplace(64 * 1024);
#endif
        try {
            download_installer(ServerClient(context.settings), installer_url(), target, {}, bounds);
        } catch (const UserError& e) {
            // Only UserError is taken as a proper failure; another exception would fail the test.
            failure = e.text();
        }
    }
    ASSERT_FALSE(failure.isEmpty()) << "the download did not fail";
    EXPECT_TRUE(failure.contains(QString::fromUtf8(c.says))) << failure.toStdString();
    // Looked at before the second download writes the same path, and likewise the request count
    // before that download adds to it.
    EXPECT_FALSE(QFile::exists(target)) << "a failed download left its file";
    EXPECT_EQ(server->request_count("GET", INSTALLER_PATH), c.reaches_server ? 1u : 0u);

    // The next download, of an installer within its bounds, lands whole.
    serve_installer(false);
    // The stated size matches the body exactly, the edge that must still pass. The installer is
    // now sent chunked, so its length is known only when it ends.
    InstallerBounds fitting;
    fitting.stated_size = installer_bytes.size();
    download_installer(ServerClient(context.settings), installer_url(), target, {}, fitting);
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    // Comparing the whole content shows that nothing of the failed attempt got into the new file
    // and that the bounds of the first call did not carry over.
    EXPECT_EQ(t.readAll(), installer_bytes);
}

// Names the tests after their rows instead of by index, so a failing fault can be recognised and
// run alone.
INSTANTIATE_TEST_SUITE_P(Faults, DownloadBound, ::testing::ValuesIn(DOWNLOAD_FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateServer, ManifestSizeBoundsTheDownloadAndTheWindowReportsIt) {
    serve_installer();
    const QString manifest =
        QStringLiteral(R"({"version": 9, "url": "%1", "signature": "%2", "size": 1000})")
            .arg(installer_url(), sign(installer_bytes));
    server->set_answer("GET", MANIFEST_PATH, Answer::json(200, manifest.toStdString()));
    dialogs.yes_no_answers = {true};
    const std::string out = run_check();
    EXPECT_NE(out.find("Download Error: "), std::string::npos) << out;
    // The update question and then the error; the question about a completed download does not
    // appear between them.
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[1].kind, QStringLiteral("error"));
    EXPECT_TRUE(dialogs.calls[1].text.startsWith(
        QStringLiteral("ดาวน์โหลดล้มเหลว: ตัวติดตั้งใหญ่กว่าขนาดที่ข้อมูลอัปเดตระบุไว้ (1000 ไบต์)")))
        << dialogs.calls[1].text.toStdString();
    EXPECT_FALSE(QFile::exists(installer));
    EXPECT_TRUE(shell.opened.isEmpty());
}

TEST_F(UpdateServer, InstallerUrlMustBeHttps) {
    const QString target = tmp.filePath(QStringLiteral("x.exe"));
    // The four texts stand for plain http, a local file, a path without scheme and host, and no
    // address. None may be fetched, and the target must not even be created as an empty file.
    for (const char* url :
         {"http://127.0.0.1/x.exe", "file:///etc/passwd", "/relative/x.exe", ""}) {
        EXPECT_THROW(
            download_installer(ServerClient(context.settings), QString::fromUtf8(url), target, {}),
            UserError)
            << url;
    }
    EXPECT_FALSE(QFile::exists(target));
}

}  // namespace
}  // namespace meridan
