// The settings dialog: what it shows, what it writes, and the check it starts.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QGridLayout>
#include <QRegularExpression>
#include <QSignalSpy>

#include "jhcis/jhcis_link.h"
#include "jhcis/main_window_fixture.h"
#include "jhcis/password_protection.h"
#include "jhcis/settings_window.h"
#include "support/find_widget.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Runs at namespace scope so the environment is registered during static initialization, before
// the tests start. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const secret_env = ::testing::AddGlobalTestEnvironment(new SecretDirEnvironment);

/// The entries from top to bottom.
const char* const ENTRY_NAMES[] = {"ent_host", "ent_port", "ent_db", "ent_user", "ent_pass"};

// Kind, title and message joined by "|", the form in which box_texts() lists the boxes.
const QString SAVED_BOX = QStringLiteral("information|บันทึก|บันทึกค่าแล้ว กำลังทดสอบการเชื่อมต่อ...");

class Settings : public MainWindowTest {
  protected:
    // Goes through the main window, as a click would, and takes the last dialog found. Qt keeps
    // children in the order they were added, so with several dialogs open this is the newest.
    // EXPECT does not stop the test, hence the null return that callers can assert on.
    SettingsWindow* open() {
        mw->open_settings_window();
        const auto windows = mw->screen()->findChildren<SettingsWindow*>();
        EXPECT_FALSE(windows.isEmpty());
        return windows.isEmpty() ? nullptr : windows.last();
    }
    // Returns the texts in the order of ENTRY_NAMES: host, port, database, user, password.
    // Expected lists must follow that order, which differs from the order of keys in the file.
    static QStringList entries(const SettingsWindow* w) {
        QStringList texts;
        for (const char* name : ENTRY_NAMES) texts << widget<QLineEdit>(w, name)->text();
        return texts;
    }
    static void type(SettingsWindow* w, const JhcisConnectionSettings& db) {
        widget<QLineEdit>(w, "ent_host")->setText(db.host);
        widget<QLineEdit>(w, "ent_port")->setText(QString::number(db.port));
        widget<QLineEdit>(w, "ent_db")->setText(db.database);
        widget<QLineEdit>(w, "ent_user")->setText(db.user);
        widget<QLineEdit>(w, "ent_pass")->setText(db.password);
    }
    /// Clicks save; true when the dialog closed.
    static bool save(SettingsWindow* w) {
        // The guard turns null once the dialog is destroyed; after a true result the caller's
        // pointer is dangling. click() runs the handler at once, but a deletion posted with
        // deleteLater waits for the event loop, so it is delivered here by hand. Without that a
        // closed dialog would still count as open.
        QPointer<SettingsWindow> guard(w);
        widget<QPushButton>(w, "btn_save")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !guard;
    }
};

TEST_F(Settings, LayoutOfTheDialog) {
    SettingsWindow* w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("ตั้งค่าฐานข้อมูล"));
    EXPECT_EQ(w->size(), QSize(400, 350));
    EXPECT_TRUE(w->isWindow());
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(w->isModal());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->parent(), mw->screen());

    auto* grid = qobject_cast<QGridLayout*>(w->layout());
    ASSERT_TRUE(grid);
    // Gives an empty string for a vacant cell or one without a label, so a wrong layout shows up
    // as a failed comparison instead of a null dereference.
    auto text_at = [&](int row, int column) {
        auto* item = grid->itemAtPosition(row, column);
        auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
        return label ? label->text() : QString();
    };
    EXPECT_EQ(text_at(0, 0), QStringLiteral("Database Connection"));
    const QStringList labels = {"Host:", "Port:", "Database:", "User:", "Password:"};
    QList<QLineEdit*> edits;
    for (const char* name : ENTRY_NAMES) edits << widget<QLineEdit>(w, name);
    // Row 0 holds the heading, so entry i sits in row i + 1: Host (i = 0) in row 1, Password (i =
    // 4) in row 5, and the button follows in row 6.
    for (int i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(text_at(i + 1, 0), labels[i]);
        EXPECT_EQ(grid->itemAtPosition(i + 1, 1)->widget(), edits[i]);
        EXPECT_EQ(edits[i]->echoMode(), i == 4 ? QLineEdit::Password : QLineEdit::Normal);
    }
    EXPECT_EQ(grid->itemAtPosition(6, 0)->widget(), widget<QPushButton>(w, "btn_save"));
    EXPECT_EQ(widget<QPushButton>(w, "btn_save")->text(), QStringLiteral("บันทึกและทดสอบ"));
    EXPECT_EQ(widget<QPushButton>(w, "btn_save")->height(), 40);

    // Each click opens another dialog.
    open();
    EXPECT_EQ(mw->screen()->findChildren<SettingsWindow*>().size(), 2);
}

