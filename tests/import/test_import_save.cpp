// The save as the Main Import tab drives it: the start's refusals, the posted steps, the end
// boxes, and a logout while the worker runs. Real main window, real MariaDB.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "common/tasks.h"
#include "import/claim_table_model.h"
#include "import/import_panel.h"
#include "jhcis/connection_check.h"
#include "jhcis/jhcis_link.h"
#include "jhcis/jhcis_test_support.h"
#include "jhcis/save_journal.h"
#include "jhcis/save_log.h"
#include "jhcis/service_writer.h"
#include "shell/main_window.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"
#include "support/scripted_dialogs.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

const auto* const secret_env = ::testing::AddGlobalTestEnvironment(new SecretDirEnvironment);

const QString HEP_B = QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ บี");
const QString HEP_C = QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ ซี");
const QString FLU = QStringLiteral("ฉีดวัคซีนป้องกันโรคไข้หวัดใหญ่ตามฤดูกาล(7กลุ่มเสี่ยง)");
const QString PROVIDER = QStringLiteral("สมหญิง ใจดี");
const QString FIRST_TEXT = QStringLiteral("💾 นำเข้า service Jhcis");
const QString SAVE_TEXT = QStringLiteral("💾 บันทึก (Save)");

ClaimRow claim(int pid, const QString& act, bool selected = true) {
    ClaimRow r;
    r.cid = QStringLiteral("3%1").arg(pid, 12, 10, QLatin1Char('0'));
    r.name = QStringLiteral("คน %1").arg(pid);
    r.date_obj = QDateTime(QDate(2024, 3, 9), QTime(9, 0));
    r.date = QStringLiteral("2024-03-09");
    r.act = act;
    r.status_code = QStringLiteral("add");
    r.selected = selected;
    return r;
}

