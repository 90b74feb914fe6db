#include "hdc/hdc_merge.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/user_error.h"
#include "hdc/hdc_key_index.h"
#include "hdc/hdc_names.h"
#include "hdc/hdc_pseudonyms.h"
#include "hdc/hdc_spill.h"
#include "hdc/hdc_texts.h"
#include "hdc/store_pause.h"

namespace meridan {
namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
}

/// Hash of one stored value (nullptr: null), the same for an entry's value and for its stored copy.
std::uint64_t hash_value(const char* p, std::size_t n, bool null) {
    if (null) return 0x5bd1e995ULL;
    std::uint64_t h = 1469598103934665603ULL;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ULL;
    return mix(h, n);
}

/// Appends one key value to a row's key bytes: a null and a text never look alike, and nor do
/// two different runs of texts.
void append_key_value(std::string& out, const char* p, std::size_t n, bool null) {
    if (null) {
        out.push_back('\0');
        return;
    }
    // A mark, then the length in one byte when short (nearly every key), else 0xFF and four.
    out.push_back('\1');
    if (n < 0xFF) {
        out.push_back(char(n));
    } else {
        out.push_back(char(0xFF));
        const auto len = std::uint32_t(n);
        out.append(reinterpret_cast<const char*>(&len), sizeof len);
    }
    out.append(p, n);
}

/// The hash (all 64 bits) and the bytes of the key that columns `first`.. of the current row of
/// `st` hold, as the entry's rows are hashed.
std::uint64_t stored_key(sqlite3_stmt* st, int first, int n, std::string& key) {
    std::uint64_t h = 0;
    key.clear();
    for (int i = first; i < first + n; ++i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        const auto bytes = std::size_t(sqlite3_column_bytes(st, i));
        const bool null = sqlite3_column_type(st, i) == SQLITE_NULL;
        h = mix(h * 31, hash_value(p, bytes, null));
        append_key_value(key, p, bytes, null);
    }
    return h;
}

/// Only the bytes of that key, for comparing.
void stored_key_bytes(sqlite3_stmt* st, int first, int n, std::string& key) {
    key.clear();
    for (int i = first; i < first + n; ++i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        append_key_value(key, p, std::size_t(sqlite3_column_bytes(st, i)),
                         sqlite3_column_type(st, i) == SQLITE_NULL);
    }
}

/// The bits of a key hash that the merge keeps: all of them, but fewer in tests, so that
/// different keys share hashes.
std::uint64_t hash_mask(int bits) {
    return bits >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << std::max(bits, 0)) - 1;
}

bool same_name(const std::string& a, const std::string& b) {
    return sqlite3_stricmp(a.c_str(), b.c_str()) == 0;
}

bool same_names(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_name);
}

std::string column_list(const std::vector<std::string>& columns) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ", ";
        out += quote_identifier(columns[i]);
    }
    return out;
}

/// Keeps only the last row (highest row id, which is the combined order) of each key group: the
/// whole-table way, for a table whose stored rows may repeat a key. SQLite sorts, spilling to
/// temporary files rather than memory.
void remove_duplicates(HdcStore& store, const std::string& table,
                       const std::vector<std::string>& key_columns, const std::string& rowid) {
    const std::string t = quote_identifier(table);
    store.exec("DELETE FROM " + t + " WHERE " + rowid + " NOT IN (SELECT max(" + rowid + ") FROM " +
               t + " GROUP BY " + column_list(key_columns) + ")");
}

/// The most distinct keys, and their bytes, that one hash may stand for before the merge gives up
/// its own matching for SQLite's grouping of the whole table: by chance a 64-bit hash never
/// gathers more than a few; only a file made to collide does.
constexpr std::size_t MAX_KEYS_OF_ONE_HASH = 4096;
constexpr std::size_t MAX_KEY_BYTES_OF_ONE_HASH = std::size_t(16) << 20;

struct ByHash {
    bool operator()(const IndexedRow& a, const IndexedRow& b) const {
        return a.hash < b.hash || (a.hash == b.hash && a.rowid < b.rowid);
    }
};

