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
static_assert(sizeof(IndexedRow) == 16);

/// The row id of a struck-out entry; SQLite never gives it to a row of its own accord.
constexpr std::int64_t STRUCK = std::numeric_limits<std::int64_t>::min();

/// A Bloom filter split into blocks of 256 bits, one block per key, 8 bits set in it: one
/// cache line read per probe. About 24 bits per key, which lets through some 0.02 % of the keys
/// that a batch does not hold (0.13 % at 16 bits, each costing a lookup in the batch).
class BlockBloom {
  public:
    static std::size_t words_for(std::size_t keys) {
        return std::max<std::size_t>(1, (keys * 24 + 255) / 256) * 8;
    }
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
    /// Asks the processor for the block of a probe to come.
    static void prefetch([[maybe_unused]] const std::uint32_t* words,
                         [[maybe_unused]] std::size_t n_words,
                         [[maybe_unused]] std::uint64_t mixed) {
#if defined(__GNUC__)
        __builtin_prefetch(words + block_of(mixed, n_words) * 8);
#endif
    }
    // The hashes of a test that keeps few bits are spread over the filter all the same. One to
    // one, so that equal results mean equal hashes.
    static std::uint64_t remix(std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    }

  private:
    static std::size_t block_of(std::uint64_t h, std::size_t n_words) {
        return std::size_t(((h >> 32) * std::uint64_t(n_words / 8)) >> 32);
    }
    static std::uint32_t bit(std::uint64_t h, int i) {
        static constexpr std::uint32_t SALT[8] = {0x47b6137bU, 0x44974d91U, 0x8824ad5bU,
                                                  0xa2b7289dU, 0x705495c7U, 0x2df1424bU,
                                                  0x9efc4947U, 0x5c6bfb31U};
        return std::uint32_t(1) << ((std::uint32_t(h) * SALT[i]) >> 27);
    }
};

