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

/// The first worksheet of a BIFF .xls workbook. The bytes are handed to the reader through an
/// anonymous in-memory file that no other process can see.
RawReport read_xls_report(const QByteArray& bytes);

}  // namespace meridan