/// Row ids that go, as runs of consecutive ids: a re-imported unit's rows go as one run.
class GoneRows {
  public:
    explicit GoneRows(std::size_t memory) : runs_(memory) {}
    void add(std::int64_t id) {
        if (have_ && id >= cur_.from && id <= cur_.to + 1) {
            cur_.to = std::max(cur_.to, id);
            return;
        }
        if (have_) runs_.push(cur_);
        cur_ = {id, id};
        have_ = true;
    }
    /// Hands each run to `f`, in ascending order, runs that touch joined. Once only.
    template <class F>
    void each(F f) {
        if (have_) runs_.push(cur_);
        have_ = false;
        Run r{}, acc{};
        bool any = false;
        while (runs_.next(r)) {
            if (any && r.from <= acc.to + 1) {
                acc.to = std::max(acc.to, r.to);
                continue;
            }
            if (any) f(acc.from, acc.to);
            acc = r;
            any = true;
        }
        if (any) f(acc.from, acc.to);
    }

  private:
    struct Run {
        std::int64_t from, to;
    };
    struct ByFrom {
        bool operator()(const Run& a, const Run& b) const {
            return a.from < b.from || (a.from == b.from && a.to < b.to);
        }
    };
    SpillSort<Run, ByFrom> runs_;
    Run cur_{};
    bool have_ = false;
};

/// Reads the key of rows of a table by row id: row to row while the ids asked for lie close
/// together (a re-imported unit's rows stand side by side), a new seek over a wider gap or back.
class KeyCursor {
  public:
    KeyCursor(HdcStore& store, const std::string& table,
              const std::vector<std::string>& key_columns, const std::string& rowid,
              sqlite3_int64 last)
        : st_(store.handle(), "SELECT " + rowid + ", " + column_list(key_columns) + " FROM " +
                                  quote_identifier(table) + " WHERE " + rowid + " >= ?1 AND " +
                                  rowid + " <= ?2"),
          n_(int(key_columns.size())),
          last_(last) {}

    /// Moves to row `id`; false when the table has no such row (up to `last`).
    bool seek(sqlite3_int64 id) {
        constexpr sqlite3_int64 GAP = 64;
        if (!started_ || id < from_ || (have_ && (id < at_ || id > at_ + GAP))) {
            st_.reset();
            if (sqlite3_bind_int64(st_.handle(), 1, id) != SQLITE_OK ||
                sqlite3_bind_int64(st_.handle(), 2, last_) != SQLITE_OK) {
                throw_store_error(sqlite3_db_handle(st_.handle()));
            }
            started_ = true;
            from_ = id;
            step();
        }
        while (have_ && at_ < id) step();
        return have_ && at_ == id;
    }
    /// The bytes of the current row's key.
    const std::string& key() {
        if (!keyed_) {
            stored_key_bytes(st_.handle(), 1, n_, key_);
            keyed_ = true;
        }
        return key_;
    }
    /// The hash (all 64 bits) of the current row's key.
    std::uint64_t hash() {
        std::string bytes;
        return stored_key(st_.handle(), 1, n_, bytes);
    }

  private:
    void step() {
        have_ = st_.step();
        keyed_ = false;
        if (have_) at_ = st_.column_int(0);
    }

    StoreStatement st_;
    int n_;
    sqlite3_int64 last_;
    bool started_ = false, have_ = false, keyed_ = false;
    sqlite3_int64 at_ = 0, from_ = 0;
    std::string key_;
};

/// The bytes of every entry row's key, written in row id order as the rows go in, and read back by
/// row id: the entry's side of every comparison of keys, without reading its rows again.
class EntryKeyFile {
  public:
    EntryKeyFile(sqlite3_int64 first_id, std::size_t memory)
        : first_(first_id),
          ends_(memory / 4),
          bytes_(memory / 4),
          end_window_(ends_),
          byte_window_(bytes_) {}

    /// Adds the key of the next row id.
    void append(const char* p, std::size_t n) {
        bytes_.push_many(p, n);
        ends_.push(bytes_.size());
    }
    /// The key of row `id`; false when the entry has no such row.
    bool key(sqlite3_int64 id, std::string_view& out) {
        if (id < first_ || std::uint64_t(id - first_) >= ends_.size()) return false;
        const std::uint64_t i = std::uint64_t(id - first_);
        std::uint64_t from = 0, to = 0;
        if (i == 0) {
            to = *end_window_.get(0, 1);
        } else {
            const std::uint64_t* e = end_window_.get(i - 1, 2);
            from = e[0];
            to = e[1];
        }
        const std::size_t n = std::size_t(to - from);
        const char* p = n ? byte_window_.get(from, n) : "";
        if (!p) return false;
        out = std::string_view(p, n);
        return true;
    }

  private:
    sqlite3_int64 first_;
    SpillList<std::uint64_t> ends_;
    SpillList<char> bytes_;
    SpillWindow<std::uint64_t> end_window_;
    SpillWindow<char> byte_window_;
};

