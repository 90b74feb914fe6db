#pragma once
// The kept index of a table's merge-key hashes, so that a merge finds the stored rows an entry
// replaces without reading the whole table. It lives in the store's sidecar (hdc_sidecar.h), not
// in local_hdc.db, and is written in the merge's own transaction, so that it never disagrees with
// the rows.
//
// The index is a list of batches, one (or a few) per merge: each batch holds the (hash, row id)
// of the rows that merge added, sorted by hash, as one BLOB, with a Bloom filter of its hashes.
// A merge therefore appends a batch instead of updating a B-tree in random key order, and a
// lookup touches only the batches whose filter holds the hash. A removed row is struck out of
// its batch in place (its row id overwritten); its filter bits stay, which only costs a false
// hit. A batch that has lost most of its rows is written anew, one that has lost all is dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hdc/hdc_store.h"

namespace meridan {

/// The sidecar's table that holds every key index, as SQL names it, and its bare name.
inline constexpr char KEY_INDEX_TABLE[] = "sidecar.meridan_key_batches";
inline constexpr char KEY_INDEX_NAME[] = "meridan_key_batches";

/// One indexed row as the index holds it.
struct IndexedRow {
    std::uint64_t hash;
    std::int64_t rowid;
};

/// A stored row that a lookup found: its row id and hash, and where its index entry stands.
struct IndexHit {
    std::int64_t rowid;
    std::uint64_t hash;
    std::uint32_t batch;  // position in the index's batch list
    std::uint32_t slot;   // position within that batch
};

/// Hashes in ascending order (repeats allowed), read on from a lower bound.
class HashSource {
  public:
    virtual ~HashSource() = default;
    /// Goes back or on to the first hash not below `from`.
    virtual void seek(std::uint64_t from) = 0;
    /// The next hash; false at the end.
    virtual bool next(std::uint64_t& hash) = 0;
};

/// The key index of one table.
class KeyIndex {
  public:
    /// `hash_bits`: how many low bits of the key hash the merge keeps (64 but in tests); an index
    /// made with another width is of no use and is treated as absent.
    KeyIndex(HdcStore& store, std::string table, int hash_bits);

    /// Makes the sidecar's table of indexes when it has none.
    static void create_table(sqlite3* db);
    /// Removes every table's index, or that of `table`.
    static void clear_all(sqlite3* db);
    static void clear_table(sqlite3* db, const std::string& table);

    /// Whether the table has an index made with this hash width.
    bool usable();
    /// Removes the table's index.
    void clear();
    /// Adds `rows`, sorted by hash then row id, in batches of at most `batch_rows` rows.
    void add(const std::vector<IndexedRow>& rows, std::size_t batch_rows);
    /// Whether the table has more than `spare` batches beyond those its rows would fill.
    bool too_many_batches(int spare, std::size_t batch_rows);

    /// Loads the batch list and returns how many batches it holds; hits and strikes name a
    /// batch by its position in this list.
    std::size_t load_batches();
    /// Every live entry of batch `bi` whose hash `hashes` holds, handed to `found` in hash order.
    /// Only the batch's filter and the entries looked up are held, not the hashes.
    void find_in_batch(std::size_t bi, HashSource& hashes,
                       const std::function<void(const IndexHit&)>& found);
    /// Strikes out the entries found earlier whose bit `struck` sets: one bit per slot of each
    /// batch of the list (a batch with no strikes may have an empty vector).
    void remove_struck(const std::vector<std::vector<bool>>& struck, std::size_t batch_rows);

  private:
    struct Batch {
        std::int64_t id;
        std::uint32_t count;  // entries, struck-out ones included
        std::uint32_t live;
        std::uint64_t lo, hi;  // the smallest and largest hash
    };
    std::vector<IndexedRow> read_batch(const Batch& b);
    void drop_batch(const Batch& b);

    HdcStore& store_;
    std::string table_;
    int hash_bits_;
    std::vector<Batch> batches_;
};

}  // namespace meridan
