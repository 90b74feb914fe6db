// The merge's sorts on disk: whatever the memory granted, records come back in order, none lost or
// repeated, and a kept list reads back from any position, whether it lies in the file or in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hdc/hdc_key_index.h"
#include "hdc/hdc_spill.h"

namespace meridan {
namespace {

struct ByHash {
    bool operator()(const IndexedRow& a, const IndexedRow& b) const {
        return a.hash < b.hash || (a.hash == b.hash && a.rowid < b.rowid);
    }
};

struct SortCase {
    const char* what;
    std::size_t records;
    std::size_t memory_bytes;
    std::uint64_t distinct_hashes;  // few: long runs of one hash across the spilled runs
};

class SpillSortCases : public ::testing::TestWithParam<SortCase> {};

TEST_P(SpillSortCases, GivesBackEveryRecordInOrder) {
    const SortCase& c = GetParam();
    std::mt19937_64 random(7);
    std::vector<IndexedRow> want;
    SpillSort<IndexedRow, ByHash> sort(c.memory_bytes);
    for (std::size_t i = 0; i < c.records; ++i) {
        const IndexedRow r{random() % c.distinct_hashes, std::int64_t(random() % 1000000)};
        want.push_back(r);
        sort.push(r);
    }
    EXPECT_EQ(sort.size(), c.records);
    std::sort(want.begin(), want.end(), ByHash());
    std::vector<IndexedRow> got;
    IndexedRow r{};
    while (sort.next(r)) got.push_back(r);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].hash, want[i].hash) << i;
        ASSERT_EQ(got[i].rowid, want[i].rowid) << i;
    }
    EXPECT_FALSE(sort.next(r));  // and stays at its end
}

INSTANTIATE_TEST_SUITE_P(Spill, SpillSortCases,
                         ::testing::Values(SortCase{"none", 0, 1 << 20, 10},
                                           SortCase{"one", 1, 32, 10},
                                           SortCase{"in_memory", 5000, 1 << 20, 1000000},
                                           SortCase{"exactly_one_run", 64, 64 * 16, 5},
                                           SortCase{"a_few_runs", 3000, 16 * 1000, 50},
                                           // More runs than are read side by side: merged in groups
                                           // first, once (40 runs) or twice over (1,500 runs).
                                           SortCase{"two_passes", 4000, 16 * 100, 1000000},
                                           SortCase{"three_passes", 3000, 32, 3}),
                         [](const auto& info) { return std::string(info.param.what); });

// A list written past its memory: reads that start in the file and end in memory, reads past the
// end, and a reader that seeks back and on.
TEST(SpillList, ReadsBackFromAnyPosition) {
    SpillList<IndexedRow> list(16 * 10);  // ten records in memory at most
    for (int i = 0; i < 95; ++i) list.push({std::uint64_t(i), -i});
    ASSERT_EQ(list.size(), 95u);
    std::vector<IndexedRow> out(30);
    for (const std::uint64_t at : {0u, 7u, 85u, 89u, 94u}) {
        SCOPED_TRACE(at);
        const std::size_t n = list.read(at, out.data(), out.size());
        EXPECT_EQ(n, std::min<std::size_t>(30, 95 - at));
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out[i].hash, at + i);
    }
    EXPECT_EQ(list.read(95, out.data(), out.size()), 0u);

    SpillReader<IndexedRow> reader(list, 50);
    ASSERT_NE(reader.peek(), nullptr);
    EXPECT_EQ(reader.peek()->hash, 50u);
    reader.seek(3);
    int seen = 0;
    for (std::uint64_t want = 3; const IndexedRow* r = reader.peek(); ++want, ++seen) {
        EXPECT_EQ(r->hash, want);
        reader.pop();
    }
    EXPECT_EQ(seen, 92);
}

// A window over a list of bytes, as the merge reads keys back: spans that run on one after
// another, spans that jump back and forth, spans that straddle the file and the memory.
TEST(SpillWindow, ReadsSpansWhereverTheyLie) {
    SpillList<char> list(100);  // a hundred bytes in memory at most
    std::string all;
    for (int i = 0; i < 5000; ++i) all += char('a' + i % 23);
    list.push_many(all.data(), 3000);
    for (std::size_t i = 3000; i < all.size(); ++i) list.push(all[i]);
    ASSERT_EQ(list.size(), all.size());
    SpillWindow<char> window(list);
    std::mt19937_64 random(3);
    std::uint64_t at = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::size_t n = 1 + random() % 40;
        if (i % 3 == 0) at = random() % (all.size() - n);  // a jump
        if (at + n > all.size()) at = all.size() - n;      // past the end: back to it
        const char* p = window.get(at, n);
        ASSERT_NE(p, nullptr) << at;
        ASSERT_EQ(std::string(p, n), all.substr(at, n)) << at << " " << n;
        at += n;
    }
    EXPECT_EQ(window.get(all.size() - 2, 3), nullptr);  // runs past the end of the list
}

}  // namespace
}  // namespace meridan