/// The entry's rows that stay (of each key the last), in the order of their hashes: the rows
/// the stored rows are matched against, and the index's new batch.
class KeptRows {
  public:
    explicit KeptRows(std::size_t memory) : list_(memory) {}
    void push(const IndexedRow& r) {
        if (list_.size() % SAMPLE == 0) samples_.push_back(r.hash);
        list_.push(r);
    }
    SpillList<IndexedRow>& list() { return list_; }
    /// A position from which on every row with a hash not below `h` stands.
    std::uint64_t position_before(std::uint64_t h) const {
        const auto it = std::lower_bound(samples_.begin(), samples_.end(), h);
        return it == samples_.begin() ? 0 : std::uint64_t(it - samples_.begin() - 1) * SAMPLE;
    }

  private:
    static constexpr std::uint64_t SAMPLE = 4096;
    SpillList<IndexedRow> list_;
    std::vector<std::uint64_t> samples_;
};

/// Reads the kept rows from a hash on: their hashes for the index's lookup, or the rows of each
/// hash asked for, in ascending order.
class KeptReader : public HashSource {
  public:
    explicit KeptReader(KeptRows& kept) : kept_(kept), reader_(kept.list()) {}

    void seek(std::uint64_t from) override {
        reader_.seek(kept_.position_before(from));
        while (const IndexedRow* r = reader_.peek()) {
            if (r->hash >= from) break;
            reader_.pop();
        }
        group_valid_ = false;
    }
    bool next(std::uint64_t& hash) override {
        const IndexedRow* r = reader_.peek();
        if (!r) return false;
        hash = r->hash;
        reader_.pop();
        return true;
    }

    /// The rows of hash `h`, for hashes asked for in ascending order after a `seek`; false when
    /// more rows share it than the merge matches one by one.
    bool rows_of(std::uint64_t h, const std::vector<std::int64_t>*& rows) {
        rows = &group_;
        if (group_valid_ && group_hash_ == h) return true;
        group_.clear();
        group_hash_ = h;
        group_valid_ = true;
        while (const IndexedRow* r = reader_.peek()) {
            if (r->hash > h) break;
            if (r->hash == h) {
                if (group_.size() >= MAX_KEYS_OF_ONE_HASH) return false;
                group_.push_back(r->rowid);
            }
            reader_.pop();
        }
        return true;
    }

  private:
    KeptRows& kept_;
    SpillReader<IndexedRow> reader_;
    std::vector<std::int64_t> group_;
    std::uint64_t group_hash_ = 0;
    bool group_valid_ = false;
};

enum class Within { Done, TooManyKeys, Scattered };

/// The keep-last rule among the entry's own rows, sorted by hash then row id: a row alone with
/// its hash stays without its key being read; of rows that share a hash, the keys are compared,
/// and of each key only the last stays. Stops when one hash stands for too many keys, or when
/// the rows that share hashes lie too far apart.
Within keep_last_within(SpillSort<IndexedRow, ByHash>& entry, EntryKeyFile& rows, GoneRows& gone,
                        KeptRows& kept, std::uint64_t max_seeks) {
    struct Key {
        std::string bytes;
        std::int64_t last;
    };
    std::vector<Key> keys;  // the distinct keys of the current hash
    std::size_t key_bytes = 0;
    std::uint64_t jumps = 0;
    sqlite3_int64 last_read = std::numeric_limits<sqlite3_int64>::min() / 2;
    IndexedRow cur{}, nxt{};
    bool have = entry.next(cur);
    while (have) {
        bool more = entry.next(nxt);
        if (!more || nxt.hash != cur.hash) {
            kept.push(cur);
            cur = nxt;
            have = more;
            continue;
        }
        keys.clear();
        key_bytes = 0;
        const std::uint64_t h = cur.hash;
        for (;;) {
            std::string_view k;
            if (!rows.key(cur.rowid, k)) {
                throw UserError(MERGED_ROW_GONE_TEXT);
            }
            // Rows of one hash far apart in the entry: each read of a key is a jump.
            if ((cur.rowid < last_read || cur.rowid > last_read + 64) && ++jumps > max_seeks)
                return Within::Scattered;
            last_read = cur.rowid;
            auto it =
                std::find_if(keys.begin(), keys.end(), [&](const Key& x) { return x.bytes == k; });
            if (it != keys.end()) {
                gone.add(it->last);
                it->last = cur.rowid;
            } else {
                key_bytes += k.size();
                if (keys.size() >= MAX_KEYS_OF_ONE_HASH || key_bytes > MAX_KEY_BYTES_OF_ONE_HASH)
                    return Within::TooManyKeys;
                keys.push_back({std::string(k), cur.rowid});
            }
            if (!more || nxt.hash != h) break;
            cur = nxt;
            more = entry.next(nxt);
        }
        std::sort(keys.begin(), keys.end(),
                  [](const Key& a, const Key& b) { return a.last < b.last; });
        for (const Key& k : keys) kept.push({h, k.last});
        cur = nxt;
        have = more;
    }
    return Within::Done;
}

