#pragma once
// The rows of a worksheet, read with libxml2's SAX parser into the sheet: worksheets are by far
// the longest parts of a workbook.

#include "common/xlsx_package.h"
#include "common/xlsx_workbook.h"

namespace meridan::xlsx {

// What the cells of a worksheet need from the rest of the workbook.
struct SheetContext {
    size_t shared_count = 0;
    const std::vector<bool>* date_formats = nullptr;
    bool date1904 = false;
    Budget* budget = nullptr;
};

// Reads the worksheet `entry` into the rows, texts and dates of `sheet`.
void read_rows(const ZipArchive& zip, const ZipEntryInfo& entry, const SheetContext& ctx,
               XlsxSheet& sheet);

}  // namespace meridan::xlsx
