#pragma once
// Saving a workbook that the user asked for: the file dialog, the write and the box that says how
// it went, the same for every table the program exports.

#include <QString>
#include <vector>

#include "common/xlsx_writer.h"

class QWidget;

namespace meridan {

class Dialogs;

/// Asks where to save (offering `suggested`), writes `sheets` there as .xlsx and shows the
/// outcome. Returns the written path, or an empty text when cancelled or failed.
QString save_workbook_dialog(QWidget* parent, Dialogs& dialogs, const QString& suggested,
                             const std::vector<WorkbookSheet>& sheets);

}  // namespace meridan