/// The same rule by SQLite's grouping of the entry's rows (row id above `stored_max`), which
/// sorts on disk; then the rows that stay, sorted by hash, become `kept`.
void keep_last_by_grouping(HdcStore& store, const std::string& table,
                           const std::vector<std::string>& key_columns, const std::string& rowid,
                           sqlite3_int64 stored_max, std::uint64_t mask, std::size_t memory,
                           KeptRows& kept) {
    const std::string t = quote_identifier(table);
    {
        StoreStatement del(store.handle(), "DELETE FROM " + t + " WHERE " + rowid + " > ?1 AND " +
                                               rowid + " NOT IN (SELECT max(" + rowid + ") FROM " +
                                               t + " WHERE " + rowid + " > ?1 GROUP BY " +
                                               column_list(key_columns) + ")");
        if (sqlite3_bind_int64(del.handle(), 1, stored_max) != SQLITE_OK) {
            throw_store_error(store.handle());
        }
        del.step();
    }
    SpillSort<IndexedRow, ByHash> sorted(memory);
    {
        StoreStatement st(store.handle(), "SELECT " + rowid + ", " + column_list(key_columns) +
                                              " FROM " + t + " WHERE " + rowid + " > ?1");
        if (sqlite3_bind_int64(st.handle(), 1, stored_max) != SQLITE_OK) {
            throw_store_error(store.handle());
        }
        std::string key;
        while (st.step()) {
            sorted.push({stored_key(st.handle(), 1, int(key_columns.size()), key) & mask,
                         st.column_int(0)});
        }
    }
    IndexedRow r{};
    while (sorted.next(r)) kept.push(r);
}

/// A stored row that may share its key with a kept entry row: both row ids, the hash they share,
/// and where the stored row's index entry stands (NO_BATCH for none).
struct Candidate {
    std::int64_t stored;
    std::int64_t entry;
    std::uint64_t hash;
    std::uint32_t batch;
    std::uint32_t slot;
};
constexpr std::uint32_t NO_BATCH = ~std::uint32_t(0);

struct ByStoredRow {
    bool operator()(const Candidate& a, const Candidate& b) const {
        if (a.stored != b.stored) return a.stored < b.stored;
        if (a.entry != b.entry) return a.entry < b.entry;
        return a.batch < b.batch || (a.batch == b.batch && a.slot < b.slot);
    }
};
using Candidates = SpillSort<Candidate, ByStoredRow>;

/// Pairs a stored row of hash `h` with each kept entry row of that hash. False as
/// `KeptRows::rows_of`.
bool pair_with_kept(KeptReader& kept, const IndexHit& hit, Candidates& out) {
    const std::vector<std::int64_t>* rows = nullptr;
    if (!kept.rows_of(hit.hash, rows)) return false;
    for (const std::int64_t e : *rows) out.push({hit.rowid, e, hit.hash, hit.batch, hit.slot});
    return true;
}

/// The stored rows that may share a key with the kept entry rows, found the whole-table way: the
/// stored rows (row id <= `stored_max`) stream past once and are sorted by hash on disk, then
/// met with the kept rows' hashes.
bool scan_stored_rows(HdcStore& store, const std::string& table,
                      const std::vector<std::string>& key_columns, const std::string& rowid,
                      sqlite3_int64 stored_max, std::uint64_t mask, std::size_t memory,
                      KeptRows& kept, Candidates& out) {
    SpillSort<IndexedRow, ByHash> stored(memory);
    {
        StoreStatement st(store.handle(), "SELECT " + rowid + ", " + column_list(key_columns) +
                                              " FROM " + quote_identifier(table) + " WHERE " +
                                              rowid + " <= ?1");
        if (sqlite3_bind_int64(st.handle(), 1, stored_max) != SQLITE_OK) {
            throw_store_error(store.handle());
        }
        std::string key;
        while (st.step()) {
            stored.push({stored_key(st.handle(), 1, int(key_columns.size()), key) & mask,
                         st.column_int(0)});
        }
    }
    KeptReader reader(kept);
    reader.seek(0);
    IndexedRow r{};
    while (stored.next(r)) {
        if (!pair_with_kept(reader, {r.rowid, r.hash, NO_BATCH, 0}, out)) return false;
    }
    return true;
}

