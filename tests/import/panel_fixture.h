#pragma once
// A real main window on its main interface, with the Main Import panel to drive and every dialog
// answered by ScriptedDialogs.

#include <QApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

#include "common/app_context.h"
#include "common/tasks.h"
#include "import/import_panel.h"
#include "import/workbook_maker.h"
#include "shell/main_window.h"
#include "support/panel_probes.h"
#include "support/scripted_dialogs.h"

namespace meridan::test {

struct PanelFixture {
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
    ImportPanel* panel = nullptr;

    PanelFixture() {
        AppContext ctx;
        ctx.dialogs = &dialogs;
        ctx.work_dir = dir.path();
        ctx.update_check_delay_ms = 24 * 3600 * 1000;
        ctx.db_check_delay_ms = 24 * 3600 * 1000;
        window = std::make_unique<MainWindow>(ctx);
        window->current_hospcode = QStringLiteral("10953");
        window->show_main_interface();
        window->resize(1280, 850);
        window->show();
        panel = window->import_panel;
        QApplication::processEvents();
    }
    ~PanelFixture() {
        wait_for_foreground_tasks();
        QApplication::processEvents();
    }

    /// Waits until the running load has been handed over or has failed.
    bool wait_for_load(int ms = 20000) {
        return QTest::qWaitFor([this] { return !inside(panel).is_loading; }, ms);
    }
};

/// A review row of a hepatitis B claim on 5 March 2024, as a load would give it.
inline ClaimRow claim_row(const QString& cid, const std::optional<QString>& name,
                          const QString& status, bool selected, bool saved = false) {
    ClaimRow r;
    r.cid = cid;
    r.name = name;
    r.date = "2024-03-05";
    r.date_obj = QDateTime(QDate(2024, 3, 5), QTime(0, 0));
    r.act = ACT_HBV;
    r.status_code = status;
    r.selected = selected;
    r.saved = saved;
    return r;
}

}  // namespace meridan::test