// The first dialog opens with no file at all, the second with a file that lacks the [MYSQL]
// section. In both cases even the defaults stay out of the entries.
TEST_F(Settings, EntriesStayEmptyWithoutConfigOrSection) {
    EXPECT_EQ(entries(open()), QStringList(5, QString()));
    write_text_file(config_path(), "[OTHER]\nhost = x\n");
    EXPECT_EQ(entries(open()), QStringList(5, QString()));
}

// Once the [MYSQL] section exists, each missing key shows its default: port 3333, database
// jhcisdb, user root and an empty password.
TEST_F(Settings, OnlyHostShowsTheDefaultsAndTheCheckFails) {
    write_text_file(config_path(), "[MYSQL]\nhost = 192.168.1.20\n");
    EXPECT_EQ(entries(open()), (QStringList{"192.168.1.20", "3333", "jhcisdb", "root", ""}));
    check(false);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, QStringLiteral("ฐานข้อมูลล้มเหลว"));
    EXPECT_EQ(status_text(), QStringLiteral("🔴 OFFLINE"));
}

TEST_F(Settings, SaveWritesTheFileThenChecksAndCloses) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("dialog save"));
    // This row becomes the single combo item: username and fullname joined as "doc1 : Dr. One".
    exec_sql(
        db,
        QStringLiteral(
            "INSERT INTO user (username, fullname, officertype) VALUES ('doc1', 'Dr. One', 3)"));
    SettingsWindow* w = open();
    type(w, db);
    // Leaves the main tab first; otherwise the return to "Main Import" after a successful check
    // could not be observed.
    mw->change_tab(QStringLiteral("Export KTB"));
    // -1 means that no box has appeared yet. Only the first box is sampled, because the success
    // box comes later and would overwrite the values with those of a finished check.
    int tasks_during_box = -1;
    bool file_during_box = false;
    dialogs.on_call = [&](const DialogCall&) {
        if (tasks_during_box < 0) {
            tasks_during_box = running_task_count();
            file_during_box = QFile::exists(config_path());
        }
    };
    EXPECT_TRUE(save(w));
    // The file is written before the box, and the check starts only after the box.
    ASSERT_EQ(box_texts(), QStringList{SAVED_BOX});
    EXPECT_EQ(tasks_during_box, 0);
    EXPECT_TRUE(file_during_box);
    settle();
    EXPECT_EQ(box_texts(), (QStringList{SAVED_BOX, SUCCESS_BOX}));
    EXPECT_EQ(status_text(), QStringLiteral("🟢 ONLINE"));
    EXPECT_EQ(current_tab(), QStringLiteral("Main Import"));
    EXPECT_EQ(combo_items(), QStringList{QStringLiteral("doc1 : Dr. One")});

    const QString text = QString::fromUtf8(read_text_file(config_path()));
    // Anchored at both ends, so an extra key, a missing key or another order fails the match. The
    // host is escaped because its dots would otherwise match any character. The protected password
    // is captured and compared after unprotecting it, not as text.
    const QRegularExpression form(QStringLiteral("^\\[MYSQL\\]\nhost = %1\nport = %2\nuser = %3\n"
                                                 "password_protected = (\\S+)\ndatabase = %4\n\n$")
                                      .arg(QRegularExpression::escape(db.host))
                                      .arg(db.port)
                                      .arg(db.user, db.database));
    const auto m = form.match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    EXPECT_EQ(unprotect_password(m.captured(1)), db.password);

    // Opened again, the dialog shows what was saved.
    EXPECT_EQ(entries(open()),
              (QStringList{db.host, QString::number(db.port), db.database, db.user, db.password}));
}

