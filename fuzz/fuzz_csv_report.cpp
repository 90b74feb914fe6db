// The KTB CSV report on arbitrary bytes, then the steps the Export KTB tab takes with what it read:
// the claims table and the preview's texts.
#include "fuzz_support.h"
#include "ktb/report_readers.h"

using namespace meridan;
using meridan::fuzz::expect;

// Feeds arbitrary bytes to read_csv_report and passes an accepted report on to finish_claim_table,
// checking after each step that columns match titles and cells match rows. A UserError from either
// step is an accepted outcome; an exception of another type leaves the function uncaught. The
// display texts are built and dropped, to exercise cell_display_text on every cell.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RawReport report;
    try {
        report = read_csv_report(fuzz::input_bytes(data, size));
    } catch (const UserError& e) {
        expect(!e.text().isEmpty(), "a refused report tells why");
        return 0;
    }
    expect(report.columns.size() == std::size_t(report.titles.size()), "one column per title");
    for (const auto& column : report.columns) {
        expect(qsizetype(column.size()) == report.row_count, "every column holds every row");
        for (const Cell& c : column) {
            expect(std::holds_alternative<std::monostate>(c) || std::holds_alternative<QString>(c),
                   "delimited text gives texts and nulls only");
        }
    }
    try {
        // Moves the report out, so its own checks have to come first.
        const ClaimTable table = finish_claim_table(std::move(report), QStringLiteral("salt"));
        expect(table.columns.size() == std::size_t(table.titles.size()), "one column per title");
        for (const auto& column : table.columns) {
            expect(qsizetype(column.size()) == table.row_count, "every column holds every row");
            for (const Cell& c : column) (void)cell_display_text(c);
        }
    } catch (const UserError&) {
    }
    return 0;
}
