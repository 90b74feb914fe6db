// The main window's side of the update check.
#include "shell/main_window.h"

namespace meridan {

void MainWindow::check_for_updates() {
    if (update_check_started_) return;
    update_check_started_ = true;
}

}  // namespace meridan
