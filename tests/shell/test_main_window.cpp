// The main window: login, status probe, main interface, contact windows and logout, against the
// HTTPS test server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

#include "common/post.h"
#include "server/server_client.h"
#include "shell/main_tabs.h"
#include "shell/main_window.h"
#include "support/scripted_dialogs.h"
#include "support/test_https.h"

using namespace meridan;
using meridan::test::Answer;
using meridan::test::ScriptedDialogs;
using meridan::test::TestHttpsServer;

namespace {

/// Processes events until `done` holds or `ms` pass.
template <class Pred>
bool wait_until(Pred done, int ms = 5000) {
    // Returns as soon as the predicate holds, and false if it still does not at the deadline.
    // Events are processed on the calling thread in between, so queued UI updates get delivered
    // while a test waits here.
    return QTest::qWaitFor(done, ms);
}

// Tests keep their windows as locals, so a window is destroyed before the dialogs, server and
// directory its context refers to. Keep that order when adding tests, because the context holds a
// plain pointer to dialogs.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no window is built on
        // an unusable directory.
        ASSERT_TRUE(dir.isValid());
        // The status probe and the login request both GET this URL; a test that needs different
        // answers for them must swap the answer between the two.
        server.set_answer("GET", SERVER_API_URL, Answer::json(200, R"({"status":"ok"})"));
    }

    std::unique_ptr<MainWindow> make_window(int login_timeout_ms = 5000) {
        AppContext ctx;
        ctx.settings = server.deployment().settings();
        ctx.dialogs = &dialogs;
        ctx.work_dir = dir.path();
        ctx.timeouts.login_probe_ms = login_timeout_ms;
        ctx.timeouts.status_probe_ms = 1000;
        // 24 * 3600 * 1000 is 86,400,000 ms, one day, which still fits an int and is far longer
        // than a test runs.
        ctx.update_check_delay_ms = 24 * 3600 * 1000;  // not under test here
        ctx.db_check_delay_ms = 24 * 3600 * 1000;
        auto w = std::make_unique<MainWindow>(ctx);
        w->show();
        return w;
    }

    /// Waits for the login screen's status probe, so later requests are the login's own.
    void wait_for_status_probe(MainWindow& w) {
        // The initial text "Checking Server Connection..." does not contain "Server Status", so
        // this passes only after a result is shown, Online or Offline. A failed ASSERT leaves just
        // this helper; the calling test goes on.
        ASSERT_TRUE(wait_until(
            [&] { return w.lbl_status && w.lbl_status->text().contains("Server Status"); }));
    }

    static QString unit_text(MainWindow& w) {
        // Yields an empty string when the label is absent, so a caller's comparison fails with a
        // message instead of dereferencing null.
        auto* l = w.screen()->findChild<QLabel*>(QStringLiteral("lbl_unit"));
        return l ? l->text() : QString();
    }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    TestHttpsServer server;
};

TEST_F(MainWindowTest, StartsOnTheLoginScreenWithTitleAndPlaceholder) {
    auto w = make_window();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("MERIDAN HEALTH LINK (v2.2)"));
    EXPECT_EQ(w->size(), QSize(1280, 850));
    ASSERT_TRUE(w->ent_hospcode);
    EXPECT_EQ(w->ent_hospcode->placeholderText(), QStringLiteral("เช่น 01234"));
    // Nothing waits between creating the window and this check, so it sees the text from before
    // the probe reports.
    EXPECT_EQ(w->lbl_status->text(), QStringLiteral("Checking Server Connection..."));
}

