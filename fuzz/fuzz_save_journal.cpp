// The save journal (save_journal.txt) on arbitrary bytes: what the next save would remove from
// JHCIS must name only the writer's own tables and columns, and every entry it keeps reads back
// the same after it is written again.
#include "fuzz_support.h"
#include "jhcis/save_journal.h"

using namespace meridan;
using meridan::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const JournalContent content = parse_journal(fuzz::input_bytes(data, size));
    expect(content.unreadable >= 0, "a count of unreadable lines");
    for (const JournalRow& r : content.rows) {
        expect(!r.records.isEmpty(), "a row names its records");
        for (const PlannedRecord& p : r.records) {
            expect(!p.record.key.isEmpty(), "a record is named by its columns");
            for (const auto& kv : p.record.key) {
                expect(journal_column_allowed(p.record.table, kv.first),
                       "only the writer's columns");
            }
        }
        const JournalContent again = parse_journal(journal_line(r));
        expect(again.unreadable == 0 && again.rows.size() == 1 && again.rows[0] == r,
               "a row reads back as written");
    }
    return 0;
}
