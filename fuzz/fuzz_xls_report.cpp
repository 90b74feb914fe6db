// The KTB .xls report on arbitrary bytes, read the way the program reads it: by FreeXL in a child
// process (this same harness binary in reader mode), then the claims table and the preview's
// texts. FreeXL's crashes stay in the child; what must hold is that the harness itself survives
// every input with the report or a refusal that tells why. The same bytes also go to the decoder
// of the child's reply, which is what the program trusts of that process.
#include <unistd.h>

#include <QFileInfo>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "ktb/report_readers.h"
#include "ktb/xls_reader_process.h"

using namespace meridan;
using meridan::fuzz::expect;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (*argc == 2 && std::strcmp((*argv)[1], XLS_READER_ARGUMENT) == 0)
        _exit(run_xls_reader_child(stdin, stdout));
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    set_xls_reader_program({self, {QString::fromLatin1(XLS_READER_ARGUMENT)}});
    // The child inherits these: its own memory bound (the address-space limit does not work under
    // the sanitizer), and no leak report for what FreeXL leaves behind after a failed open.
    std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    options += ":hard_rss_limit_mb=1536:allocator_may_return_null=1:detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    return 0;
}

namespace {

void check_report(RawReport report) {
    expect(qsizetype(report.columns.size()) == report.titles.size(), "a column for every title");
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::input_bytes(data, size);
    try {
        check_report(decode_xls_reply(bytes));
    } catch (const UserError& e) {
        expect(!e.text().isEmpty(), "a refused reply tells why");
    }
    XlsReaderLimits limits;
    limits.max_seconds = 5;  // below the harness's own time-out
    try {
        check_report(read_xls_in_child(bytes, limits));
    } catch (const UserError& e) {
        expect(!e.text().isEmpty(), "a refused report tells why");
    }
    return 0;
}
