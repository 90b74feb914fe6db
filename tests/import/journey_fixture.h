#pragma once
// What the Main Import journeys share: a real main window on its main interface, driven through
// its widgets, its boxes answered and recorded by ScriptedDialogs, reaching a real MariaDB through
// config.ini and the program's own connection checks.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "common/app_context.h"
#include "common/tasks.h"
#include "import/claim_table_model.h"
#include "import/import_panel.h"
#include "import/workbook_maker.h"
#include "import/zip_maker.h"
#include "jhcis/jhcis_link.h"
#include "jhcis/jhcis_test_support.h"
#include "shell/main_window.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"
#include "support/scripted_dialogs.h"
#include "support/test_mariadb.h"

namespace meridan::test {

inline const QString JOURNEY_UNIT = QStringLiteral("10953");
inline const QString JOURNEY_ZIP_PASSWORD = QStringLiteral("secret10953");
/// The provider list as JHCIS orders it: the one the user picks is not the first.
inline const QString FIRST_PROVIDER = QStringLiteral("aaa1 : Anan First");
inline const QString CHOSEN_PROVIDER = QStringLiteral("nurse1 : Nida Nurse");
inline const QString CHOSEN_PLACE = QStringLiteral("2 นอกสถานบริการ");

/// The two providers, and persons 1 to `persons` with CIDs 110000000000{pid}.
inline void seed_jhcis(const JhcisConnectionSettings& db, int persons) {
    exec_sql(db, QStringLiteral("INSERT INTO user (username, fullname, officertype) VALUES "
                                "('nurse1', 'Nida Nurse', 4), ('aaa1', 'Anan First', 3)"));
    for (int pid = 1; pid <= persons; ++pid) {
        exec_sql(db,
                 QStringLiteral("INSERT INTO person (pcucodeperson, pid, idcard) VALUES "
                                "(:unit, :pid, :cid)"),
                 {{QStringLiteral("unit"), JOURNEY_UNIT},
                  {QStringLiteral("pid"), pid},
                  {QStringLiteral("cid"), QStringLiteral("110000000000%1").arg(pid)}});
    }
}

/// One claim line of the journeys' workbook: person `pid` on 5 March 2024.
struct JourneyClaim {
    int pid;
    QString name;
    QString act;
};

/// A claims ZIP as the bank hands it out (7-Zip, AES), at `path`.
inline void write_claims_zip(const QString& path, const std::vector<JourneyClaim>& claims) {
    std::vector<XRow> rows{claims_header()};
    for (const JourneyClaim& c : claims) {
        rows.push_back(claims_line(XCell::str(QStringLiteral("110000000000%1").arg(c.pid)), c.name,
                                   XCell::date_cell(2024, 3, 5), c.act));
    }
    make_zip(path, {{QStringLiteral("claims.xlsx"), make_xlsx(rows)}}, JOURNEY_ZIP_PASSWORD);
}

class JourneyWindow {
  public:
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> mw;

    /// The main interface as a login shows it, with its connection check 50 ms later, against
    /// the JHCIS of `db` (written to config.ini as the settings dialog does).
    void open(const JhcisConnectionSettings& db) {
        write_config_for(QDir(dir.path()).filePath(QStringLiteral("config.ini")), db);
        AppContext context;
        context.dialogs = &dialogs;
        context.work_dir = dir.path();
        context.db_check_delay_ms = 50;
        context.update_check_delay_ms = 24 * 3600 * 1000;
        mw = std::make_unique<MainWindow>(context);
        mw->current_hospcode = JOURNEY_UNIT;
        mw->show_main_interface();
        mw->resize(1280, 850);
        mw->show();
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return status() != QStringLiteral("⚫ Waiting..."); }, 20000));
        settle();
    }

    void close() {
        settle();
        mw.reset();
    }

    /// Runs the event loop until no save, load or check is left and what they posted has run.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return running_task_count() == 0 && !*mw->is_saving && !inside(panel()).is_loading;
            },
            60000))
            << "a task did not end within 60 s";
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }

    ImportPanel* panel() const { return mw->import_panel; }
    template <class T>
    T* w(const char* name) const {
        return widget<T>(panel(), QString::fromLatin1(name));
    }
    QString status() const { return mw->lbl_db_status ? mw->lbl_db_status->text() : QString(); }
    QStringList boxes() const {
        QStringList out;
        for (const DialogCall& c : dialogs.boxes()) out << c.kind + u'|' + c.title + u'|' + c.text;
        return out;
    }

    /// Picks `text` in the provider combo box, as a click in its list does.
    void choose_provider(const QString& text) {
        auto* combo = w<QComboBox>("combo_user");
        const int i = combo->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        combo->setCurrentIndex(i);
    }
    void choose_place(const QString& text) {
        auto* combo = w<QComboBox>("combo_service");
        const int i = combo->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        combo->setCurrentIndex(i);
    }
    /// Types `text` into an entry, key by key (ASCII only).
    void type(const char* entry, const QString& text) {
        auto* e = w<QLineEdit>(entry);
        e->clear();
        QTest::keyClicks(e, text);
    }

    /// The file button with the intake's two answers, then the wait for the load's end.
    void load(const QString& zip) {
        ASSERT_TRUE(w<QPushButton>("btn_load")->isEnabled());
        dialogs.file_answers = {zip};
        dialogs.text_answers = {JOURNEY_ZIP_PASSWORD};
        w<QPushButton>("btn_load")->click();
        settle();
    }
    void save() {
        ASSERT_TRUE(w<QPushButton>("btn_save")->isEnabled());
        w<QPushButton>("btn_save")->click();
        settle();
    }
    void refresh() {
        w<QPushButton>("btn_refresh")->click();
        settle();
    }

    /// The table row that shows the claim row at `index` of the review list.
    QRect cell(int index, int column) const {
        auto* tree = w<QTableView>("tree");
        const int row = inside(panel()).model->table_row_of(index);
        EXPECT_GE(row, 0) << "row " << index << " is not shown";
        return tree->visualRect(inside(panel()).model->index(row, column));
    }
    /// A click in the first column of the claim row at `index`.
    void click_tick(int index) {
        QTest::mouseClick(w<QTableView>("tree")->viewport(), Qt::LeftButton, {},
                          cell(index, 0).center());
    }
    /// The result menu on the claim row at `index`, and its entry `entry`.
    void set_result(int index, const QString& entry) {
        QTest::mouseClick(w<QTableView>("tree")->viewport(), Qt::RightButton, {},
                          cell(index, 6).center());
        auto* menu = widget<QMenu>(panel(), QStringLiteral("context_menu"));
        ASSERT_TRUE(menu->isVisible());
        for (QAction* a : menu->actions()) {
            if (a->text() == entry) a->trigger();
        }
        menu->hide();
    }
};

}  // namespace meridan::test