// Spaces and a non-numeric port reach the file unchanged: after "host =" come the separating space
// and the two typed ones, and the trailing space is kept too. The bad port only surfaces when the
// check fails.
TEST_F(Settings, NothingTypedIsValidatedBeforeItIsWritten) {
    SettingsWindow* w = open();
    widget<QLineEdit>(w, "ent_host")->setText(QStringLiteral("  spaced host "));
    widget<QLineEdit>(w, "ent_port")->setText(QStringLiteral("not a port"));
    EXPECT_TRUE(save(w));
    settle();
    EXPECT_TRUE(
        read_text_file(config_path()).contains("host =   spaced host \nport = not a port\n"));
    const QStringList boxes = box_texts();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0], SAVED_BOX);
    // Only the beginning is compared, since the reason for the failure follows it.
    EXPECT_TRUE(boxes[1].startsWith(failure_box(QString())));
}

TEST_F(Settings, LegacyPlainPasswordIsReplacedByTheProtectedForm) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("dialog legacy"));
    write_legacy_config_for(config_path(), db);
    check(false);
    EXPECT_EQ(status_text(), QStringLiteral("🟢 ONLINE"));

    SettingsWindow* w = open();
    EXPECT_EQ(widget<QLineEdit>(w, "ent_pass")->text(), db.password);
    EXPECT_TRUE(save(w));
    settle();
    const QByteArray text = read_text_file(config_path());
    // The leading newline ties each match to the start of a line, so a key is found only as a
    // whole name.
    EXPECT_TRUE(text.contains("\npassword_protected = "));
    EXPECT_FALSE(text.contains("\npassword = "));
    // Every byte array contains the empty one, so with an empty password the search would succeed
    // and the expectation would fail.
    if (!db.password.isEmpty()) {
        EXPECT_FALSE(text.contains(db.password.toUtf8()));
    }
    // The earlier check(false) succeeded without adding a box; both entries come from the save.
    EXPECT_EQ(box_texts(), (QStringList{SAVED_BOX, SUCCESS_BOX}));
}

TEST_F(Settings, UnreadableStoredPasswordOpensEmptyAndFailsTheCheck) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("dialog unreadable"));
    write_text_file(config_path(), QStringLiteral("[MYSQL]\nhost = %1\nport = %2\nuser = %3\n"
                                                  "password_protected = %4\ndatabase = %5\n")
                                       .arg(db.host)
                                       .arg(db.port)
                                       .arg(db.user, QStringLiteral("bm90IG91cnM="), db.database)
                                       .toUtf8());
    SettingsWindow* w = open();
    EXPECT_EQ(entries(w),
              (QStringList{db.host, QString::number(db.port), db.database, db.user, ""}));
    // isVisibleTo asks whether the note would show whenever the dialog does, so the result does
    // not depend on the state of the windows above it.
    EXPECT_TRUE(widget<QLabel>(w, "lbl_note")->isVisibleTo(w));
    check(false);
    const QStringList boxes = box_texts();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(failure_box(QString())));
    // The box must name the unreadable password as the reason, which sets this apart from a server
    // that refuses an empty password.
    EXPECT_TRUE(boxes[0].contains(PasswordUnreadable().text()));

    // Typing the password again mends it.
    widget<QLineEdit>(w, "ent_pass")->setText(db.password);
    EXPECT_TRUE(save(w));
    settle();
    EXPECT_EQ(status_text(), QStringLiteral("🟢 ONLINE"));
}

