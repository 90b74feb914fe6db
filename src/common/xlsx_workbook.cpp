/*
 * Opens the package, finds the entry of the first worksheet, and loads shared strings and date
 * formats before the rows, since cells refer to both by index.
 */
#include "common/xlsx_workbook.h"

#include <memory>

#include "common/xlsx_package.h"
#include "common/xlsx_rows.h"

namespace meridan {

using namespace xlsx;

XlsxSheet read_first_xlsx_sheet(const QByteArray& xlsx) {
    const Package pkg(xlsx);
    const WorkbookParts parts = read_workbook(pkg);
    XlsxSheet sheet;
    sheet.date1904 = parts.date1904;
    const ZipEntryInfo* cells = parts.sheet.isEmpty() ? nullptr : pkg.find(parts.sheet);
    if (!cells) return sheet;

    Budget budget;
    if (const std::unique_ptr<XmlPart> sst =
            pkg.open(parts.shared_strings, Budget::MAX_STRINGS_BYTES))
        sheet.texts = read_shared_strings(*sst, budget);
    std::vector<bool> date_formats;
    if (const std::unique_ptr<XmlPart> styles = pkg.open(parts.styles))
        date_formats = read_date_formats(*styles);
    // The count is taken before read_rows appends the sheet's own texts to the same vector, so
    // shared string i stays texts[i].
    const SheetContext context{sheet.texts.size(), &date_formats, sheet.date1904, &budget};
    read_rows(pkg.zip(), *cells, context, sheet);
    sheet.found = true;
    return sheet;
}

}  // namespace meridan
