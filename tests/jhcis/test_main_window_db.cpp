// The main window's connection check: status value, file button, provider list, boxes and the
// shared connection, against the real MariaDB of the test run.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTest>

#include "jhcis/main_window_fixture.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Runs the main window's database check against real and unreachable servers and compares what the
// user sees with what the window shares. A test writes a config file pointing at a prepared
// database, starts the check through the fixture or directly on the link, and then reads the
// status text, file button, provider list, recorded dialogs and `db_engine`. The databases must be
// filled before the check starts, because the provider list comes from their `user` table. Two
// helpers supply the awkward cases: a port nobody listens on, and a database that answers late.
const auto* const secret_env = ::testing::AddGlobalTestEnvironment(new SecretDirEnvironment);

// The expected list is ordered by username, not by insertion: `insert_users` adds nurse2 before
// doc1. A NULL fullname shows as "-", as for vol5.
const QStringList PROVIDER_TEXTS = {QStringLiteral("doc1 : Dr. One"),
                                    QStringLiteral("nurse2 : สมศรี มีสุข"),
                                    QStringLiteral("vol5 : -")};

// Three of the five rows may appear in the list. 'gone' is marked deleted and 'clerk' has
// officertype 2, so either one showing up means the provider filter is broken.
void insert_users(const JhcisConnectionSettings& db) {
    exec_script(
        db, QStringLiteral("INSERT INTO user (username, fullname, markdelete, officertype) VALUES "
                           "('nurse2', 'สมศรี มีสุข', NULL, 4), ('doc1', 'Dr. One', NULL, 3), "
                           "('vol5', NULL, NULL, 5),"
                           "('gone', 'Deleted', '1', 3), ('clerk', 'Clerk', NULL, 2);"));
}

JhcisConnectionSettings unreachable() {
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The probe closes when the function returns, so a
    // connection to that port finds no listener.
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    JhcisConnectionSettings db{QStringLiteral("127.0.0.1"), probe.serverPort(),
                               QStringLiteral("root"), QStringLiteral("pw"),
                               QStringLiteral("jhcisdb")};
    return db;
}

/// A database whose provider query takes about two seconds: `user` is a view that sleeps per row.
JhcisConnectionSettings slow_database(bool fails) {
    JhcisConnectionSettings db =
        create_database(fails ? QStringLiteral("slow fail") : QStringLiteral("slow"));
    // The real table has to give up its name first, since a view and a table cannot share the name
    // `user` in one database.
    exec_sql(db, QStringLiteral("RENAME TABLE user TO user_real"));
    exec_sql(
        db,
        QStringLiteral(
            "INSERT INTO user_real (username, fullname, officertype) VALUES ('slow1', 'Slow', 3)"));
    // NOT DETERMINISTIC stops the server from treating the call as a constant. The signal is
    // raised after the sleep, so the failing variant is just as late as the working one.
    exec_sql(db, QStringLiteral(
                     "CREATE FUNCTION slow_gate(fail INT) RETURNS INT NOT DETERMINISTIC BEGIN "
                     "DO SLEEP(2); IF fail THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                     "'slow failure'; END IF; RETURN 0; END"));
    // With `fails` false the gate returns 0 and the row passes after one sleep of two seconds.
    // With `fails` true the same query ends in 'slow failure'. More rows in `user_real` would
    // lengthen the delay.
    exec_sql(
        db, QStringLiteral("CREATE VIEW user AS SELECT username, fullname, markdelete, officertype "
                           "FROM user_real WHERE slow_gate(%1) = 0")
                .arg(fails ? 1 : 0));
    return db;
}

class CheckWindow : public MainWindowTest {};

TEST_F(CheckWindow, SilentSuccessFillsTheProviderListWithoutABox) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("silent ok"));
    insert_users(db);
    write_config_for(config_path(), db);
    EXPECT_EQ(status_text(), QStringLiteral("⚫ Waiting..."));
    EXPECT_FALSE(combo()->isEnabled());
    EXPECT_FALSE(load_button()->isEnabled());
    // Leaves the window on another tab, so that an unwanted switch by the silent check would show.
    mw->change_tab(QStringLiteral("Export KTB"));

    check(false);
    EXPECT_EQ(status_text(), QStringLiteral("🟢 ONLINE"));
    EXPECT_TRUE(status_style().contains(QStringLiteral("#2ECC71")));
    EXPECT_TRUE(load_button()->isEnabled());
    EXPECT_TRUE(combo()->isEnabled());
    EXPECT_EQ(combo_items(), PROVIDER_TEXTS);
    EXPECT_EQ(combo()->currentIndex(), 0);
    // The map leads from the displayed text back to the bare username, for example "vol5 : -" to
    // "vol5".
    EXPECT_EQ(mw->link().user_map, (QMap<QString, QString>{{PROVIDER_TEXTS[0], "doc1"},
                                                           {PROVIDER_TEXTS[1], "nurse2"},
                                                           {PROVIDER_TEXTS[2], "vol5"}}));
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(current_tab(), QStringLiteral("Export KTB"));
    // Must stop the test when null, because the next line dereferences the handle.
    ASSERT_NE(mw->link().db_engine.get(), nullptr);
    EXPECT_EQ(mw->link().db_engine.get()->settings().database, db.database);
}

