// The KTB .xls report (FreeXL) on arbitrary bytes, then the claims table and the preview's texts.
// FreeXL itself is not hardened against crafted files; what this finds inside it is known.
#include "fuzz_support.h"
#include "ktb/report_readers.h"

using namespace meridan;
using meridan::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RawReport report;
    try {
        report = read_xls_report(fuzz::input_bytes(data, size));
    } catch (const UserError& e) {
        expect(!e.text().isEmpty(), "a refused report tells why");
        return 0;
    }
    for (const auto& column : report.columns) {
        expect(qsizetype(column.size()) == report.row_count, "every column holds every row");
    }
    try {
        const ClaimTable table = finish_claim_table(std::move(report), QStringLiteral("salt"));
        for (const auto& column : table.columns) {
            for (const Cell& c : column) (void)cell_display_text(c);
        }
    } catch (const UserError&) {
    }
    return 0;
}
