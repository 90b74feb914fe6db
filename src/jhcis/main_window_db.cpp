// The main window's side of the JHCIS connection check.
#include <QPointer>
#include <mutex>

#include "common/dialogs.h"
#include "common/post.h"
#include "common/tasks.h"
#include "import/import_panel.h"
#include "jhcis/connection_check.h"
#include "jhcis/settings_window.h"
#include "shell/main_window.h"

namespace meridan {

void MainWindow::open_settings_window() {
    new SettingsWindow(screen(), *this);
}

void MainWindow::start_check_db_thread(bool show) {
    // The result belongs to the main interface shown now; once that is gone (logout, close) the
    // post is dropped and never reaches a main interface built later.
    QObject* anchor = lbl_db_status ? static_cast<QObject*>(lbl_db_status.data()) : screen();
    QPointer<QObject> target(anchor);
    const QString path = context_.work_file(config_file);
    SharedDbEngine shared = db_engine;  // same slot; stays valid if the window goes first
    start_task(TaskKind::Foreground, [this, target, path, shared, show]() mutable {
        const ConnectionCheckResult result = run_connection_check(path);
        if (result.outcome == ConnectionCheckResult::Outcome::NoConfig) return;
        const bool ok = result.outcome == ConnectionCheckResult::Outcome::Ok;
        const QVariant data = ok ? providers_to_variant(result.providers) : QVariant(result.error);

        // Checks running at once publish and post in one step each, so what is shared and what
        // is shown always come from the same check: the one that finishes last.
        static std::mutex publish_order;
        std::lock_guard lock(publish_order);
        publish_check_result(shared, result);
        // The guard is checked on the UI thread: the result is dropped when its main interface
        // is gone, and `this` is reached only while that interface (a child of it) still exists.
        post_to_ui(target, [this, ok, data, show] { on_con(ok, data, show); });
    });
}

void MainWindow::on_con(bool ok, const QVariant& data, bool show) {
    ImportPanel* panel = import_panel.data();
    QComboBox* combo = panel ? panel->combo_user.data() : nullptr;
    QPushButton* load = panel ? panel->btn_load.data() : nullptr;

    if (ok) {
        if (lbl_db_status) {
            lbl_db_status->setText(QStringLiteral("🟢 ONLINE"));
            lbl_db_status->setStyleSheet(
                QStringLiteral("color: #2ECC71; background: transparent;"));
        }
        if (load) load->setEnabled(true);

        QStringList texts;
        QMap<QString, QString> map;
        for (const Provider& p : providers_from_variant(data)) {
            const QString text = provider_display_text(p);
            texts.append(text);
            map.insert(text, p.username);
        }
        if (combo) {
            const QString kept = combo->currentText();
            combo->clear();
            combo->addItems(texts);
            combo->setEnabled(true);
            if (!texts.isEmpty()) {
                combo->setCurrentIndex(0);
            } else if (combo->isEditable()) {
                combo->setEditText(kept);
            }
        }
        user_map = map;

        if (show) {
            dialogs().information(this, QStringLiteral("สำเร็จ"),
                                  QStringLiteral("เชื่อมต่อฐานข้อมูล JHCIS สำเร็จ"));
            change_tab(QStringLiteral("Main Import"));
        }
        return;
    }

    if (lbl_db_status) {
        lbl_db_status->setText(QStringLiteral("🔴 OFFLINE"));
        lbl_db_status->setStyleSheet(QStringLiteral("color: red; background: transparent;"));
    }
    if (load) load->setEnabled(false);
    dialogs().error(this, DB_FAILURE_TITLE, db_failure_text(data.toString()));
}

}  // namespace meridan