TEST_F(CheckWindow, ExplicitSuccessSaysSoAndSwitchesToMainImport) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("explicit ok"));
    insert_users(db);
    write_config_for(config_path(), db);
    // Starts away from Main Import, otherwise the switch after an explicit success could not be
    // seen.
    mw->change_tab(QStringLiteral("HDC 43 Files"));
    check(true);
    EXPECT_EQ(box_texts(), QStringList{SUCCESS_BOX});
    EXPECT_EQ(current_tab(), QStringLiteral("Main Import"));
}

TEST_F(CheckWindow, NoProviderRowsEnablesAnEmptyList) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("no rows"));
    write_config_for(config_path(), db);
    // Only an editable combo box can hold text that is not one of its items. The check must leave
    // that text alone even though it finds no provider to list.
    combo()->setEditable(true);
    combo()->setEditText(QStringLiteral("typed before"));
    check(false);
    EXPECT_EQ(status_text(), QStringLiteral("🟢 ONLINE"));
    EXPECT_TRUE(load_button()->isEnabled());
    EXPECT_TRUE(combo()->isEnabled());
    EXPECT_EQ(combo()->count(), 0);
    EXPECT_EQ(combo()->currentText(), QStringLiteral("typed before"));
    EXPECT_TRUE(mw->link().user_map.isEmpty());
}

TEST_F(CheckWindow, FailureAfterSuccessKeepsTheOldProviders) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("then fail"));
    insert_users(db);
    write_config_for(config_path(), db);
    check(false);
    ASSERT_EQ(status_text(), QStringLiteral("🟢 ONLINE"));
    // A copy taken while the connection works, to compare with the map after each failure.
    const auto user_map = mw->link().user_map;

    // A failure opens a box whether or not the check was explicit; the flag silences success only.
    for (const bool show : {false, true}) {
        SCOPED_TRACE(show);
        // Drops the box of the previous round, so that the count of one below belongs to this
        // check.
        dialogs.calls.clear();
        write_config_for(config_path(), unreachable());
        check(show);
        EXPECT_EQ(status_text(), QStringLiteral("🔴 OFFLINE"));
        EXPECT_TRUE(status_style().contains(QStringLiteral("color: red")));
        EXPECT_FALSE(load_button()->isEnabled());
        EXPECT_EQ(combo_items(), PROVIDER_TEXTS);
        EXPECT_EQ(mw->link().user_map, user_map);
        EXPECT_EQ(mw->link().db_engine.get(), nullptr);
        const QStringList boxes = box_texts();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith(failure_box(QString()))) << boxes[0].toStdString();
        // The box must be longer than its fixed opening, which shows that a cause follows it.
        EXPECT_GT(boxes[0].size(), failure_box(QString()).size());
    }
}

TEST_F(CheckWindow, ReportsTheFailuresText) {
    // The port holds a letter o instead of a zero, so it is not a number. Even a silent check
    // reports this, and the message quotes the value found.
    write_text_file(
        config_path(),
        "[MYSQL]\nhost = 127.0.0.1\nport = 33o6\nuser = u\npassword = p\ndatabase = d\n");
    check(false);
    EXPECT_EQ(box_texts(),
              QStringList{failure_box(QStringLiteral(
                  "ค่า 'port' ในไฟล์ config.ini ต้องเป็นเลขจำนวนเต็ม 1-65535 (พบ '33o6')"))});
}

TEST_F(CheckWindow, NoConfigIsSilentAndChangesNothing) {
    // A marker handle: the last comparison is by pointer, so replacing it with an equal connection
    // would be noticed too.
    const auto before = std::make_shared<const DbEngine>(JhcisConnectionSettings{});
    mw->link().db_engine.set(before);
    check(true);
    // A config file without a [MYSQL] section counts as no config, just like the missing file
    // before it. Both checks are explicit and still open no box.
    write_text_file(config_path(), "[OTHER]\nx = 1\n");
    check(true);
    EXPECT_EQ(status_text(), QStringLiteral("⚫ Waiting..."));
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(mw->link().db_engine.get(), before);
    EXPECT_FALSE(load_button()->isEnabled());
}