TEST_F(MainWindowTest, StatusProbeShowsOnlineForAnyAnswerAndOfflineForNone) {
    struct Case {
        const char* name;
        Answer answer;
        QString expected;
        QString colour;
    };
    // An HTTP error still proves the server is reachable, so 404 and 500 count as Online. The
    // silent case has to run into the 1000 ms probe timeout, well inside the 5000 ms wait.
    const Case cases[] = {
        {"200", Answer::json(200, "{}"), "● Server Status: Online", "#4ade80"},
        {"404", Answer::text(404, "<html>missing</html>"), "● Server Status: Online", "#4ade80"},
        {"500", Answer::text(500, "oops"), "● Server Status: Online", "#4ade80"},
        {"silent", Answer::silent(), "● Server Status: Offline", "#f87171"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the window exists, because the window starts its probe without being asked.
        server.set_answer("GET", SERVER_API_URL, c.answer);
        auto w = make_window();
        // Waits for the text to change rather than for the expected text, so a wrong result is
        // reported at once with both strings.
        ASSERT_TRUE(
            wait_until([&] { return w->lbl_status->text() != "Checking Server Connection..."; }));
        EXPECT_EQ(w->lbl_status->text(), c.expected);
        EXPECT_TRUE(w->lbl_status->styleSheet().contains(c.colour));
    }
}

TEST_F(MainWindowTest, StatusProbeOfflineWhenNothingListens) {
    // A copy, so pointing it at a closed port leaves the fixture's server as it was. The context
    // is filled by hand because make_window takes its settings from that server.
    auto d = server.deployment();
    d.server_url = QStringLiteral("https://127.0.0.1:%1").arg(meridan::test::closed_port());
    AppContext ctx;
    ctx.settings = d.settings();
    ctx.dialogs = &dialogs;
    ctx.work_dir = dir.path();
    ctx.update_check_delay_ms = ctx.db_check_delay_ms = 24 * 3600 * 1000;
    // This window is not shown; the probe has to run all the same.
    MainWindow w(ctx);
    ASSERT_TRUE(wait_until([&] { return w.lbl_status->text().contains("Offline"); }));
}

TEST_F(MainWindowTest, LoginCases) {
    struct Case {
        const char* name;
        QString typed;
        Answer answer;
        bool logs_in;
        bool sends_probe;
        QString status_after;  // status line when the login screen stays
        QString box_title;     // empty: no box
    };
    // Codes are compared as text: "01234" gets in while "1234" is denied. Blank and unknown codes
    // are turned down before any request goes out. For a known code any HTTP answer is enough,
    // even 404 or 500, and only silence stops the login.
    const Case cases[] = {
        {"spaces only", "   ", Answer::json(200, "{}"), false, false, "", ""},
        {"spaces around", "  10669  ", Answer::json(200, "{}"), true, true, "", ""},
        {"leading zero dropped", "1234", Answer::json(200, "{}"), false, false, "Access Denied",
         "Access Denied"},
        {"unknown code", "99999", Answer::json(200, "{}"), false, false, "Access Denied",
         "Access Denied"},
        {"server 404", "01234", Answer::text(404, "<html>no</html>"), true, true, "", ""},
        {"server 500", "12345", Answer::text(500, "error"), true, true, "", ""},
        // The attempt is over: the pill says why instead of "● Authenticating..." for ever.
        {"server silent", "01234", Answer::silent(), false, true, "● Server Status: Offline",
         "Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's dialogs are shared by the loop's cases, so boxes from an earlier case
        // would otherwise be counted again.
        dialogs.calls.clear();
        // Each case starts with a good status probe; its own answer is put in place only after
        // that probe has finished, so it meets the login request alone.
        server.set_answer("GET", SERVER_API_URL, Answer::json(200, "{}"));
        auto w = make_window(/*login_timeout_ms=*/800);
        wait_for_status_probe(*w);
        const QString status_before = w->lbl_status->text();
        server.set_answer("GET", SERVER_API_URL, c.answer);
        // Taken after the status probe is over, so the difference counts just the requests of the
        // login, one or none.
        const auto before = server.requests().size();

        w->ent_hospcode->setText(c.typed);
        // The results are checked straight after this call with no wait, so it must finish its
        // probe before returning; in the silent case that means waiting out the 800 ms limit.
        w->validate_login();

        EXPECT_EQ(server.requests().size() - before, c.sends_probe ? 1u : 0u);
        if (c.logs_in) {
            EXPECT_EQ(w->current_hospcode, c.typed.trimmed());
            // The entry pointer is null while the main interface is up and set on the login
            // screen, so tests use it to tell which one is showing.
            EXPECT_FALSE(w->ent_hospcode);
            EXPECT_EQ(unit_text(*w), QStringLiteral("Unit: %1").arg(c.typed.trimmed()));
            EXPECT_TRUE(dialogs.calls.empty());
        } else {
            ASSERT_TRUE(w->ent_hospcode);
            // A refused entry stays exactly as typed, surrounding spaces included; trimming shows
            // only in the stored code, where "  10669  " becomes "10669".
            EXPECT_EQ(w->ent_hospcode->text(), c.typed);
            EXPECT_TRUE(w->current_hospcode.isEmpty());
            // An empty status_after means the line must not change, so the spaces-only case still
            // expects "● Server Status: Online".
            EXPECT_EQ(w->lbl_status->text(),
                      c.status_after.isEmpty() ? status_before : c.status_after);
        }
        const auto boxes = dialogs.boxes();
        if (c.box_title.isEmpty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
            EXPECT_EQ(boxes[0].title, c.box_title);
            // The title picks the text: "Error" says the server cannot be reached, "Access Denied"
            // says the unit code is wrong.
            EXPECT_EQ(boxes[0].text, c.box_title == "Error"
                                         ? QStringLiteral("ไม่สามารถเชื่อมต่อ Server ได้")
                                         : QStringLiteral("รหัสหน่วยบริการไม่ถูกต้อง"));
        }
    }
}

// The login waits for its probe without turning the event loop. An Enter and a click queued
// together, and the update question posted meanwhile, wait for the login's end: one probe, one
// main interface, and the question only on the screen the login leaves.
TEST_F(MainWindowTest, OneLoginAtATime) {
    auto w = make_window();
    wait_for_status_probe(*w);
    Answer slow = Answer::json(200, "{}");
    slow.delay_ms = 300;
    server.set_answer("GET", SERVER_API_URL, slow);
    const auto before = server.requests().size();
    bool asked_on_main_interface = false;
    dialogs.on_call = [&](const test::DialogCall& call) {
        if (call.kind == "yes_no") asked_on_main_interface = !w->ent_hospcode && w->tabview;
    };
    w->ent_hospcode->setText("01234");
    QMetaObject::invokeMethod(w.get(), &MainWindow::validate_login, Qt::QueuedConnection);
    QMetaObject::invokeMethod(w.get(), &MainWindow::validate_login, Qt::QueuedConnection);
    const QJsonObject manifest{{"version", "9.9"}, {"changelog", "x"}};
    QMetaObject::invokeMethod(
        w.get(), [&] { w->prompt_update(manifest); }, Qt::QueuedConnection);
    ASSERT_TRUE(wait_until([&] { return !dialogs.of_kind("yes_no").empty(); }));

    EXPECT_EQ(server.requests().size() - before, 1u);
    EXPECT_EQ(w->current_hospcode, "01234");
    EXPECT_EQ(dialogs.of_kind("yes_no").size(), 1u);
    EXPECT_TRUE(asked_on_main_interface);
    EXPECT_EQ(dialogs.boxes().size(), 1u);
    dialogs.on_call = nullptr;
}

// A second click on the login button, and an Enter, made while the probe is on its way (the
// server itself queues them, before it answers): they run only once the first attempt is over.
// After a login they find the main interface and do nothing; after a failed attempt they are the
// user's retries, one probe after the other, each with its own box.
TEST_F(MainWindowTest, SecondLoginClickWhileTheProbeRunsDoesNothingHarmful) {
    struct Case {
        const char* name;
        int answer_delay_ms;  // above the login's time-out: the attempt fails
        std::size_t probes;
        std::size_t error_boxes;
        bool logs_in;
    };
    const Case cases[] = {
        {"server answers", 0, 1, 0, true},
        {"server too slow", 2000, 3, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.calls.clear();
        server.set_answer("GET", SERVER_API_URL, Answer::json(200, "{}"));
        auto w = make_window(/*login_timeout_ms=*/800);
        wait_for_status_probe(*w);
        server.server().clear_answers();
        const auto before = server.requests().size();

        std::atomic<int> probes{0};
        // Whether the login screen was still up when the queued clicks ran: only the end of the
        // attempt may have replaced it.
        std::atomic<bool> ran_mid_login{false};
        std::atomic<bool> clicks_ran{false};
        MainWindow* window = w.get();
        server.server().set_fallback([&, window](const peer::ReceivedRequest&) {
            if (probes++ == 0) {
                QMetaObject::invokeMethod(
                    window,
                    [&, window] {
                        ran_mid_login = window->ent_hospcode &&
                                        window->lbl_status->text() == "● Authenticating...";
                        if (auto* again = window->screen()->findChild<QPushButton*>("btn_login"))
                            QTest::mouseClick(again, Qt::LeftButton);
                        if (window->ent_hospcode)
                            QTest::keyClick(window->ent_hospcode, Qt::Key_Return);
                        // Behind the logins that the click and the Enter queued.
                        QMetaObject::invokeMethod(
                            window, [&] { clicks_ran = true; }, Qt::QueuedConnection);
                    },
                    Qt::QueuedConnection);
            }
            Answer a = Answer::json(200, "{}");
            a.delay_ms = c.answer_delay_ms;
            return a;
        });

        w->ent_hospcode->setText("01234");
        w->validate_login();
        ASSERT_TRUE(wait_until([&] { return clicks_ran.load(); }, 20000));

        EXPECT_FALSE(ran_mid_login) << "a queued click ran in the middle of the login";
        EXPECT_EQ(server.requests().size() - before, c.probes);
        const auto boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), c.error_boxes);
        for (const auto& box : boxes) {
            EXPECT_EQ(box.title, QStringLiteral("Error"));
            EXPECT_EQ(box.text, QStringLiteral("ไม่สามารถเชื่อมต่อ Server ได้"));
        }
        if (c.logs_in) {
            EXPECT_EQ(w->current_hospcode, "01234");
            EXPECT_FALSE(w->ent_hospcode);
            ASSERT_TRUE(w->tabview);
            EXPECT_EQ(w->tabview->count(), 3);
            EXPECT_EQ(w->screen()->findChildren<QFrame*>(QStringLiteral("sidebar")).size(), 1);
        } else {
            ASSERT_TRUE(w->ent_hospcode);
            EXPECT_EQ(w->ent_hospcode->text(), "01234");
            EXPECT_TRUE(w->current_hospcode.isEmpty());
            EXPECT_EQ(w->lbl_status->text(), QStringLiteral("● Server Status: Offline"));
        }
        w.reset();
        server.server().set_fallback(
            [](const peer::ReceivedRequest&) { return Answer::json(404, "{}"); });
    }
}

TEST_F(MainWindowTest, MainInterfaceHasSidebarTabsAndHighlightsTheCurrentTab) {
    auto w = make_window();
    w->ent_hospcode->setText("10669");
    w->validate_login();
    ASSERT_TRUE(w->tabview);
    // With the tab bar hidden, the sidebar buttons do the switching. They are keyed by tab title,
    // not by their Thai captions.
    EXPECT_TRUE(w->tabview->tabBar()->isHidden());
    ASSERT_EQ(w->tabview->count(), 3);
    EXPECT_EQ(w->tabview->tabText(0), "Main Import");
    EXPECT_EQ(w->tabview->tabText(1), "Export KTB");
    EXPECT_EQ(w->tabview->tabText(2), "HDC 43 Files");
    ASSERT_EQ(w->nav_buttons.size(), 3);
    EXPECT_EQ(w->nav_buttons["Main Import"]->text(), "📂  นำเข้า Jhcis");
    EXPECT_EQ(w->nav_buttons["Export KTB"]->text(), "📤  ส่งออกข้อมูลเคลม (KTB)");
    EXPECT_EQ(w->nav_buttons["HDC 43 Files"]->text(), "📊  ประมวลผล 43 แฟ้ม");
    EXPECT_EQ(w->lbl_db_status->text(), "⚫ Waiting...");
    EXPECT_EQ(w->tabview->currentIndex(), 0);
    EXPECT_TRUE(w->nav_buttons["Main Import"]->styleSheet().contains("#3498DB"));

    QTest::mouseClick(w->nav_buttons["HDC 43 Files"], Qt::LeftButton);
    EXPECT_EQ(w->tabview->currentIndex(), 2);
    EXPECT_TRUE(w->nav_buttons["HDC 43 Files"]->styleSheet().contains("background-color: #3498DB"));
    // Checks the button that was current before the click, since a switch must also take the
    // highlight off the old one.
    EXPECT_TRUE(
        w->nav_buttons["Main Import"]->styleSheet().contains("background-color: transparent"));
    EXPECT_TRUE(w->nav_buttons["Main Import"]->styleSheet().contains("color: #DCE4E8"));

    // Without logo files the brand row reads "🏥 MERIDAN LINK".
    bool found = false;
    for (auto* l : w->screen()->findChildren<QLabel*>())
        found = found || l->text() == "🏥 MERIDAN LINK";
    EXPECT_TRUE(found);
}

// The window builds whatever the tab list holds, in its order: a page named by the key, a
// navigation button with the title that shows that page, and the panel of the tab's factory
// filling the page.
TEST_F(MainWindowTest, EveryTabOfTheListGetsItsPageButtonAndPanel) {
    auto w = make_window();
    w->ent_hospcode->setText("10669");
    w->validate_login();
    ASSERT_TRUE(w->tabview);
    const std::vector<TabDef> tabs = main_tabs();
    ASSERT_EQ(w->tabview->count(), int(tabs.size()));
    ASSERT_EQ(w->nav_buttons.size(), qsizetype(tabs.size()));
    for (int i = 0; i < int(tabs.size()); ++i) {
        const TabDef& tab = tabs[std::size_t(i)];
        SCOPED_TRACE(tab.key.toStdString());
        // Each page scrolls inside the tab where the screen is too small for it.
        auto* area = qobject_cast<QScrollArea*>(w->tabview->widget(i));
        ASSERT_TRUE(area);
        QWidget* page = area->widget();
        EXPECT_EQ(w->tabview->tabText(i), tab.key);
        EXPECT_EQ(page->objectName(), tab.key);
        QPushButton* button = w->nav_buttons.value(tab.key);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), tab.title);
        EXPECT_EQ(button->objectName(), "nav_" + QString(tab.key).replace(u' ', u'_'));
        ASSERT_EQ(page->layout()->count(), 1);
        QWidget* panel = page->layout()->itemAt(0)->widget();
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->parentWidget(), page);
        // Every panel stands in the shared frame: its control strip comes first.
        EXPECT_EQ(panel
                      ->findChildren<QFrame*>(QRegularExpression("_controls$"),
                                              Qt::FindDirectChildrenOnly)
                      .size(),
                  1);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(w->tabview->currentIndex(), i);
    }
}