/// An open BLOB of the index, read or written in place.
class IndexBlob {
  public:
    IndexBlob(sqlite3* db, const char* column, std::int64_t id, bool write) : db_(db) {
        if (sqlite3_blob_open(db, SIDECAR_SCHEMA, KEY_INDEX_NAME, column, id, write ? 1 : 0,
                              &blob_) != SQLITE_OK) {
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

/// Room for `more` hits at once, so that a batch of a million hits does not make the list
/// twice as large as it needs to be.
void make_room(std::vector<IndexHit>& out, std::size_t more) {
    if (out.capacity() < out.size() + more) out.reserve(out.size() + more + 65536);
}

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
    exec_on(db, std::string("CREATE TABLE IF NOT EXISTS ") + KEY_INDEX_TABLE +
                    " (id INTEGER PRIMARY KEY, tbl TEXT NOT NULL, hash_bits INTEGER NOT NULL, "
                    "count INTEGER NOT NULL, live INTEGER NOT NULL, lo INTEGER NOT NULL, "
                    "hi INTEGER NOT NULL, bloom BLOB NOT NULL, entries BLOB NOT NULL)");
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
    const auto full = std::int64_t(sqlite3_column_double(st.handle(), 1)) /
                      std::int64_t(std::max<std::size_t>(1, batch_rows));
    return st.column_int(0) > full + 1 + std::max(0, spare);
}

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
        bind_int(ins, 4, std::int64_t(rows[from].hash));
        bind_int(ins, 5, std::int64_t(rows[from + n - 1].hash));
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

std::vector<IndexHit> KeyIndex::find(const std::vector<HashedRow>& sorted) {
    batches_.clear();
    std::vector<IndexHit> out;
    if (!index_table_exists(store_)) return out;
    {
        StoreStatement st(store_.handle(), "SELECT id, count, live, lo, hi FROM " +
                                               std::string(KEY_INDEX_TABLE) +
                                               " WHERE tbl = ?1 ORDER BY id");
        st.bind_text(1, table_);
        while (st.step()) {
            batches_.push_back({st.column_int(0), std::uint32_t(st.column_int(1)),
                                std::uint32_t(st.column_int(2)), std::uint64_t(st.column_int(3)),
                                std::uint64_t(st.column_int(4))});
        }
    }
    StoreStatement bloom_of(store_.handle(),
                            "SELECT bloom FROM " + std::string(KEY_INDEX_TABLE) + " WHERE id = ?1");
    // Every batch is probed with the same hashes: remixed once, and read as a plain array.
    std::vector<std::uint64_t> mixed(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) mixed[i] = BlockBloom::remix(sorted[i].hash);
    std::vector<std::uint32_t> bloom;
    std::vector<std::uint32_t> probes;  // positions in `sorted` of the hashes the batch may hold
    std::vector<IndexedRow> chunk;
    for (std::size_t bi = 0; bi < batches_.size(); ++bi) {
        const Batch& b = batches_[bi];
        bind_int(bloom_of, 1, b.id);
        if (!bloom_of.step()) throw_store_error(store_.handle());
        const auto bytes = std::size_t(sqlite3_column_bytes(bloom_of.handle(), 0));
        bloom.resize(bytes / sizeof(std::uint32_t));
        if (!bloom.empty())
            std::memcpy(bloom.data(), sqlite3_column_blob(bloom_of.handle(), 0),
                        bloom.size() * sizeof bloom[0]);
        bloom_of.reset();
        // A filter of the wrong size (a damaged store) holds, as far as the merge knows, all.
        const bool whole = bloom.size() < 8 || bloom.size() % 8;

        probes.clear();
        const auto by_hash = [](const HashedRow& r, std::uint64_t h) { return r.hash < h; };
        const std::size_t from = std::size_t(
            std::lower_bound(sorted.begin(), sorted.end(), b.lo, by_hash) - sorted.begin());
        const std::size_t to = std::size_t(
            std::upper_bound(sorted.begin(), sorted.end(), b.hi,
                             [](std::uint64_t h, const HashedRow& r) { return h < r.hash; }) -
            sorted.begin());
        constexpr std::size_t AHEAD = 8;
        for (std::size_t i = from; i < to; ++i) {
            if (!whole && i + AHEAD < to)
                BlockBloom::prefetch(bloom.data(), bloom.size(), mixed[i + AHEAD]);
            if (i != from && mixed[i - 1] == mixed[i]) continue;
            if (whole || BlockBloom::may_hold(bloom.data(), bloom.size(), mixed[i]))
                probes.push_back(std::uint32_t(i));
        }
        if (probes.empty()) continue;

        IndexBlob blob(store_.handle(), "entries", b.id, false);
        const auto found = [&](const IndexedRow& e, std::size_t slot, std::uint32_t entry) {
            if (e.rowid != STRUCK)
                out.push_back({e.rowid, std::uint32_t(bi), std::uint32_t(slot), entry});
        };
        if (probes.size() * 16 >= b.count) {
            make_room(out, std::min<std::size_t>(b.live, probes.size()));
            // Most of the batch is wanted: read it through once, beside the sorted hashes.
            constexpr std::size_t CHUNK = 4096;
            chunk.resize(CHUNK);
            std::size_t p = 0;
            for (std::size_t at = 0; at < b.count && p < probes.size(); at += CHUNK) {
                const std::size_t n = std::min<std::size_t>(CHUNK, b.count - at);
                blob.read(chunk.data(), n * sizeof(IndexedRow), at * sizeof(IndexedRow));
                for (std::size_t i = 0; i < n; ++i) {
                    while (p < probes.size() && sorted[probes[p]].hash < chunk[i].hash) ++p;
                    if (p == probes.size()) break;
                    if (sorted[probes[p]].hash == chunk[i].hash) found(chunk[i], at + i, probes[p]);
                }
            }
        } else {
            // A few hashes: each looked up by halving, a few small reads apiece.
            make_room(out, probes.size());
            for (const std::uint32_t p : probes) {
                const std::uint64_t h = sorted[p].hash;
                std::size_t lo = 0, hi = b.count;
                while (lo < hi) {
                    const std::size_t mid = lo + (hi - lo) / 2;
                    if (blob.entry(mid).hash < h) {
                        lo = mid + 1;
                    } else {
                        hi = mid;
                    }
                }
                for (std::size_t s = lo; s < b.count; ++s) {
                    const IndexedRow e = blob.entry(s);
                    if (e.hash != h) break;
                    found(e, s, p);
                }
            }
        }
    }
    return out;
}

std::uint64_t KeyIndex::hash_at(const IndexHit& hit) {
    IndexBlob blob(store_.handle(), "entries", batches_.at(hit.batch).id, false);
    return blob.entry(hit.slot).hash;
}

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

void KeyIndex::remove(std::vector<IndexHit> hits, std::size_t batch_rows) {
    std::sort(hits.begin(), hits.end(), [](const IndexHit& a, const IndexHit& b) {
        return a.batch < b.batch || (a.batch == b.batch && a.slot < b.slot);
    });
    hits.erase(std::unique(hits.begin(), hits.end(),
                           [](const IndexHit& a, const IndexHit& b) {
                               return a.batch == b.batch && a.slot == b.slot;
                           }),
               hits.end());
    StoreStatement set_live(
        store_.handle(), "UPDATE " + std::string(KEY_INDEX_TABLE) + " SET live = ?2 WHERE id = ?1");
    for (std::size_t from = 0; from < hits.size();) {
        std::size_t to = from;
        while (to < hits.size() && hits[to].batch == hits[from].batch) ++to;
        const Batch& b = batches_.at(hits[from].batch);
        const std::size_t gone = to - from;
        const std::size_t live = b.live > gone ? b.live - gone : 0;
        if (live == 0) {
            drop_batch(b);
        } else if (live * 2 < b.count) {
            // Mostly struck out: written anew, with a filter of only the rows that stay.
            std::vector<IndexedRow> rows = read_batch(b);
            for (std::size_t i = from; i < to; ++i) rows.at(hits[i].slot).rowid = STRUCK;
            rows.erase(std::remove_if(rows.begin(), rows.end(),
                                      [](const IndexedRow& r) { return r.rowid == STRUCK; }),
                       rows.end());
            drop_batch(b);
            add(rows, batch_rows);
        } else {
            IndexBlob blob(store_.handle(), "entries", b.id, true);
            for (std::size_t i = from; i < to; ++i) {
                blob.write(&STRUCK, sizeof STRUCK,
                           hits[i].slot * sizeof(IndexedRow) + offsetof(IndexedRow, rowid));
            }
            bind_int(set_live, 1, b.id);
            bind_int(set_live, 2, std::int64_t(live));
            set_live.step();
            set_live.reset();
        }
        from = to;
    }
    batches_.clear();
}

}  // namespace meridan