TEST_F(CheckWindow, SilentCheckRunsAfterTheMainInterfaceIsShown) {
    write_config_for(config_path(), unreachable());
    // Copies the context before the old window is destroyed, then shortens the delay so that the
    // check starts 50 ms after the interface is shown.
    AppContext context = mw->context();
    context.db_check_delay_ms = 50;
    mw.reset();
    mw = std::make_unique<MainWindow>(context);
    mw->show_main_interface();
    EXPECT_EQ(status_text(), QStringLiteral("⚫ Waiting..."));
    // The wait keeps the event loop running, which both the delayed start and the dialog need.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogs.boxes().empty(); }, 20000));
    settle();
    EXPECT_EQ(status_text(), QStringLiteral("🔴 OFFLINE"));
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, QStringLiteral("ฐานข้อมูลล้มเหลว"));
}

TEST_F(CheckWindow, ResultForADestroyedMainInterfaceIsDropped) {
    write_config_for(config_path(), unreachable());
    // A handle that is not null, so that the null at the end can only come from the check.
    mw->link().db_engine.set(std::make_shared<const DbEngine>(JhcisConnectionSettings{}));
    // Returns without waiting for the result. The interface can therefore be replaced before the
    // event loop delivers anything.
    mw->link().start_check_db_thread(true);
    // Logout and a new login before the result is handled: the new interface never sees it.
    mw->show_login_screen();
    mw->show_main_interface();
    settle();
    EXPECT_EQ(status_text(), QStringLiteral("⚫ Waiting..."));
    EXPECT_TRUE(dialogs.boxes().empty());
    // The shared connection still follows the check, which ran to its end.
    EXPECT_EQ(mw->link().db_engine.get(), nullptr);
}

TEST_F(CheckWindow, TheCheckThatFinishesLastDecides) {
    const JhcisConnectionSettings fast = create_database(QStringLiteral("fast"));
    insert_users(fast);
    const QString slow_ok = dir.filePath(QStringLiteral("slow-ok.ini"));
    const QString slow_fail = dir.filePath(QStringLiteral("slow-fail.ini"));
    const QString fast_ok = dir.filePath(QStringLiteral("fast-ok.ini"));
    const QString fast_fail = dir.filePath(QStringLiteral("fast-fail.ini"));
    // Kept in a variable because the shared handle is later compared with this database's name.
    const JhcisConnectionSettings slow_ok_db = slow_database(false);
    write_config_for(slow_ok, slow_ok_db);
    write_config_for(slow_fail, slow_database(true));
    write_config_for(fast_ok, fast);
    write_config_for(fast_fail, unreachable());

    // Starts the slow check first and the fast one right after, so they finish in the reverse
    // order. The path is changed between the two starts, so each check has to work with the path
    // that was set when it began.
    auto run_both = [&](const QString& first, const QString& second) {
        dialogs.calls.clear();
        mw->link().config_file = first;
        mw->link().start_check_db_thread(true);
        mw->link().config_file = second;
        mw->link().start_check_db_thread(true);
        settle();
    };

    // A slow success after a fast failure: ONLINE with the slow check's providers and handle.
    run_both(slow_ok, fast_fail);
    EXPECT_EQ(status_text(), QStringLiteral("🟢 ONLINE"));
    EXPECT_TRUE(load_button()->isEnabled());
    EXPECT_EQ(combo_items(), QStringList{QStringLiteral("slow1 : Slow")});
    ASSERT_NE(mw->link().db_engine.get(), nullptr);
    EXPECT_EQ(mw->link().db_engine.get()->settings().database, slow_ok_db.database);
    QStringList boxes = box_texts();
    // The boxes come in the order the checks finish: the fast failure first, then the slow
    // success.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].startsWith(failure_box(QString())));
    EXPECT_EQ(boxes[1], SUCCESS_BOX);

    // A slow failure after a fast success: OFFLINE, nothing shared, the fast check's providers
    // kept.
    run_both(slow_fail, fast_ok);
    EXPECT_EQ(status_text(), QStringLiteral("🔴 OFFLINE"));
    EXPECT_FALSE(load_button()->isEnabled());
    // The fast check filled this list before the slow one failed, and a failure does not clear it.
    EXPECT_EQ(combo_items(), PROVIDER_TEXTS);
    EXPECT_EQ(mw->link().db_engine.get(), nullptr);
    boxes = box_texts();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0], SUCCESS_BOX);
    // The server's own message, raised in `slow_gate`, must reach the box.
    EXPECT_TRUE(boxes[1].startsWith(failure_box(QStringLiteral("slow failure"))))
        << boxes[1].toStdString();
}

}  // namespace
