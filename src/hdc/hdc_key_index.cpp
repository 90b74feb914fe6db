/*
 * Stores, finds and strikes out the (hash, row id) entries of a table's rows, kept as sorted BLOBs
 * in the sidecar. A merge calls load_batches, then find_in_batch for each position in that list,
 * then remove_struck with the same positions, and last add for its new rows. The lookup narrows
 * step by step: the batch's hash range, its Bloom filter, then the entries themselves. A hit means
 * only an equal hash, so the caller still has to compare the keys. No transaction is opened here;
 * the caller's must cover the changes.
 */
#include "hdc/hdc_key_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "hdc/hdc_sidecar.h"

namespace meridan {
namespace {

// The batches are the rows' (hash, row id) as they lie in memory; the store is read on the
// machine that wrote it, and every machine the program runs on is little-endian.
static_assert(std::endian::native == std::endian::little);
// Two 8-byte fields without padding: slot s stands at byte 16 * s of the BLOB, its row id 8 bytes
// further on. Another layout would misread the batches already stored.
static_assert(sizeof(IndexedRow) == 16);

/// The row id of a struck-out entry; SQLite never gives it to a row of its own accord.
constexpr std::int64_t STRUCK = std::numeric_limits<std::int64_t>::min();

/// A Bloom filter split into blocks of 256 bits, one block per key, 8 bits set in it: one
/// cache line read per probe. About 24 bits per key, which lets through some 0.02 % of the keys
/// that a batch does not hold (0.13 % at 16 bits, each costing a lookup in the batch).
class BlockBloom {
  public:
    // The result is in 32-bit words, eight to a block, rounded up to whole blocks: 100 keys want
    // 2400 bits, so 10 blocks or 80 words. Zero keys still get one block, so that block_of has one
    // to choose.
    static std::size_t words_for(std::size_t keys) {
        return std::max<std::size_t>(1, (keys * 24 + 255) / 256) * 8;
    }
    // Takes the plain hash and mixes it itself, whereas may_hold expects it already mixed. Both
    // must reach the same block and bits, or a stored key would be missed.
    static void insert(std::uint32_t* words, std::size_t n_words, std::uint64_t hash) {
        const std::uint64_t h = remix(hash);
        std::uint32_t* block = words + block_of(h, n_words) * 8;
        for (int i = 0; i < 8; ++i) block[i] |= bit(h, i);
    }
    /// Whether the filter may hold the key whose hash `remix` gave `mixed`.
    static bool may_hold(const std::uint32_t* words, std::size_t n_words, std::uint64_t mixed) {
        const std::uint32_t* block = words + block_of(mixed, n_words) * 8;
        for (int i = 0; i < 8; ++i) {
            if (!(block[i] & bit(mixed, i))) return false;
        }
        return true;
    }
    // The hashes of a test that keeps few bits are spread over the filter all the same. One to
    // one, so that equal results mean equal hashes.
    static std::uint64_t remix(std::uint64_t x) {
        // Each step, an xor with the value's own right shift or a product with an odd number
        // modulo 2^64, can be undone; that makes the whole one to one.
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    }

  private:
    static std::size_t block_of(std::uint64_t h, std::size_t n_words) {
        // Scales the upper 32 bits to 0..blocks-1 without a division: 0x80000000 with 10 blocks
        // gives block 5. The lower 32 bits are left for `bit`, so that block and bits come from
        // different halves of the hash.
        return std::size_t(((h >> 32) * std::uint64_t(n_words / 8)) >> 32);
    }
    static std::uint32_t bit(std::uint64_t h, int i) {
        static constexpr std::uint32_t SALT[8] = {0x47b6137bU, 0x44974d91U, 0x8824ad5bU,
                                                  0xa2b7289dU, 0x705495c7U, 0x2df1424bU,
                                                  0x9efc4947U, 0x5c6bfb31U};
        // The shift leaves the top five bits of the 32-bit product, 0 to 31: one place in the i-th
        // word of the block. Stored filters were built with these salts, so changing one would
        // make them deny keys they hold.
        return std::uint32_t(1) << ((std::uint32_t(h) * SALT[i]) >> 27);
    }
};

/// An open BLOB of the index, read or written in place.
class IndexBlob {
  public:
    IndexBlob(sqlite3* db, const char* column, std::int64_t id, bool write) : db_(db) {
        if (sqlite3_blob_open(db, SIDECAR_SCHEMA, KEY_INDEX_NAME, column, id, write ? 1 : 0,
                              &blob_) != SQLITE_OK) {
            // The destructor does not run when the constructor throws, so the handle is closed
            // here; SQLite accepts a null one.
            sqlite3_blob_close(blob_);
            throw_store_error(db);
        }
    }
    ~IndexBlob() { sqlite3_blob_close(blob_); }
    IndexBlob(const IndexBlob&) = delete;
    IndexBlob& operator=(const IndexBlob&) = delete;

