#pragma once
// A main window showing its main interface, without login, for the widget tests of this module.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

#include "common/app_context.h"
#include "common/tasks.h"
#include "import/import_panel.h"
#include "jhcis/jhcis_link.h"
#include "jhcis/jhcis_test_support.h"
#include "shell/main_window.h"
#include "support/find_widget.h"
#include "support/scripted_dialogs.h"

namespace meridan::test {

/// Runs the event loop until every task has ended and what they posted has been handled.
inline void settle() {
    ASSERT_TRUE(QTest::qWaitFor([] { return running_task_count() == 0; }, 60000))
        << "tasks still running after 60 s";
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class MainWindowTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> mw;

    void SetUp() override { build_window(dir.path()); }
    void TearDown() override {
        settle();
        mw.reset();
    }

    void build_window(const QString& work_dir) {
        AppContext context;
        context.dialogs = &dialogs;
        context.work_dir = work_dir;
        // Checks start only when a test starts them; the update check never runs here.
        context.db_check_delay_ms = 3600 * 1000;
        context.update_check_delay_ms = 3600 * 1000;
        mw = std::make_unique<MainWindow>(context);
        mw->current_hospcode = QStringLiteral("10953");
        mw->show_main_interface();
        settle();
        dialogs.calls.clear();
    }

    QString config_path() const { return mw->link().config_path(); }

    /// Starts a check and waits for its result.
    void check(bool show) {
        mw->link().start_check_db_thread(show);
        settle();
    }

    QString status_text() const {
        return mw->lbl_db_status ? mw->lbl_db_status->text() : QString();
    }
    QString status_style() const {
        return mw->lbl_db_status ? mw->lbl_db_status->styleSheet() : QString();
    }
    QComboBox* combo() const { return widget<QComboBox>(mw->import_panel, "combo_user"); }
    QPushButton* load_button() const { return widget<QPushButton>(mw->import_panel, "btn_load"); }
    QStringList combo_items() const {
        QStringList out;
        for (int i = 0; i < combo()->count(); ++i) out << combo()->itemText(i);
        return out;
    }
    QStringList box_texts() const {
        QStringList out;
        for (const auto& c : dialogs.boxes()) out << c.kind + u'|' + c.title + u'|' + c.text;
        return out;
    }
    QString current_tab() const { return mw->tabview->tabText(mw->tabview->currentIndex()); }
};

inline QString failure_box(const QString& error) {
    return QStringLiteral("error|ฐานข้อมูลล้มเหลว|") + db_failure_lines(error);
}

inline const QString SUCCESS_BOX = QStringLiteral("information|สำเร็จ|เชื่อมต่อฐานข้อมูล JHCIS สำเร็จ");

}  // namespace meridan::test