class ImportSave : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = create_database(QStringLiteral("import_save"));
        AppContext ctx;
        ctx.dialogs = &dialogs;
        ctx.work_dir = dir.path();
        ctx.clock = fixed_clock(QDateTime(QDate(2024, 3, 20), QTime(0, 5)));
        ctx.update_check_delay_ms = 1000000000;
        ctx.db_check_delay_ms = 1000000000;
        win = std::make_unique<MainWindow>(ctx);
        win->current_hospcode = QStringLiteral("12345");
        login();
        win->link().db_engine.set(std::make_shared<DbEngine>(db));
    }

    void TearDown() override {
        wait_until_idle();
        win.reset();
        drop_database(db);
    }

    /// A new main interface, as after a login; the provider list as a connection check leaves it.
    void login() {
        win->show_main_interface();
        panel = win->import_panel;
        ASSERT_TRUE(panel);
        win->link().user_map = {{PROVIDER, QStringLiteral("nurse1")}};
        widget<QComboBox>(panel, "combo_user")->clear();
        widget<QComboBox>(panel, "combo_user")->addItem(PROVIDER);
        widget<QComboBox>(panel, "combo_user")->setEnabled(true);
    }

    void set_rows(const QList<ClaimRow>& rows) {
        *inside(panel).data_rows = rows;
        inside(panel).person_cache.clear();
        for (const ClaimRow& r : rows) {
            const QString pid = QString::number(r.cid.mid(1).toInt());
            inside(panel).person_cache.insert(r.cid,
                                              {pid, QStringLiteral("12345"), {}, {}, {}, {}});
        }
    }

    /// Runs the event loop until the save's last step has run and no worker is left.
    void wait_until_idle() {
        QElapsedTimer t;
        t.start();
        while ((win && *win->is_saving) || running_task_count() > 0) {
            ASSERT_LT(t.elapsed(), 60000) << "the save did not end";
            QTest::qWait(10);
        }
        QCoreApplication::processEvents();
    }

    QString log_text() const {
        QFile f(QDir(dir.path()).filePath(QStringLiteral("error_log.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int count(const QString& sql) const { return query_value(db, sql).toInt(); }

    QTemporaryDir dir;
    JhcisConnectionSettings db;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> win;
    QPointer<ImportPanel> panel;
};

TEST_F(ImportSave, RefusalsLeaveEverythingAsItWas) {
    struct Case {
        const char* name;
        QString provider;
        QList<ClaimRow> rows;
        QString lot, exp;
        QString title, text;  ///< text empty: any text
    };
    const QList<Case> cases = {
        {"no provider", "", {claim(1, HEP_B)}, "", "", "เตือน", "เลือกผู้ให้บริการก่อน"},
        {"nothing chosen", PROVIDER, {claim(1, HEP_B, false)}, "", "", "เตือน", "ไม่มีรายการที่เลือก"},
        {"Exp blank",
         PROVIDER,
         {claim(1, FLU)},
         "L1",
         "   ",
         "ข้อมูลไม่ครบ",
         "รายการวัคซีนต้องระบุ Lot และ วันหมดอายุ (Exp) ให้ครบถ้วน"},
        {"typed provider", "someone else", {claim(1, HEP_B)}, "", "", "เตือน", ""},
    };
    {
        QFile f(QDir(dir.path()).filePath(QStringLiteral("error_log.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier save\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.calls.clear();
        set_rows(c.rows);
        widget<QComboBox>(panel, "combo_user")->setEditable(true);
        widget<QComboBox>(panel, "combo_user")->setEditText(c.provider);
        widget<QLineEdit>(panel, "ent_lotno")->setText(c.lot);
        widget<QLineEdit>(panel, "ent_expire")->setText(c.exp);
        inside(panel).start_save_thread();
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("warning"));
        EXPECT_EQ(dialogs.calls[0].title, c.title);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(dialogs.calls[0].text, c.text);
        }
        EXPECT_FALSE(*win->is_saving);
        EXPECT_EQ(widget<QPushButton>(panel, "btn_save")->text(), FIRST_TEXT);
        EXPECT_EQ(log_text(), QStringLiteral("earlier save\n"));
    }
}

TEST_F(ImportSave, UnwritableLogStopsTheSaveBeforeItStarts) {
    // A folder where the file should be: it cannot be opened for writing, whoever runs the test.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("error_log.txt")));
    set_rows({claim(1, HEP_B)});
    // What the login started has ended (under Wine it can still run here), so that a worker left
    // afterwards is the save's.
    wait_until_idle();
    inside(panel).start_save_thread();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(dialogs.calls[0].text.contains(QStringLiteral("error_log.txt")));
    EXPECT_FALSE(*win->is_saving);
    EXPECT_EQ(widget<QPushButton>(panel, "btn_save")->text(), FIRST_TEXT);
    EXPECT_EQ(running_task_count(), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 0);
}

TEST_F(ImportSave, SaveWritesMarksAndReports) {
    QList<ClaimRow> rows = {claim(7, HEP_B), claim(8, HEP_B, false), claim(7, HEP_C)};
    set_rows(rows);
    // The search shows row 0 only; row 2 is saved while hidden.
    (*inside(panel).data_rows)[0].name = QStringLiteral("แสดง");
    widget<QLineEdit>(panel, "ent_search")->setText(QStringLiteral("แสดง"));
    inside(panel).render_tree();
    ASSERT_EQ(inside(panel).model->rowCount(), 1);
    inside(panel).start_save_thread();
    EXPECT_TRUE(*win->is_saving);
    EXPECT_FALSE(widget<QPushButton>(panel, "btn_save")->isEnabled());
    EXPECT_EQ(widget<QPushButton>(panel, "btn_save")->text(), QStringLiteral("กำลังบันทึก..."));
    EXPECT_GT(widget<QProgressBar>(panel, "progress")->maximum(), 0) << "determinate";
    inside(panel).start_save_thread();  // a second press while the first runs does nothing
    wait_until_idle();

    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("information"));
    EXPECT_EQ(dialogs.calls[0].title, QStringLiteral("เสร็จสิ้น"));
    EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("สำเร็จ: 2\nล้มเหลว: 0\n"));
    EXPECT_FALSE(*win->is_saving);
    EXPECT_EQ(widget<QPushButton>(panel, "btn_save")->text(), SAVE_TEXT);
    EXPECT_TRUE(widget<QPushButton>(panel, "btn_save")->isEnabled());
    EXPECT_EQ(widget<QLabel>(panel, "lbl_loading")->text(), QStringLiteral("เสร็จสิ้น"));
    EXPECT_EQ(widget<QProgressBar>(panel, "progress")->value(), 0);

    // The shown saved row reads "✅" / "Saved" with the tag "saved"; the hidden one is saved in
    // the list and shows so at the next drawing.
    ClaimTableModel& m = *inside(panel).model;
    EXPECT_EQ(m.data(m.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("✅"));
    EXPECT_EQ(m.data(m.index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("Saved"));
    EXPECT_EQ(m.data(m.index(0, 0), ClaimTableModel::TagRole).toString(), QStringLiteral("saved"));
    widget<QLineEdit>(panel, "ent_search")->clear();
    inside(panel).render_tree();
    ASSERT_EQ(m.rowCount(), 3);
    EXPECT_EQ(m.data(m.index(2, 1), Qt::DisplayRole).toString(), QStringLiteral("Saved"));
    EXPECT_EQ(m.data(m.index(1, 1), Qt::DisplayRole).toString(), QStringLiteral("เพิ่ม"));

    const QList<ClaimRow>& after = *inside(panel).data_rows;
    EXPECT_TRUE(after[0].saved && !after[0].selected);
    EXPECT_FALSE(after[1].saved);
    EXPECT_TRUE(after[2].saved && !after[2].selected);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM f43specialpp")), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit WHERE timestart = '23:50:00'")), 1);
    EXPECT_EQ(log_text(),
              QStringLiteral("Start Saving: 2024-03-20 00:05:00") + save_log::line_end());

    // Nothing is chosen any more: the next press warns.
    dialogs.calls.clear();
    inside(panel).start_save_thread();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("ไม่มีรายการที่เลือก"));
}

