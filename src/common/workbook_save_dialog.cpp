#include "common/workbook_save_dialog.h"

#include <QDir>

#include "common/common_texts.h"
#include "common/dialogs.h"
#include "common/user_error.h"

namespace meridan {

QString save_workbook_dialog(QWidget* parent, Dialogs& dialogs, const QString& suggested,
                             const std::vector<WorkbookSheet>& sheets) {
    const QString chosen =
        dialogs.save_file(parent, SAVE_EXCEL_TITLE, suggested, EXCEL_FILES_FILTER);
    if (chosen.isEmpty()) return {};
    const QString path = with_xlsx_suffix(chosen);
    try {
        write_xlsx(path, sheets);
    } catch (const std::exception& e) {
        dialogs.error(parent, ERROR_TITLE_TH, error_text(e));
        return {};
    }
    dialogs.information(parent, SAVED_TITLE, saved_file_text(path));

    return path;
}

}  // namespace meridan