/// The same through the table's key index: batch by batch, only the stored rows whose hash is
/// one of the kept rows' are found.
bool find_indexed_rows(KeyIndex& index, KeptRows& kept, Candidates& out) {
    const std::size_t batches = index.load_batches();
    // The kept rows are read twice over at once: their hashes by the index's lookup, their row
    // ids to pair with what it finds.
    KeptReader hashes(kept), pairing(kept);
    bool fits = true;
    for (std::size_t bi = 0; bi < batches && fits; ++bi) {
        bool started = false;
        index.find_in_batch(bi, hashes, [&](const IndexHit& hit) {
            if (!fits) return;
            if (!started) {
                pairing.seek(hit.hash);
                started = true;
            }
            fits = pair_with_kept(pairing, hit, out);
        });
    }
    return fits;
}

/// Decides each candidate on its keys' bytes (different keys may share a hash): a stored row
/// whose key is a kept entry row's goes. Entries of the index that point at a row no longer
/// there or no longer of that hash (the table changed behind the import's back) are struck out
/// with the rows that go.
void match_candidates(HdcStore& store, const std::string& table,
                      const std::vector<std::string>& key_columns, const std::string& rowid,
                      sqlite3_int64 stored_max, EntryKeyFile& entry, std::uint64_t mask,
                      Candidates& candidates, GoneRows& gone,
                      std::vector<std::vector<bool>>& struck) {
    KeyCursor stored(store, table, key_columns, rowid, stored_max);
    Candidate c{};
    std::string_view entry_key;
    while (candidates.next(c)) {
        bool strike = true;
        if (stored.seek(c.stored)) {
            if (entry.key(c.entry, entry_key) && stored.key() == entry_key) {
                gone.add(c.stored);
            } else {
                strike = (stored.hash() & mask) != c.hash;
            }
        }
        if (strike && c.batch != NO_BATCH) {
            if (struck.size() <= c.batch) struck.resize(std::size_t(c.batch) + 1);
            std::vector<bool>& bits = struck[c.batch];
            if (bits.size() <= c.slot) bits.resize(std::size_t(c.slot) + 1);
            bits[c.slot] = true;
        }
    }
}

/// Deletes the rows of `gone` from `table`, a range at a time.
void delete_rows(HdcStore& store, const std::string& table, const std::string& rowid,
                 GoneRows& gone) {
    StoreStatement del(store.handle(), "DELETE FROM " + quote_identifier(table) + " WHERE " +
                                           rowid + " BETWEEN ?1 AND ?2");
    gone.each([&](std::int64_t from, std::int64_t to) {
        if (sqlite3_bind_int64(del.handle(), 1, from) != SQLITE_OK ||
            sqlite3_bind_int64(del.handle(), 2, to) != SQLITE_OK) {
            throw_store_error(store.handle());
        }
        del.step();
        del.reset();
    });
}

/// Adds the rows of `rows`, in its order, to the index, a batch at a time.
void add_to_index(KeyIndex& index, SpillList<IndexedRow>& rows, std::size_t batch_rows) {
    std::vector<IndexedRow> batch(std::min<std::uint64_t>(rows.size(), batch_rows));
    for (std::uint64_t at = 0; at < rows.size();) {
        batch.resize(batch_rows);
        batch.resize(rows.read(at, batch.data(), batch_rows));
        at += batch.size();
        index.add(batch, batch_rows);
    }
}

/// Makes the table's key index anew from its rows: once for a table that has none (or one that
/// no longer fits its keys), and when merges have left it too many batches. The rows are sorted
/// by hash on disk first, so that the batches cover ranges of hashes that do not overlap.
void rebuild_key_index(HdcStore& store, const std::string& table,
                       const std::vector<std::string>& key_columns, const std::string& rowid,
                       KeyIndex& index, std::uint64_t mask, std::size_t batch_rows,
                       std::size_t memory) {
    index.clear();
    SpillSort<IndexedRow, ByHash> sorted(memory);
    {
        StoreStatement st(store.handle(), "SELECT " + rowid + ", " + column_list(key_columns) +
                                              " FROM " + quote_identifier(table));
        std::string key;
        while (st.step()) {
            sorted.push({stored_key(st.handle(), 1, int(key_columns.size()), key) & mask,
                         st.column_int(0)});
        }
    }
    std::vector<IndexedRow> batch;
    IndexedRow r{};
    while (sorted.next(r)) {
        batch.push_back(r);
        if (batch.size() >= batch_rows) {
            index.add(batch, batch_rows);
            batch.clear();
        }
    }
    index.add(batch, batch_rows);
}