TEST_F(ImportSave, ProgressShowsTheRowsDone) {
    widget<QProgressBar>(panel, "progress")->setRange(0, 1000);
    inside(panel).update_ui_progress(4, 5);
    EXPECT_EQ(widget<QLabel>(panel, "lbl_loading")->text(), QStringLiteral("บันทึก... 4/5"));
    EXPECT_EQ(widget<QProgressBar>(panel, "progress")->value() * 5,
              widget<QProgressBar>(panel, "progress")->maximum() * 4);
}

// The save posts its progress on the bar's one scale; a drawing while it runs (a key in the search
// box) neither rescales the bar nor sends it back to 0.
TEST_F(ImportSave, ADrawingDuringASaveKeepsTheBarMoving) {
    QList<ClaimRow> rows;
    for (int i = 1; i <= 20; ++i) rows << claim(i, HEP_B);
    set_rows(rows);
    auto* bar = widget<QProgressBar>(panel, "progress");
    inside(panel).start_save_thread();
    ASSERT_TRUE(*win->is_saving);
    // Nothing the worker posts runs before the event loop does.
    inside(panel).update_ui_progress(5, 20);
    EXPECT_EQ(bar->value(), 250);
    inside(panel).render_tree();
    EXPECT_EQ(bar->maximum(), PROGRESS_STEPS);
    EXPECT_EQ(bar->value(), 250);
    inside(panel).update_ui_progress(15, 20);
    EXPECT_EQ(bar->value(), 750);
    wait_until_idle();
    EXPECT_EQ(bar->maximum(), PROGRESS_STEPS);
    EXPECT_EQ(bar->value(), 0);  // the end of the save sends it back
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 20);
}