    void read(void* to, std::size_t bytes, std::size_t at) {
        if (sqlite3_blob_read(blob_, to, int(bytes), int(at)) != SQLITE_OK) throw_store_error(db_);
    }
    // SQLite cannot change a BLOB's length this way, so entries can be overwritten in place but
    // not taken out. Sizes and offsets are passed as int, so a batch has to stay below 2 GiB; the
    // caller's batch_rows sets its size.
    void write(const void* from, std::size_t bytes, std::size_t at) {
        if (sqlite3_blob_write(blob_, from, int(bytes), int(at)) != SQLITE_OK)
            throw_store_error(db_);
    }
    IndexedRow entry(std::size_t slot) {
        IndexedRow r;
        read(&r, sizeof r, slot * sizeof r);
        return r;
    }

  private:
    sqlite3* db_;
    sqlite3_blob* blob_ = nullptr;
};

void bind_int(StoreStatement& st, int index, std::int64_t value) {
    if (sqlite3_bind_int64(st.handle(), index, value) != SQLITE_OK)
        throw_store_error(sqlite3_db_handle(st.handle()));
}

// The table comes into being with the first index written, and a statement that names a missing
// table fails as soon as it is prepared, so the readers and removers ask here first.
bool index_table_exists(sqlite3* db) {
    StoreStatement st(db, std::string("SELECT 1 FROM ") + SIDECAR_SCHEMA +
                              ".sqlite_master WHERE type = 'table' AND name = '" + KEY_INDEX_NAME +
                              "'");
    return st.step();
}

bool index_table_exists(HdcStore& store) {
    return index_table_exists(store.handle());
}

void exec_on(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw_store_error(db);
}

}  // namespace

KeyIndex::KeyIndex(HdcStore& store, std::string table, int hash_bits)
    : store_(store), table_(std::move(table)), hash_bits_(hash_bits) {}

void KeyIndex::create_table(sqlite3* db) {
    // The BLOBs stand last so that load_batches can read the small columns of a row without
    // passing through them.
    exec_on(db, std::string("CREATE TABLE IF NOT EXISTS ") + KEY_INDEX_TABLE +
                    " (id INTEGER PRIMARY KEY, tbl TEXT NOT NULL, hash_bits INTEGER NOT NULL, "
                    "count INTEGER NOT NULL, live INTEGER NOT NULL, lo INTEGER NOT NULL, "
                    "hi INTEGER NOT NULL, bloom BLOB NOT NULL, entries BLOB NOT NULL)");
    // SQLite takes the schema from the index's own name and allows only a bare table name after
    // ON, hence KEY_INDEX_NAME there.
    exec_on(db, std::string("CREATE INDEX IF NOT EXISTS ") + SIDECAR_SCHEMA + ".\"" +
                    KEY_INDEX_NAME + "/tbl\" ON " + KEY_INDEX_NAME + " (tbl)");
}

void KeyIndex::clear_all(sqlite3* db) {
    if (index_table_exists(db)) exec_on(db, std::string("DELETE FROM ") + KEY_INDEX_TABLE);
}

void KeyIndex::clear_table(sqlite3* db, const std::string& table) {
    if (!index_table_exists(db)) return;
    StoreStatement st(db, std::string("DELETE FROM ") + KEY_INDEX_TABLE + " WHERE tbl = ?1");
    st.bind_text(1, table);
    st.step();
}

bool KeyIndex::usable() {
    if (!index_table_exists(store_)) return false;
    StoreStatement st(store_.handle(), "SELECT count(*), min(hash_bits), max(hash_bits) FROM " +
                                           std::string(KEY_INDEX_TABLE) + " WHERE tbl = ?1");
    st.bind_text(1, table_);
    // Smallest and largest width must both match, so a single batch of another width rules out the
    // whole index. A table without batches gives a count of 0.
    return st.step() && st.column_int(0) > 0 && st.column_int(1) == hash_bits_ &&
           st.column_int(2) == hash_bits_;
}

void KeyIndex::clear() {
    batches_.clear();
    clear_table(store_.handle(), table_);
}

bool KeyIndex::too_many_batches(int spare, std::size_t batch_rows) {
    if (!index_table_exists(store_)) return false;
    StoreStatement st(store_.handle(), "SELECT count(*), total(live) FROM " +
                                           std::string(KEY_INDEX_TABLE) + " WHERE tbl = ?1");
    st.bind_text(1, table_);
    if (!st.step()) return false;
    // The batches that the live rows would fill completely; one more is allowed for a part-filled
    // last one. With 250,000 live rows, batch_rows 100,000 and spare 8, the answer is true from 12
    // batches on (2 + 1 + 8 = 11 are allowed).
    const auto full = std::int64_t(sqlite3_column_double(st.handle(), 1)) /
                      std::int64_t(std::max<std::size_t>(1, batch_rows));
    return st.column_int(0) > full + 1 + std::max(0, spare);
}

// The order of `rows` is relied on, not checked: the first and last row of each slice give its lo
// and hi, and lookups halve over the stored order. 250 rows at 100 a batch become batches of 100,
// 100 and 50. The list from load_batches is not extended.
void KeyIndex::add(const std::vector<IndexedRow>& rows, std::size_t batch_rows) {
    if (rows.empty()) return;
    const std::string t = KEY_INDEX_TABLE;
    create_table(store_.handle());
    StoreStatement ins(store_.handle(), "INSERT INTO " + t +
                                            " (tbl, hash_bits, count, live, lo, hi, bloom, "
                                            "entries) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7)");
    batch_rows = std::max<std::size_t>(1, batch_rows);
    std::vector<std::uint32_t> bloom;
    for (std::size_t from = 0; from < rows.size(); from += batch_rows) {
        const std::size_t n = std::min(batch_rows, rows.size() - from);
        bloom.assign(BlockBloom::words_for(n), 0);
        for (std::size_t i = from; i < from + n; ++i)
            BlockBloom::insert(bloom.data(), bloom.size(), rows[i].hash);
        ins.bind_text(1, table_);
        bind_int(ins, 2, hash_bits_);
        bind_int(ins, 3, std::int64_t(n));
        // SQLite's integers are signed, so a hash of 2^63 or more is stored as a negative number
        // and cast back by load_batches. Comparing lo or hi in SQL would therefore give the wrong
        // order.
        bind_int(ins, 4, std::int64_t(rows[from].hash));
        bind_int(ins, 5, std::int64_t(rows[from + n - 1].hash));
        // SQLITE_STATIC means that SQLite keeps only the pointers: the filter and the rows must
        // stay unchanged until the step is done. The filter's buffer is refilled, and bound again,
        // in the next round.
        if (sqlite3_bind_blob64(ins.handle(), 6, bloom.data(), bloom.size() * sizeof bloom[0],
                                SQLITE_STATIC) != SQLITE_OK ||
            sqlite3_bind_blob64(ins.handle(), 7, rows.data() + from, n * sizeof(IndexedRow),
                                SQLITE_STATIC) != SQLITE_OK) {
            throw_store_error(store_.handle());
        }
        ins.step();
        ins.reset();
    }
}

std::size_t KeyIndex::load_batches() {
    batches_.clear();
    if (!index_table_exists(store_)) return 0;
    StoreStatement st(store_.handle(), "SELECT id, count, live, lo, hi FROM " +
                                           std::string(KEY_INDEX_TABLE) +
                                           " WHERE tbl = ?1 ORDER BY id");
    st.bind_text(1, table_);
    while (st.step()) {
        batches_.push_back({st.column_int(0), std::uint32_t(st.column_int(1)),
                            std::uint32_t(st.column_int(2)), std::uint64_t(st.column_int(3)),
                            std::uint64_t(st.column_int(4))});
    }
    return batches_.size();
}

// Goes through the hashes between b.lo and b.hi once against the filter, and a second time beside
// the entries if many pass. It seeks by itself, so batches may be asked in any order. `found` runs
// while the BLOB is open and must not change this batch's row, which would make the handle expire.
void KeyIndex::find_in_batch(std::size_t bi, HashSource& hashes,
                             const std::function<void(const IndexHit&)>& found) {
    const Batch& b = batches_.at(bi);
    std::vector<std::uint32_t> bloom;
    {
        StoreStatement bloom_of(
            store_.handle(),
            "SELECT bloom FROM " + std::string(KEY_INDEX_TABLE) + " WHERE id = ?1");
        bind_int(bloom_of, 1, b.id);
        if (!bloom_of.step()) throw_store_error(store_.handle());
        const auto bytes = std::size_t(sqlite3_column_bytes(bloom_of.handle(), 0));
        bloom.resize(bytes / sizeof(std::uint32_t));
        if (!bloom.empty())
            std::memcpy(bloom.data(), sqlite3_column_blob(bloom_of.handle(), 0),
                        bloom.size() * sizeof bloom[0]);
    }
    // A filter of the wrong size (a damaged store) holds, as far as the merge knows, all.
    const bool whole = bloom.size() < 8 || bloom.size() % 8;

    // The hashes the batch may hold, kept only while few enough to be looked up one by one;
    // past that the batch is read through once beside the hashes.
    const std::size_t few = b.count / 16;
    // With 1000 entries `few` is 62, and the 63rd hash that passes the filter switches to reading
    // the batch through. Below 16 entries `few` is 0, so the first one does.
    std::vector<std::uint64_t> probes;
    bool dense = false;
    std::uint64_t h = 0, last = 0;
    bool any = false;
    hashes.seek(b.lo);
    while (hashes.next(h) && h <= b.hi) {
        // Zero is a possible hash, so `any` is needed to tell a first hash of 0 from a repeat.
        if (any && h == last) continue;
        any = true;
        last = h;
        if (!whole && !BlockBloom::may_hold(bloom.data(), bloom.size(), BlockBloom::remix(h)))
            continue;
        if (probes.size() >= few) {
            dense = true;
            break;
        }
        probes.push_back(h);
    }
    if (!dense && probes.empty()) return;
    bloom = {};

    IndexBlob blob(store_.handle(), "entries", b.id, false);
    const auto hit = [&](const IndexedRow& e, std::size_t slot) {
        // Striking out overwrites the row id alone; the hash stays, so the batch remains sorted
        // for both ways of searching.
        if (e.rowid != STRUCK) found({e.rowid, e.hash, std::uint32_t(bi), std::uint32_t(slot)});
    };
    if (dense) {
        probes = {};
        constexpr std::size_t CHUNK = 4096;
        std::vector<IndexedRow> chunk(CHUNK);
        // The filter pass has already used up part of the hashes, so they are taken from the
        // batch's start again.
        hashes.seek(b.lo);
        bool more = hashes.next(h);
        for (std::size_t at = 0; at < b.count && more; at += CHUNK) {
            const std::size_t n = std::min<std::size_t>(CHUNK, b.count - at);
            blob.read(chunk.data(), n * sizeof(IndexedRow), at * sizeof(IndexedRow));
            for (std::size_t i = 0; i < n && more; ++i) {
                while (more && h < chunk[i].hash) more = hashes.next(h);
                // h is not moved on after a hit, so a run of entries with one hash is found whole:
                // entries 5, 5, 9 against hashes 5, 9 hit slots 0, 1 and 2.
                if (more && h == chunk[i].hash) hit(chunk[i], at + i);
            }
        }
        return;
    }
    // A few hashes: each looked up by halving, a few small reads apiece.
    for (const std::uint64_t p : probes) {
        // Finds the first slot whose hash is not below p, then walks the run of equal ones. For p
        // = 7 in 3, 7, 7, 9 the halving ends at slot 1, and slots 1 and 2 are handed over before
        // the 9 stops it.
        std::size_t lo = 0, hi = b.count;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (blob.entry(mid).hash < p) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        for (std::size_t s = lo; s < b.count; ++s) {
            const IndexedRow e = blob.entry(s);
            if (e.hash != p) break;
            hit(e, s);
        }
    }
}

// Struck-out entries are included, so that a position in the result is still the slot that the
// strike bits name.
std::vector<IndexedRow> KeyIndex::read_batch(const Batch& b) {
    std::vector<IndexedRow> rows(b.count);
    IndexBlob blob(store_.handle(), "entries", b.id, false);
    if (b.count) blob.read(rows.data(), rows.size() * sizeof(IndexedRow), 0);
    return rows;
}

void KeyIndex::drop_batch(const Batch& b) {
    StoreStatement st(store_.handle(),
                      "DELETE FROM " + std::string(KEY_INDEX_TABLE) + " WHERE id = ?1");
    bind_int(st, 1, b.id);
    st.step();
}

// Needs the list that the hits were found with, since `struck` goes by its positions. A batch is
// dropped, rewritten or struck in place, depending on how many live entries it keeps.
void KeyIndex::remove_struck(const std::vector<std::vector<bool>>& struck, std::size_t batch_rows) {
    StoreStatement set_live(
        store_.handle(), "UPDATE " + std::string(KEY_INDEX_TABLE) + " SET live = ?2 WHERE id = ?1");
    const std::size_t n_batches = batches_.size();
    for (std::size_t bi = 0; bi < std::min(n_batches, struck.size()); ++bi) {
        const std::vector<bool>& bits = struck[bi];
        const std::size_t gone = std::size_t(std::count(bits.begin(), bits.end(), true));
        if (gone == 0) continue;
        const Batch b = batches_[bi];
        // From 100 entries with 60 live, striking 15 leaves 45, less than half, and the batch is
        // rewritten; striking 10 leaves 50, and it is struck in place. The comparison keeps the
        // unsigned difference from wrapping around.
        const std::size_t live = b.live > gone ? b.live - gone : 0;
        if (live == 0) {
            drop_batch(b);
        } else if (live * 2 < b.count) {
            // Mostly struck out: written anew, with a filter of only the rows that stay.
            std::vector<IndexedRow> rows = read_batch(b);
            for (std::size_t i = 0; i < rows.size() && i < bits.size(); ++i) {
                // Marked like the entries struck out by earlier merges, so that one pass removes
                // both; it keeps the order that `add` needs.
                if (bits[i]) rows[i].rowid = STRUCK;
            }
            rows.erase(std::remove_if(rows.begin(), rows.end(),
                                      [](const IndexedRow& r) { return r.rowid == STRUCK; }),
                       rows.end());
            drop_batch(b);
            add(rows, batch_rows);
        } else {
            IndexBlob blob(store_.handle(), "entries", b.id, true);
            for (std::size_t i = 0; i < bits.size() && i < b.count; ++i) {
                if (!bits[i]) continue;
                // Only the 8 bytes of the row id are written, for slot 3 those from byte 56 on.
                blob.write(&STRUCK, sizeof STRUCK,
                           i * sizeof(IndexedRow) + offsetof(IndexedRow, rowid));
            }
            // Updating the row makes the open BLOB handle expire, so the live count follows the
            // last strike.
            bind_int(set_live, 1, b.id);
            bind_int(set_live, 2, std::int64_t(live));
            set_live.step();
            set_live.reset();
        }
    }
    // Dropped and rewritten batches no longer match their positions, so another lookup has to
    // start with load_batches.
    batches_.clear();
}

}  // namespace meridan
