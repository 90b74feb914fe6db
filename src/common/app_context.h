#pragma once
// What the windows and panels are given at start instead of reaching for globals.

#include <QDir>
#include <QString>

#include "common/clock.h"
#include "common/deployment_settings.h"

namespace meridan {

class Dialogs;
class ShellOpen;

struct AppContext {
    DeploymentSettings settings;
    Dialogs* dialogs = nullptr;
    ShellOpen* shell = nullptr;
    Clock clock = system_clock();
    /// Folder of config.ini, error_log.txt, local_hdc.db and the pictures.
    QString work_dir = QDir::currentPath();
    /// Folder of the downloaded installer; empty for the user's own temporary folder.
    QString update_dir;
    ServerTimeouts timeouts;
    /// Delay of the update check after start, and of the silent connection check after login.
    int update_check_delay_ms = 2000;
    int db_check_delay_ms = 500;

    QString work_file(const QString& name) const { return QDir(work_dir).filePath(name); }
};

}  // namespace meridan