// A save that fails because JHCIS went away leaves the sidebar OFFLINE and the file button
// disabled, through a connection check after the save's box; that one failure makes one box,
// Thai first with the driver's text after it.
TEST_F(ImportSave, ASaveThatLosesJhcisShowsItOffline) {
    exec_sql(db, QStringLiteral("INSERT INTO user (username, fullname, officertype) VALUES "
                                "('nurse1', 'สมหญิง ใจดี', 3)"));
    const JhcisConnectionSettings account = create_reader_account(db, {});
    exec_sql(db, QStringLiteral("GRANT ALL PRIVILEGES ON `%1`.* TO '%2'@'%'")
                     .arg(db.database, account.user));
    write_config_for(win->link().config_path(), account);
    win->link().start_check_db_thread(false);
    wait_until_idle();
    ASSERT_EQ(win->lbl_db_status->text(), QStringLiteral("🟢 ONLINE"));
    ASSERT_TRUE(widget<QPushButton>(panel, "btn_load")->isEnabled());
    ASSERT_EQ(widget<QComboBox>(panel, "combo_user")->currentText(),
              QStringLiteral("nurse1 : สมหญิง ใจดี"));
    ASSERT_TRUE(dialogs.boxes().empty());

    drop_account(account);  // the account is gone: no connection can be opened any more
    set_rows({claim(1, HEP_B)});
    inside(panel).start_save_thread();
    wait_until_idle();

    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs.boxes()[0].title, QStringLiteral("Error"));
    const QString text = dialogs.boxes()[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("บันทึกข้อมูลลง JHCIS ไม่สำเร็จ"))) << text.toStdString();
    // The driver's own text, after the Thai lines: the account it can no longer log in with.
    EXPECT_GT(text.indexOf(QStringLiteral("รายละเอียด Error: ")), 0) << text.toStdString();
    EXPECT_TRUE(text.contains(account.user)) << text.toStdString();
    EXPECT_EQ(win->lbl_db_status->text(), QStringLiteral("🔴 OFFLINE"));
    EXPECT_FALSE(widget<QPushButton>(panel, "btn_load")->isEnabled());
    EXPECT_EQ(widget<QPushButton>(panel, "btn_load")->toolTip(), FILE_BUTTON_OFFLINE_TIP);
    // A drawing does not enable it again.
    inside(panel).render_tree();
    EXPECT_FALSE(widget<QPushButton>(panel, "btn_load")->isEnabled());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 0);
}

TEST_F(ImportSave, NoConnectionEndsInTheErrorBox) {
    win->link().db_engine.clear();
    set_rows({claim(1, HEP_B)});
    inside(panel).start_save_thread();
    wait_until_idle();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs.calls[0].title, QStringLiteral("Error"));
    EXPECT_EQ(dialogs.calls[0].text, no_connection_text());
    EXPECT_FALSE(*win->is_saving);
    EXPECT_EQ(widget<QPushButton>(panel, "btn_save")->text(), SAVE_TEXT);
    EXPECT_TRUE(widget<QPushButton>(panel, "btn_save")->isEnabled());
    EXPECT_FALSE(inside(panel).data_rows->at(0).saved);
    const QStringList lines = log_text().split(save_log::line_end(), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Start Saving: ")));
    EXPECT_EQ(lines[1],
              QStringLiteral("[2024-03-20 00:05:00] CRITICAL ERROR: ") + no_connection_text());
}

TEST_F(ImportSave, LogoutDuringASave) {
    QList<ClaimRow> rows;
    for (int i = 1; i <= 60; ++i) rows << claim(i, HEP_B);
    set_rows(rows);
    const std::shared_ptr<QList<ClaimRow>> started_with = inside(panel).data_rows;
    inside(panel).start_save_thread();
    ASSERT_TRUE(*win->is_saving);

    win->show_login_screen();  // logout destroys the interface; the worker runs on
    EXPECT_FALSE(panel);
    login();
    const QString new_label = widget<QLabel>(panel, "lbl_loading")->text();
    const QString new_button = widget<QPushButton>(panel, "btn_save")->text();
    set_rows({claim(90, HEP_B)});
    inside(panel).start_save_thread();  // the earlier save still blocks a new one
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit WHERE pid = 90")), 0);

    wait_until_idle();
    EXPECT_FALSE(*win->is_saving);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 60);
    for (const ClaimRow& r : *started_with) EXPECT_TRUE(r.saved && !r.selected);
    EXPECT_FALSE(inside(panel).data_rows->at(0).saved);
    // Nothing of the old save reached the new interface.
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(widget<QLabel>(panel, "lbl_loading")->text(), new_label);
    EXPECT_EQ(widget<QPushButton>(panel, "btn_save")->text(), new_button);
}

}  // namespace

