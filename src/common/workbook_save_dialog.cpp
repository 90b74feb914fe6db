/*
 * Runs the save dialog, the write and the outcome box in turn; a path comes back only after
 * `write_xlsx` returned without throwing.
 */
#include "common/workbook_save_dialog.h"

#include <QDir>

#include "common/dialogs.h"
#include "common/user_error.h"

namespace meridan {

QString save_workbook_dialog(QWidget* parent, Dialogs& dialogs, const QString& suggested,
                             const std::vector<WorkbookSheet>& sheets) {
    const QString chosen = dialogs.save_file(parent, QStringLiteral("บันทึกเป็นไฟล์ Excel"), suggested,
                                             QStringLiteral("Excel files (*.xlsx)"));
    if (chosen.isEmpty()) return {};
    // From here on `path` replaces `chosen`, so the file written, the box and the returned value
    // all name the same file.
    const QString path = with_xlsx_suffix(chosen);
    try {
        write_xlsx(path, sheets);
    } catch (const std::exception& e) {
        dialogs.error(parent, QStringLiteral("ข้อผิดพลาด"), error_text(e));
        // The same empty result as a cancel, but here the user has already seen why.
        return {};
    }
    dialogs.information(parent, QStringLiteral("บันทึกแล้ว"),
                        QStringLiteral("บันทึกไฟล์แล้ว:\n%1").arg(QDir::toNativeSeparators(path)));
    return path;
}

}  // namespace meridan
