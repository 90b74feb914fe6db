// The main window's side of the JHCIS connection check.
#include "shell/main_window.h"

namespace meridan {

void MainWindow::start_check_db_thread(bool /*show*/) {}

void MainWindow::on_con(bool /*ok*/, const QVariant& /*data*/, bool /*show*/) {}

}  // namespace meridan
