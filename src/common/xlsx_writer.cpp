/*
 * Turns in-memory sheets into an .xlsx file with libxlsxwriter, so that the target path changes
 * only once the workbook is complete. A hidden part file is first created beside the target, each
 * sheet is laid out in it as title lines, headings and rows, and closing the workbook writes it
 * out. Only then is the part file renamed over the target; a failure before that throws a
 * UserError and leaves the part file to be deleted by its guard. The helpers for sheet names and
 * column widths keep the caller's values within what a sheet takes.
 */
#include "common/xlsx_writer.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "common/common_texts.h"
#include "common/narrow_path.h"
#include "common/user_error.h"

namespace meridan {
namespace {

// Characters that a sheet name may not hold become underscores, so "Q1/Q2" gives "Q1_Q2". A name
// left empty falls back to its position counted from 1: position 0 gives "Sheet1".
QString sheet_name(const QString& wanted, int position) {
    QString name = wanted;
    for (QChar& c : name) {
        if (QStringLiteral("[]:*?/\\").contains(c)) c = u'_';
    }
    // Excel allows 31 characters; trimming after the cut also removes a blank that the cut left at
    // the end.
    name = name.left(31).trimmed();
    if (name.isEmpty()) name = QStringLiteral("Sheet%1").arg(position + 1);
    return name;
}

[[noreturn]] void failed(const QString& path, const QString& why) {
    throw UserError(workbook_save_failed_text(path, why));
}

// Serves the exits by exception: write_xlsx releases the pointer before its own close, so the
// workbook is never closed twice.
struct WorkbookCloser {
    void operator()(lxw_workbook* wb) const {
        if (wb) workbook_close(wb);
    }
};

/// Column width in characters for the longest text of the column, within reason.
double width_for(qsizetype chars) {
    // 10 characters give 14; up to 5 give the minimum of 8, and 49 or more the maximum of 60.
    return std::clamp(double(chars) * 1.2 + 2.0, 8.0, 60.0);
}

void fill(lxw_workbook* wb, const WorkbookSheet& sheet, int position) {
    const QByteArray name = sheet_name(sheet.name, position).toUtf8();
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.constData());
    // The library returns null for a name it refuses, such as one already used in this workbook.
    if (!ws) throw UserError(bad_sheet_name_text(sheet.name));
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_format* heading = workbook_add_format(wb);
    format_set_bold(heading);
    format_set_bottom(heading, LXW_BORDER_THIN);
    lxw_format* one_decimal = workbook_add_format(wb);
    format_set_num_format(one_decimal, "0.0");

    // Title lines are not measured, so a long title does not widen the first column.
    std::vector<qsizetype> widths(std::size_t(sheet.headings.size()), 0);
    lxw_row_t r = 0;
    for (const QString& line : sheet.title_lines) {
        worksheet_write_string(ws, r++, 0, line.toUtf8().constData(), bold);
    }
    if (!sheet.title_lines.isEmpty()) ++r;
    for (qsizetype c = 0; c < sheet.headings.size(); ++c) {
        worksheet_write_string(ws, r, lxw_col_t(c), sheet.headings[c].toUtf8().constData(),
                               heading);
        widths[std::size_t(c)] = sheet.headings[c].size();
    }
    // With two title lines, these take rows 0 and 1, row 2 stays blank, the headings stand in row
    // 3 and the data starts in row 4.
    const lxw_row_t heading_row = r;
    ++r;
    for (const auto& row : sheet.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            // A row may have more cells than there are headings.
            if (widths.size() <= c) widths.resize(c + 1, 0);
            if (const auto* text = std::get_if<QString>(&row[c])) {
                // Excel keeps at most 32767 characters in a cell.
                worksheet_write_string(ws, r, lxw_col_t(c), text->left(32767).toUtf8().constData(),
                                       nullptr);
                widths[c] = std::max(widths[c], text->size());
            } else if (const auto* whole = std::get_if<long long>(&row[c])) {
                worksheet_write_number(ws, r, lxw_col_t(c), double(*whole), nullptr);
                widths[c] = std::max<qsizetype>(widths[c], 8);
            } else if (const auto* fraction = std::get_if<double>(&row[c])) {
                worksheet_write_number(ws, r, lxw_col_t(c), *fraction, one_decimal);
                widths[c] = std::max<qsizetype>(widths[c], 8);
            }
        }
        ++r;
    }
    for (std::size_t c = 0; c < widths.size(); ++c) {
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), width_for(widths[c]), nullptr);
    }
    // The split lies below the headings, so the title lines stay in view with them.
    if (!sheet.headings.isEmpty()) worksheet_freeze_panes(ws, heading_row + 1, 0);
}

}  // namespace

