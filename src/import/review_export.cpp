#include "import/review_export.h"

#include <QDir>

#include "common/dialogs.h"
#include "common/workbook_save_dialog.h"
#include "import/claim_table_model.h"
#include "import/import_panel.h"
#include "import/import_texts.h"

namespace meridan {

WorkbookSheet review_sheet(const QAbstractItemModel& model, const QString& hospcode,
                           const QString& search, qsizetype total, const QDateTime& at) {
    WorkbookSheet sheet;
    sheet.name = REVIEW_SHEET_NAME;
    sheet.title_lines << review_heading_text(hospcode)
                      << saved_at_text(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (!search.isEmpty()) {
        sheet.title_lines << review_search_text(search, model.rowCount(), total);
    } else {
        sheet.title_lines << review_all_text(model.rowCount());
    }
    sheet.title_lines << personal_data_notice();
    for (int c = 0; c < model.columnCount(); ++c)
        sheet.headings << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    for (int r = 0; r < model.rowCount(); ++r) {
        std::vector<WorkbookCell> row;
        for (int c = 0; c < model.columnCount(); ++c)
            row.emplace_back(model.data(model.index(r, c), Qt::DisplayRole).toString());
        sheet.rows.push_back(std::move(row));
    }
    return sheet;
}

void ImportPanel::export_review() {
    if (data_rows_->isEmpty()) {
        context_.dialogs->warning(this, NOTICE_TITLE, TABLE_EMPTY_TEXT);
        return;
    }
    const QDateTime at = context_.clock();
    const QString search = search_edit_ ? search_edit_->text() : QString();
    const QString name = review_file_name(hospcode_, at.toString(QStringLiteral("yyyyMMdd_HHmm")));

    save_workbook_dialog(this, *context_.dialogs, context_.work_file(name),
                         {review_sheet(*model_, hospcode_, search, data_rows_->size(), at)});
}

}  // namespace meridan
