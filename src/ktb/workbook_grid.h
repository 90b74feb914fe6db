#pragma once
// Shared by the workbook readers: the first worksheet as rows of cells, turned into a report.

#include <vector>

#include "ktb/claim_table.h"

namespace meridan {

/// Rows of the first worksheet from its first row; a row may be shorter than others. The rows above
/// the title row are skipped, the title row gives the titles, and columns that stand only in data
/// rows get empty titles.
RawReport grid_to_report(std::vector<std::vector<Cell>>&& rows);

/// The title text of a workbook cell.
QString title_text(const Cell& cell);

}  // namespace meridan