QString personal_data_notice() {
    return PERSONAL_DATA_NOTICE;
}

// The suffix is appended, not exchanged: "a.XLSX" stays as it is, "a.xls" becomes "a.xls.xlsx".
QString with_xlsx_suffix(const QString& path) {
    if (path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) return path;
    return path + QStringLiteral(".xlsx");
}

/// The file a workbook is written into before it takes the target's place: created anew, readable
/// by its owner only, and removed unless kept.
class PartFile {
  public:
    explicit PartFile(const QFileInfo& target) {
        // Not a QTemporaryFile: on Windows it keeps a handle that stops the file being moved.
        for (int attempt = 0; attempt < 100 && path_.isEmpty(); ++attempt) {
            const QString name =
                QStringLiteral(".%1.%2.part")
                    .arg(target.fileName())
                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
            QFile file(target.absoluteDir().filePath(name));
            // NewOnly makes creation fail when the name is taken, so an existing file is never
            // overwritten.
            if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                path_ = file.fileName();
            } else if (!file.exists()) {
                // The name is free, so another one would not help; a taken name goes on to the
                // next attempt instead.
                error_ = file.errorString();
                break;
            }
        }
    }
    // A copy would remove the same file a second time.
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile() {
        if (!path_.isEmpty() && !kept_) QFile::remove(path_);
    }

    const QString& path() const { return path_; }
    const QString& error() const { return error_; }
    void keep() { kept_ = true; }

  private:
    QString path_;
    QString error_;
    bool kept_ = false;
};

void write_xlsx(const QString& path, const std::vector<WorkbookSheet>& sheets) {
    const QFileInfo target(path);
    if (target.isDir()) failed(path, IS_A_FOLDER_REASON);
    // The workbook is written into a private file beside the target and moved over the target
    // when complete, so a reader never sees half a workbook.
    PartFile part(target);
    // The error is empty when all 100 names were taken, hence the general reason.
    if (part.path().isEmpty())
        failed(path, part.error().isEmpty() ? CANNOT_CREATE_FILE_REASON : part.error());

    {
        // Declared after the part file and in an inner block, so the workbook is closed before the
        // file is renamed or removed.
        std::unique_ptr<lxw_workbook, WorkbookCloser> wb(
            workbook_new(narrow_path(part.path()).constData()));
        if (!wb) failed(path, CANNOT_CREATE_FILE_REASON);
        for (std::size_t i = 0; i < sheets.size(); ++i) fill(wb.get(), sheets[i], int(i));
        // Closing is what writes the file, so write errors such as a full disk show up here.
        const lxw_error err = workbook_close(wb.release());
        if (err != LXW_NO_ERROR) failed(path, QString::fromUtf8(lxw_strerror(err)));
    }
    std::error_code ec;
    // Both paths are in one folder, so this is a plain rename that replaces an existing target.
    std::filesystem::rename(std::filesystem::path(part.path().toStdU16String()),
                            std::filesystem::path(target.absoluteFilePath().toStdU16String()), ec);
    if (ec) failed(path, QString::fromStdString(ec.message()));
    part.keep();  // it is the target now
}

}  // namespace meridan
