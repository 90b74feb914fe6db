#pragma once
// What the two .xlsx harnesses do with a workbook: read it, hold the reader to what it returns,
// then hand the bytes to both users of the reader, the Main Import worksheet with its claim lines
// and the KTB report with its claims table and preview texts.

#include <stdexcept>

#include "common/xlsx_workbook.h"
#include "fuzz_support.h"
#include "import/claims_load.h"
#include "import/xlsx_sheet.h"
#include "ktb/report_readers.h"

namespace meridan::fuzz {

inline void check_civil(const CivilDateTime& t) {
    expect(t.date.isValid(), "a date is a real day");
    expect(t.msecs >= 0 && t.msecs < 86400000, "a time lies within its day");
}

inline void check_sheet(const XlsxSheet& sheet) {
    expect(sheet.rows.empty() || !sheet.rows.back().empty(), "trailing empty rows are left out");
    for (const auto& row : sheet.rows) {
        expect(row.empty() || row.back().kind != XlsxCell::Kind::Blank,
               "a row ends with its last value");
        for (const XlsxCell& c : row) {
            if (c.kind == XlsxCell::Kind::Text) {
                expect(c.index < sheet.texts.size(), "a text cell points into the texts");
            } else if (c.kind == XlsxCell::Kind::DateTime) {
                expect(c.index < sheet.date_times.size(), "a date cell points into the dates");
            } else if (c.kind == XlsxCell::Kind::DateSerial) {
                if (const auto t = excel_serial_date(c.number, sheet.date1904)) check_civil(*t);
            }
        }
    }
    for (const CivilDateTime& t : sheet.date_times) check_civil(t);
}

inline void use_as_claims_workbook(const QByteArray& bytes) {
    try {
        const Worksheet sheet = read_first_worksheet(bytes);
        for (int r = 0; r < sheet.row_count(); ++r) {
            for (int c = 0; c < sheet.column_count(r); ++c) {
                const SheetValue v = sheet.cell(r, c);
                (void)v.to_text();
                (void)parse_service_date(v);
            }
        }
        (void)read_claim_lines(sheet);
    } catch (const UserError&) {
    }
}

inline void use_as_ktb_report(const QByteArray& bytes) {
    try {
        const ClaimTable table =
            finish_claim_table(read_xlsx_report(bytes), QStringLiteral("salt"));
        for (const auto& column : table.columns) {
            expect(qsizetype(column.size()) == table.row_count, "every column holds every row");
            for (const Cell& c : column) (void)cell_display_text(c);
        }
    } catch (const UserError&) {
    }
}

inline void check_workbook(const QByteArray& bytes) {
    // The reader refuses a file with a runtime_error (XlsxBadReference, UserError or another with
    // its text). Anything else - bad_alloc, a logic_error such as out_of_range - is its own fault,
    // and is left uncaught so that the report shows where it was thrown.
    try {
        check_sheet(read_first_xlsx_sheet(bytes));
    } catch (const std::runtime_error&) {
        return;
    }
    use_as_claims_workbook(bytes);
    use_as_ktb_report(bytes);
}

}  // namespace meridan::fuzz
