#pragma once
// Readers of a KTB claims report held in memory. Each skips the report's first seven lines (or
// rows), takes the next as the column titles and the rest as data, and throws UserError with the
// reader's own text when the report cannot be read.

#include <QByteArray>

#include "common/xlsx_dates.h"
#include "ktb/claim_table.h"

namespace meridan {

/// Lines (or rows) above the title line of a KTB report.
inline constexpr int KTB_SKIPPED_LINES = 7;

/// Comma-separated text in strict UTF-8 with double quotes. The first seven physical lines are
/// skipped whatever they hold; blank lines after them are passed over. A line with fewer fields
/// than titles gets nulls; one with more fields fails.
RawReport read_csv_report(const QByteArray& bytes);

/// The first worksheet of an .xlsx workbook, read from memory.
RawReport read_xlsx_report(const QByteArray& bytes);

/// The first worksheet of a BIFF .xls workbook, read by FreeXL in a child process of its own
/// (xls_reader_process.h): FreeXL crashes on crafted files, and a crash there must not take the
/// program down. Its crash or limit is a UserError "อ่านไฟล์ Excel ไม่ได้: …" with the reason.
RawReport read_xls_report(const QByteArray& bytes);

/// The same in this process, through FreeXL directly. Only the child process calls it. The bytes
/// are handed to FreeXL through an anonymous in-memory file that no other process can see.
RawReport read_xls_report_in_process(const QByteArray& bytes);

}  // namespace meridan