TEST_F(MainWindowTest, ContactWindowShowsThePictureOrSaysWhatIsMissing) {
    auto w = make_window();
    w->ent_hospcode->setText("10669");
    w->validate_login();

    auto content_of = [&](QWidget* win) {
        return win->findChild<QLabel*>(QStringLiteral("contact_content"));
    };
    w->show_contact_info();
    auto wins = w->screen()->findChildren<QWidget*>(QStringLiteral("contact_window"));
    ASSERT_EQ(wins.size(), 1);
    EXPECT_EQ(wins[0]->windowTitle(), "ติดต่อผู้พัฒนา");
    // The directory is still empty here. The message names contact.png although contact.jpg is
    // accepted too, as the next step shows.
    EXPECT_EQ(content_of(wins[0])->text(), "ไม่พบไฟล์ contact.png");

    QImage img(50, 80, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(dir.filePath("contact.jpg")));
    w->show_contact_info();
    wins = w->screen()->findChildren<QWidget*>(QStringLiteral("contact_window"));
    ASSERT_EQ(wins.size(), 2);  // each click opens a new window
    const QPixmap pm = content_of(wins[1])->pixmap();
    // The 50x80 picture is stretched to a fixed size; keeping its proportions at 298 high would
    // make it about 186 wide.
    EXPECT_EQ(pm.size(), QSize(428, 298));

    // The good contact.jpg is still there, so this shows that contact.png comes first and that an
    // unreadable one gives the message rather than falling back to the JPG.
    QFile bad(dir.filePath("contact.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    w->show_contact_info();
    wins = w->screen()->findChildren<QWidget*>(QStringLiteral("contact_window"));
    ASSERT_EQ(wins.size(), 3);
    EXPECT_EQ(content_of(wins[2])->text(), "ไม่สามารถโหลดรูปได้");
}

TEST_F(MainWindowTest, LogoutDestroysSecondaryWindowsAndDropsLatePosts) {
    auto w = make_window();
    w->ent_hospcode->setText("10669");
    w->validate_login();
    w->show_contact_info();
    w->show_contact_info();
    // QPointer turns null when its widget is destroyed, so the windows can be checked after logout
    // without touching freed memory.
    QList<QPointer<QWidget>> windows;
    for (auto* c : w->screen()->findChildren<QWidget*>(QStringLiteral("contact_window")))
        windows << c;
    ASSERT_EQ(windows.size(), 2);
    QPointer<QLabel> old_status = w->lbl_db_status;

    // A worker posts for the interface that is about to go; the post is still queued at logout.
    std::atomic<bool> posted{false};
    std::atomic<bool> ran{false};
    // Read on the UI thread before the worker starts, so the worker handles a plain address and
    // not the QPointer, which the UI thread clears.
    QLabel* target = old_status.data();
    std::thread worker([&] {
        post_to_ui(target, [&] {
            ran = true;
            target->setText("late");
        });
        posted = true;
    });
    // Joining processes no UI events, so the post stays queued. It also needs post_to_ui to return
    // without waiting for the UI thread, which is blocked here.
    worker.join();
    ASSERT_TRUE(posted);

    // Logout runs before the queue reaches the post.
    w->show_login_screen();
    // Gives the queued post its chance to run; without this, ran would be false whether or not the
    // post had been dropped.
    QCoreApplication::processEvents();
    ASSERT_TRUE(w->ent_hospcode);

    EXPECT_FALSE(ran);
    EXPECT_FALSE(old_status);
    for (const auto& win : windows) EXPECT_FALSE(win);
    EXPECT_EQ(w->current_hospcode, "10669");  // kept until the next login

    // The logout button does the same from the event loop.
    w->ent_hospcode->setText("10669");
    w->validate_login();
    auto* logout = w->screen()->findChild<QPushButton*>(QStringLiteral("btn_logout"));
    ASSERT_TRUE(logout);
    // The button belongs to the interface that logout tears down, so the pointer must not be used
    // after this line.
    logout->click();
    ASSERT_TRUE(wait_until([&] { return w->ent_hospcode != nullptr; }));

    // Logging in again builds a fresh interface for the new code.
    w->ent_hospcode->setText("12345");
    w->validate_login();
    // The unit line must follow the new code, not the 10669 that logout left in current_hospcode.
    EXPECT_EQ(unit_text(*w), "Unit: 12345");
    EXPECT_EQ(w->lbl_db_status->text(), "⚫ Waiting...");
    EXPECT_NE(w->lbl_db_status->text(), "late");
}

}  // namespace