// A save that finds, at its start, what a later cut-off save from this folder left (here its
// vaccination made a claim look "dup"): it removes it, writes nothing, classifies the rows again
// from JHCIS keeping the user's ticks, ticks the row that became new, and says so. The save after
// that writes the claim that would otherwise have been lost.
TEST_F(ImportSave, ASaveThatRemovesAnEarlierCutRowClassifiesTheRowsAgain) {
    exec_script(
        db,
        QStringLiteral("INSERT INTO person (pcucodeperson, pid, idcard, rightcode) VALUES "
                       "('12345', 7, '3000000000007', 'UC'), ('12345', 8, '3000000000008', 'UC'), "
                       "('12345', 9, '3000000000009', 'UC');\n"
                       "INSERT INTO visit (pcucode, visitno, visitdate, pid, dateupdate, username) "
                       "VALUES ('12345', 30, '2024-03-09', 8, '2024-03-19 08:00:00', 'nurse1');\n"
                       "INSERT INTO visitepi (pcucodeperson, pid, dateepi, vaccinecode, pcucode, "
                       "visitno, dateupdate) VALUES ('12345', 8, '2024-03-09', 'FLU', '12345', 30, "
                       "'2024-03-19 08:00:00')"));
    const QString identity =
        query_value(db, QStringLiteral("SELECT CONCAT(@@hostname, ':', @@port, '/', DATABASE())"))
            .toString();
    const QString stamp = QStringLiteral("2024-03-19 08:00:00");
    const JournalRow cut{identity,
                         1,
                         {{{QStringLiteral("visit"),
                            {{QStringLiteral("visitno"), QStringLiteral("30")},
                             {QStringLiteral("pid"), QStringLiteral("8")},
                             {QStringLiteral("dateupdate"), stamp}}},
                           false},
                          {{QStringLiteral("visitepi"),
                            {{QStringLiteral("pid"), QStringLiteral("8")},
                             {QStringLiteral("vaccinecode"), QStringLiteral("FLU")},
                             {QStringLiteral("dateupdate"), stamp}}},
                           false},
                          {{QStringLiteral("visitdrug"),
                            {{QStringLiteral("visitno"), QStringLiteral("30")},
                             {QStringLiteral("drugcode"), QStringLiteral("55020")},
                             {QStringLiteral("dateupdate"), stamp}}},
                           false}}};
    {
        QFile journal(QDir(dir.path()).filePath(QStringLiteral("save_journal.txt")));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        journal.write(journal_line(cut));
    }
    ClaimRow dup = claim(8, FLU, false);
    dup.status_code = QStringLiteral("dup");
    set_rows({claim(7, HEP_B), dup, claim(9, HEP_B, false)});
    widget<QLineEdit>(panel, "ent_lotno")->setText(QStringLiteral("L7"));
    widget<QLineEdit>(panel, "ent_expire")->setText(QStringLiteral("2026-12-31"));
    inside(panel).render_tree();

    inside(panel).start_save_thread();
    wait_until_idle();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("information"));
    EXPECT_EQ(dialogs.calls[0].title, QStringLiteral("ตรวจสอบรายการใหม่"));
    EXPECT_EQ(dialogs.calls[0].text, leftovers_removed_text());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitepi")), 0);
    const QList<ClaimRow>& after = *inside(panel).data_rows;
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0].status_code, QStringLiteral("add"));
    EXPECT_TRUE(after[0].selected);
    EXPECT_EQ(after[1].status_code, QStringLiteral("add"));
    EXPECT_TRUE(after[1].selected) << "the claim that was taken for a duplicate";
    EXPECT_EQ(after[2].status_code, QStringLiteral("add"));
    EXPECT_FALSE(after[2].selected) << "the user's tick stays";
    EXPECT_EQ(
        inside(panel).model->data(inside(panel).model->index(1, 1), Qt::DisplayRole).toString(),
        QStringLiteral("เพิ่ม"));
    EXPECT_TRUE(log_text().contains(QStringLiteral("Unfinished row 1 of an earlier save: removed")))
        << log_text().toStdString();

    // The next press saves both chosen rows, the vaccination with its two drug lines.
    dialogs.calls.clear();
    inside(panel).start_save_thread();
    wait_until_idle();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("สำเร็จ: 2\nล้มเหลว: 0\n"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitepi WHERE pid = 8")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitdrug d JOIN visit v USING (visitno) "
                                   "WHERE v.pid = 8")),
              2);
}
