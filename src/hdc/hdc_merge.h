#pragma once
// The merge of one 43-file entry into the table of its data set: the rows go in pseudonymised,
// then of each key only the last row stays (stored rows first, the entry's after them).

#include <QString>
#include <cstddef>
#include <string>

#include "hdc/hdc_store.h"
#include "hdc/hdc_text_reader.h"

namespace meridan {

/// How the import goes about its work. Both ways give the same rows.
struct HdcImportLimits {
    /// After each merge a table keeps a marker of the keys on which its rows are now unique, and
    /// an index of those keys' hashes, so that the next entry merged on the same keys holds only
    /// its own rows in memory and reads only the stored rows that may share its keys. False
    /// leaves both out, so that every merge into a stored table takes the sorting way (for tests).
    bool keep_key_index = true;
    /// How many low bits of each key hash are kept. Fewer than 64 only in tests: different keys
    /// then share hashes, as they may by chance.
    int key_hash_bits = 64;
    /// The most rows of one batch of a table's key index (a batch is read whole when most of it
    /// is struck out), and how many batches a table may gather beyond those its rows fill before
    /// its index is made anew from the rows. A batch is held whole while it is written (8 MB at
    /// half a million rows), which is most of a re-import's memory beside SQLite's page cache.
    std::size_t index_batch_rows = std::size_t(1) << 19;
    int index_max_batches = 32;
    /// How much memory each of the merge's sorts of keys may hold before the rest goes to a
    /// temporary file (a few are alive at once). A few hundred bytes in tests, so that every
    /// merge goes through the files.
    std::size_t sort_memory = std::size_t(8) << 20;
    /// How many jumps through an entry the merge makes, reading the keys of its rows that share a
    /// hash, before it leaves the keep-last rule among the entry's rows to SQLite's grouping: a
    /// file that repeats many keys far apart costs a seek per line the one way, a sort the other.
    /// None in tests, so that the grouping is taken at the first shared hash.
    std::uint64_t max_scattered_seeks = std::uint64_t(1) << 18;
};

/// Reads one entry and merges it into `table` in its own transaction: the table is made, or
/// given the columns it lacks, first. Nothing is written for an entry without data lines.
void import_entry(HdcStore& store, const QString& table, DelimitedTextReader& reader,
                  const HdcImportLimits& limits);

}  // namespace meridan