TEST_F(Settings, UnwritableFolderKeepsTheDialogOpenWithoutBoxOrCheck) {
    QString work_dir;
#ifdef _WIN32
    const bool through_a_file = true;  // a read-only folder still takes new files
#else
    const bool through_a_file = ::geteuid() == 0;
#endif
    if (through_a_file) {
        // Root writes into read-only folders; a folder path that runs through a file cannot be
        // written by anyone.
        write_text_file(dir.filePath(QStringLiteral("a-file")), "x");
        work_dir = dir.filePath(QStringLiteral("a-file/work"));
    } else {
#ifndef _WIN32
        work_dir = dir.filePath(QStringLiteral("read-only"));
        ASSERT_TRUE(QDir().mkpath(work_dir));
        // 0555 lets the folder be listed and entered but takes no new files.
        ASSERT_EQ(::chmod(QFile::encodeName(work_dir).constData(), 0555), 0);
#endif
    }
    // The fixture's window already exists with another work folder, so it is destroyed before one
    // is built on the unwritable folder.
    mw.reset();
    build_window(work_dir);
    SettingsWindow* w = open();
    widget<QLineEdit>(w, "ent_host")->setText(QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(save(w));
    settle();
    // w is still valid here because save() returned false, meaning its guard did not turn null.
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(widget<QLabel>(w, "lbl_note")->isVisibleTo(w));
    EXPECT_FALSE(widget<QLabel>(w, "lbl_note")->text().isEmpty());
    EXPECT_TRUE(dialogs.calls.empty());
    // Still the waiting text after settle(), so no check has run.
    EXPECT_EQ(status_text(), QStringLiteral("⚫ Waiting..."));
    EXPECT_FALSE(QFile::exists(config_path()));
#ifndef _WIN32
    // Undoes the 0555 once the expectations are done, since deleting entries from a folder needs
    // write permission on it.
    if (!through_a_file) ::chmod(QFile::encodeName(work_dir).constData(), 0755);
#endif
}

// Uses the dialog on a bare link, without a main window. The first save names an unknown user and
// fails its check, the second restores the right one and passes, and the signals and the engine
// are compared after each.
TEST(SettingsOnALink, EditsTheLinksConfigAndReportsItsCheck) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("dialog link"));
    exec_sql(
        db,
        QStringLiteral(
            "INSERT INTO user (username, fullname, officertype) VALUES ('doc1', 'Dr. One', 3)"));
    QTemporaryDir dir;
    // Declared before the link, so it is destroyed after it; the context hands the link a pointer
    // to this object.
    ScriptedDialogs dialogs;
    AppContext context;
    context.dialogs = &dialogs;
    context.work_dir = dir.path();
    JhcisLink link(context);
    // A name other than config.ini, so that writing to the usual file instead of the link's own
    // would be noticed below.
    link.config_file = QStringLiteral("other.ini");
    write_config_for(link.config_path(), db);
    // The spies must be attached before the first save, because they record only what is emitted
    // afterwards. Each entry of checked holds the outcome first and the list of users second.
    QSignalSpy checked(&link, &JhcisLink::checked);
    QSignalSpy confirmed(&link, &JhcisLink::success_confirmed);

    QPointer<SettingsWindow> w = new SettingsWindow(nullptr, link, dialogs);
    EXPECT_EQ(widget<QLineEdit>(w, "ent_db")->text(), db.database);
    widget<QLineEdit>(w, "ent_user")->setText(QStringLiteral("nobody"));
    widget<QPushButton>(w, "btn_save")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    settle();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("config.ini"))));
    EXPECT_TRUE(read_text_file(link.config_path()).contains("\nuser = nobody\n"));
    ASSERT_EQ(checked.count(), 1);
    EXPECT_FALSE(checked[0][0].toBool());
    EXPECT_EQ(confirmed.count(), 0);
    // A failed check leaves the link without an engine; one is present only after the second save.
    EXPECT_EQ(link.db_engine.get(), nullptr);

    w = new SettingsWindow(nullptr, link, dialogs);
    widget<QLineEdit>(w, "ent_user")->setText(db.user);
    widget<QPushButton>(w, "btn_save")->click();
    settle();
    ASSERT_EQ(checked.count(), 2);
    EXPECT_TRUE(checked[1][0].toBool());
    EXPECT_EQ(checked[1][1].toStringList(), QStringList{QStringLiteral("doc1 : Dr. One")});
    EXPECT_EQ(confirmed.count(), 1);
    ASSERT_NE(link.db_engine.get(), nullptr);
    EXPECT_EQ(link.db_engine.get()->settings().user, db.user);
    // Maps the text shown for a user back to the bare username.
    EXPECT_EQ(link.user_map, (QMap<QString, QString>{{"doc1 : Dr. One", "doc1"}}));

    // Two boxes for each save, in order: the saved notice, then the outcome of its check.
    QStringList titles;
    for (const auto& c : dialogs.boxes()) titles << c.title;
    EXPECT_EQ(titles, (QStringList{"บันทึก", "ฐานข้อมูลล้มเหลว", "บันทึก", "สำเร็จ"}));
    drop_database(db);
}

// The dialog is a child of the screen. No posted deletions are delivered here, so it must already
// be gone when show_login_screen() returns.
TEST_F(Settings, LogoutClosesTheDialog) {
    QPointer<SettingsWindow> w = open();
    ASSERT_TRUE(w);
    mw->show_login_screen();
    EXPECT_TRUE(w.isNull());
}

}  // namespace