/// Rows of an entry made ready for the insert: the values as bound (pseudonymised), and each
/// row's key bytes. Kept and refilled, so that their texts' memory is reused.
struct RowBatch {
    static constexpr std::size_t ROWS = 2048;
    std::size_t rows = 0;
    std::vector<std::string> values;    // rows x columns
    std::vector<char> missing;          // the same cells: 1 for null
    std::string keys;                   // the rows' key bytes, one after the other
    std::vector<std::size_t> key_ends;  // where each row's key ends in `keys`
};

/// Reads, checks and pseudonymises an entry's rows on a thread of its own while the caller
/// inserts the rows before them: the two halves of an import take about as long each. At most
/// a few batches are in flight, so memory does not grow with the entry.
class RowPipe {
  public:
    /// The rows' (hash under `mask`, row id) go to `sorted` and their keys to `keys` as they are
    /// read, the ids counted from `first_id`: SQLite gives the rows ids one after another, which
    /// the caller checks.
    RowPipe(DelimitedTextReader& reader, std::vector<TextField> first_row,
            const std::vector<Pseudonym>& pseudonyms, const std::vector<int>& key_source,
            std::uint64_t mask, sqlite3_int64 first_id, SpillSort<IndexedRow, ByHash>& sorted,
            EntryKeyFile& keys)
        : reader_(reader),
          pseudonyms_(pseudonyms),
          key_source_(key_source),
          mask_(mask),
          next_id_(first_id),
          sorted_(sorted),
          keys_(keys) {
        for (auto& b : pool_) free_.push_back(&b);
        worker_ = std::thread([this, row = std::move(first_row)]() mutable { produce(row); });
    }
    ~RowPipe() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    RowPipe(const RowPipe&) = delete;
    RowPipe& operator=(const RowPipe&) = delete;

    /// The next batch, or nullptr after the last; rethrows what the reading threw.
    RowBatch* next() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !full_.empty() || finished_; });
        if (!full_.empty()) {
            RowBatch* b = full_.front();
            full_.pop_front();
            return b;
        }
        if (error_) std::rethrow_exception(error_);
        return nullptr;
    }
    /// Gives a batch back once its rows are inserted.
    void done_with(RowBatch* b) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(b);
        }
        changed_.notify_all();
    }

  private:
    void produce(std::vector<TextField>& row) {
        try {
            CidDigests cids;
            const std::size_t n = pseudonyms_.size();
            RowBatch* b = nullptr;
            do {
                if (!b && !(b = take_free())) return finish();
                if (b->values.size() < RowBatch::ROWS * n) {
                    b->values.resize(RowBatch::ROWS * n);
                    b->missing.resize(RowBatch::ROWS * n);
                    b->key_ends.resize(RowBatch::ROWS);
                }
                const std::size_t at = b->rows * n;
                for (std::size_t i = 0; i < n; ++i) {
                    TextField& f = row[i];
                    std::string& out = b->values[at + i];
                    char& missing = b->missing[at + i];
                    missing = 0;
                    switch (pseudonyms_[i]) {
                        case Pseudonym::None:
                            if (f.missing) {
                                missing = 1;
                            } else {
                                out.swap(f.text);
                            }
                            break;
                        case Pseudonym::Cid:
                            if (f.missing) {
                                missing = 1;
                            } else {
                                out = cids.digest(f.text);
                            }
                            break;
                        case Pseudonym::Name:
                            out = pseudonymise_name(f.text, f.missing);
                            break;
                        case Pseudonym::Mask:
                            out = "***";
                            break;
                    }
                }
                std::uint64_t h = 0;
                for (int src : key_source_) {
                    const bool null = src < 0 || b->missing[at + std::size_t(src)];
                    const std::string* v = null ? nullptr : &b->values[at + std::size_t(src)];
                    h = mix(h * 31, v ? hash_value(v->data(), v->size(), false)
                                      : hash_value(nullptr, 0, true));
                    append_key_value(b->keys, v ? v->data() : nullptr, v ? v->size() : 0, !v);
                }
                b->key_ends[b->rows] = b->keys.size();
                sorted_.push({h & mask_, next_id_++});
                const std::size_t from = b->rows ? b->key_ends[b->rows - 1] : 0;
                keys_.append(b->keys.data() + from, b->keys.size() - from);
                if (++b->rows == RowBatch::ROWS) {
                    hand_over(b);
                    b = nullptr;
                }
            } while (reader_.next_row(row));
            if (b) hand_over(b);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::current_exception();
        }
        finish();
    }
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }
    RowBatch* take_free() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty() || cancelled_; });
        if (cancelled_) return nullptr;
        RowBatch* b = free_.back();
        free_.pop_back();
        b->rows = 0;
        b->keys.clear();
        return b;
    }
    void hand_over(RowBatch* b) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            full_.push_back(b);
        }
        changed_.notify_all();
    }

    DelimitedTextReader& reader_;
    const std::vector<Pseudonym>& pseudonyms_;
    const std::vector<int>& key_source_;
    std::uint64_t mask_;
    sqlite3_int64 next_id_;
    SpillSort<IndexedRow, ByHash>& sorted_;
    EntryKeyFile& keys_;
    std::array<RowBatch, 3> pool_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RowBatch*> free_;
    std::deque<RowBatch*> full_;
    bool finished_ = false;
    bool cancelled_ = false;
    std::exception_ptr error_;
    std::thread worker_;
};

}  // namespace

void import_entry(HdcStore& store, const QString& table, DelimitedTextReader& reader,
                  const HdcImportLimits& limits) {
    std::vector<std::string> header;
    if (!reader.read_header(header)) return;
    std::vector<std::string> origins;
    const std::vector<std::string> columns = normalise_column_names(header, &origins);
    std::vector<TextField> row;
    if (!reader.next_row(row)) return;

    const std::string name = table.toStdString();
    const std::string quoted = quote_identifier(name);
    StoreTransaction tx(store);
    std::vector<std::string> all_columns = store.columns_of(name);
    const bool existed = !all_columns.empty();
    if (!existed) {
        std::string create = "CREATE TABLE " + quoted + " (";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i) create += ", ";
            create += quote_identifier(columns[i]) + " TEXT";
        }
        store.exec(create + ")");
        all_columns = columns;
    } else {
        for (const auto& c : columns) {
            const bool known = std::any_of(all_columns.begin(), all_columns.end(),
                                           [&](const std::string& s) { return same_name(s, c); });
            if (known) continue;
            // SQLite takes 2,000 columns in a table; files that together bring more are refused
            // as files, not left to fail in the store.
            if (all_columns.size() >= 2000) {
                throw UserError(table_columns_full_text(table));
            }
            store.exec("ALTER TABLE " + quoted + " ADD COLUMN " + quote_identifier(c) + " TEXT");
            all_columns.push_back(c);
        }
    }

    const std::vector<std::string> keys = choose_merge_keys(name, columns);
    const std::vector<std::string>& key_columns = keys.empty() ? all_columns : keys;
    std::vector<int> key_source;  // entry column of each key column, -1 when the entry lacks it
    for (const auto& k : key_columns) {
        const auto it = std::find(columns.begin(), columns.end(), k);
        key_source.push_back(it == columns.end() ? -1 : int(it - columns.begin()));
    }
    const std::string rowid = rowid_alias(all_columns);
    // The index's ways read a row's id beside its key columns in one result row, which SQLite
    // holds to as many columns as a table. A table that files have taken to that width, merged on
    // all its columns, goes the whole-table way, which groups on the columns instead, and keeps
    // no index.
    const bool fits =
        key_columns.size() < std::size_t(sqlite3_limit(store.handle(), SQLITE_LIMIT_COLUMN, -1));
    const bool keep_index = limits.keep_key_index && fits;

    // The sidecar's marker names the keys on which the stored rows hold each key once: every
    // merge leaves them so on its own keys. Then the entry's rows only have to be matched against
    // the stored ones, never the stored rows among themselves.
    StoreSidecar& sidecar = store.sidecar();
    const bool marked = existed && fits && same_names(sidecar.marked_keys(name), key_columns);
    const bool stored_unique = !existed || marked;
    const bool keep_marker = marked && keep_index;
    if (!keep_marker) sidecar.unmark(name);
    // Beside the marker, the key index of the stored rows; a store written before it, or a
    // table whose keys changed, goes the old way once and gets one.
    const std::uint64_t mask = hash_mask(limits.key_hash_bits);
    const std::size_t batch_rows = std::max<std::size_t>(1, limits.index_batch_rows);
    KeyIndex index(store, name, limits.key_hash_bits);
    const bool indexed = existed && stored_unique && keep_index && index.usable();

    std::vector<Pseudonym> pseudonyms;
    for (const auto& o : origins) pseudonyms.push_back(pseudonym_for(o));

    std::string insert = "INSERT INTO " + quoted + " (";
    std::string values;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) {
            insert += ", ";
            values += ", ";
        }
        insert += quote_identifier(columns[i]);
        values += "?";
    }
    StoreStatement st(store.handle(), insert + ") VALUES (" + values + ")");

    // Row ids grow with each insert, so the stored rows stand below `stored_max` and the entry's
    // rows above it, in combined order; keeping the last of a key is keeping its highest row id.
    sqlite3_int64 stored_max = 0;
    if (existed) {
        StoreStatement top(store.handle(), "SELECT max(" + rowid + ") FROM " + quoted);
        if (top.step() && !top.column_is_null(0)) stored_max = top.column_int(0);
    }

    // Each entry row's key hash and row id, sorted on disk, and its key in a file of its own, both
    // written by the reading thread: the merge holds no row of the entry beyond the few batches
    // in flight.
    const std::size_t memory = limits.sort_memory;
    SpillSort<IndexedRow, ByHash> entry(memory);
    EntryKeyFile entry_keys(stored_max + 1, memory);
    bool ids_ascending = true;
    sqlite3_int64 last_id = stored_max;
    const std::size_t n = columns.size();
    {
        RowPipe pipe(reader, std::move(row), pseudonyms, key_source, mask, stored_max + 1, entry,
                     entry_keys);
        while (RowBatch* b = pipe.next()) {
            for (std::size_t r = 0; r < b->rows; ++r) {
                for (std::size_t i = 0; i < n; ++i) {
                    if (b->missing[r * n + i]) {
                        st.bind_null(int(i) + 1);
                    } else {
                        st.bind_text(int(i) + 1, b->values[r * n + i]);
                    }
                }
                st.step();
                st.reset();
                const sqlite3_int64 id = sqlite3_last_insert_rowid(store.handle());
                // The reading counted the ids on, so they must follow one another.
                if (id != last_id + 1) ids_ascending = false;
                last_id = id;
            }
            pipe.done_with(b);
        }
    }
    store_pause_point("inserted");

    // The stored rows hold each key once, so the entry's rows need only be matched among
    // themselves and against the stored ones. A file made to collide the hashes goes the
    // whole-table way instead, found out before any stored row is deleted.
    bool matched = false;
    if (stored_unique && ids_ascending && fits) {
        // rows that a later row of the same key replaces, and the entry's rows that stay
        auto gone = std::make_unique<GoneRows>(memory);
        auto kept = std::make_unique<KeptRows>(memory);
        const Within within =
            keep_last_within(entry, entry_keys, *gone, *kept, limits.max_scattered_seeks);
        entry.clear();
        if (within == Within::Scattered) {
            gone = std::make_unique<GoneRows>(memory);
            kept = std::make_unique<KeptRows>(memory);
            keep_last_by_grouping(store, name, key_columns, rowid, stored_max, mask, memory, *kept);
        }
        bool ok = within != Within::TooManyKeys;
        std::vector<std::vector<bool>> struck;
        if (ok && stored_max > 0) {
            Candidates candidates(memory);
            ok = indexed ? find_indexed_rows(index, *kept, candidates)
                         : scan_stored_rows(store, name, key_columns, rowid, stored_max, mask,
                                            memory, *kept, candidates);
            if (ok) {
                match_candidates(store, name, key_columns, rowid, stored_max, entry_keys, mask,
                                 candidates, *gone, struck);
            }
        }
        if (ok) {
            matched = true;
            if (indexed) index.remove_struck(struck, batch_rows);
            struck = {};
            delete_rows(store, name, rowid, *gone);
            if (keep_index && (indexed || !existed)) {
                // The entry's rows that stay are the new batches, already in hash order.
                add_to_index(index, kept->list(), batch_rows);
                if (index.too_many_batches(limits.index_max_batches, batch_rows)) {
                    rebuild_key_index(store, name, key_columns, rowid, index, mask, batch_rows,
                                      memory);
                }
            } else if (keep_index) {
                rebuild_key_index(store, name, key_columns, rowid, index, mask, batch_rows, memory);
            }
        }
    }
    if (!matched) {
        entry.clear();
        remove_duplicates(store, name, key_columns, rowid);
        if (keep_index)
            rebuild_key_index(store, name, key_columns, rowid, index, mask, batch_rows, memory);
    }
    if (keep_index) {
        if (!keep_marker) sidecar.mark(name, key_columns);
    } else {
        index.clear();
    }
    store.give_back_space_now();
    tx.commit();
}

}  // namespace meridan
