#include "hdc/hdc_merge.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/user_error.h"
#include "hdc/hdc_key_index.h"
#include "hdc/hdc_names.h"
#include "hdc/hdc_pseudonyms.h"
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

/// Row ids in ascending order, as runs of consecutive ids: a re-imported unit's rows go as one.
struct RowRuns {
    std::vector<std::pair<sqlite3_int64, sqlite3_int64>> runs;

    /// Adds `id`, at least as high as every id before it.
    void push(sqlite3_int64 id) {
        if (!runs.empty() && id <= runs.back().second + 1) {
            runs.back().second = std::max(runs.back().second, id);
        } else {
            runs.emplace_back(id, id);
        }
    }
    bool holds(sqlite3_int64 id) const {
        const auto it =
            std::upper_bound(runs.begin(), runs.end(), id,
                             [](sqlite3_int64 v, const std::pair<sqlite3_int64, sqlite3_int64>& r) {
                                 return v < r.first;
                             });
        return it != runs.begin() && id <= std::prev(it)->second;
    }
};

/// The entry's rows by key hash, with their keys, for the stored rows to be looked up in as they
/// stream past. Only the entry is held: the memory follows the entry, not the store.
class EntryKeys {
  public:
    /// `rows` in insertion order (sorted here by hash, rows of one hash in row id order); `keys`
    /// holds the bytes of every row's key, the row's own starting at its `key_at`.
    EntryKeys(std::vector<HashedRow>& rows, const std::string& keys) : rows_(rows), keys_(keys) {
        sizes_.reserve(rows_.size());
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const std::size_t end = i + 1 < rows_.size() ? rows_[i + 1].key_at : keys_.size();
            sizes_.push_back(std::uint32_t(end - rows_[i].key_at));
        }
        for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].key_at |= std::size_t(i) << 40;
        std::sort(rows_.begin(), rows_.end(), [](const HashedRow& a, const HashedRow& b) {
            return a.hash < b.hash || (a.hash == b.hash && a.rowid < b.rowid);
        });
    }

    /// Makes `first_with` ready: a table from hash to the first sorted row of that hash. Only
    /// the whole-table way needs it; the key index finds that row itself.
    void index_by_hash() {
        std::size_t cap = 16;
        while (cap < rows_.size() * 2) cap *= 2;
        slots_.assign(cap, -1);
        mask_ = cap - 1;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (i && rows_[i - 1].hash == rows_[i].hash) continue;
            std::size_t at = spread(rows_[i].hash) & mask_;
            while (slots_[at] >= 0) at = (at + 1) & mask_;
            slots_[at] = std::int32_t(i);
        }
    }

    /// The earliest entry row whose key is `key` (its bytes, hashing to `hash`), or -1.
    sqlite3_int64 first_with(std::uint64_t hash, std::string_view key) const {
        for (std::size_t at = spread(hash) & mask_;; at = (at + 1) & mask_) {
            const std::int32_t i = slots_[at];
            if (i < 0) return -1;
            if (rows_[std::size_t(i)].hash != hash) continue;
            return first_from(std::size_t(i), key);
        }
    }

    /// The same, from the first sorted row `i` of the hash.
    sqlite3_int64 first_from(std::size_t i, std::string_view key) const {
        for (std::size_t j = i; j < rows_.size() && rows_[j].hash == rows_[i].hash; ++j) {
            if (key_of(j) == key) return rows_[j].rowid;
        }
        return -1;
    }

    /// Each entry row that a later one of the same key replaces.
    void replaced_within(std::vector<sqlite3_int64>& gone) const {
        for (std::size_t i = 0; i + 1 < rows_.size(); ++i) {
            for (std::size_t j = i + 1; j < rows_.size() && rows_[j].hash == rows_[i].hash; ++j) {
                if (key_of(j) == key_of(i)) {
                    gone.push_back(rows_[i].rowid);
                    break;
                }
            }
        }
    }

    /// The entry's rows, sorted by hash (rows of one hash in row id order).
    const std::vector<HashedRow>& sorted() const { return rows_; }

  private:
    static std::uint64_t spread(std::uint64_t h) { return (h ^ (h >> 33)) * 0xff51afd7ed558ccdULL; }
    // After sorting, a row finds its key's size through its insertion position, kept in the high
    // bits of `key_at`.
    std::string_view key_of(std::size_t sorted) const {
        const std::size_t at = rows_[sorted].key_at & ((std::size_t(1) << 40) - 1);
        return std::string_view(keys_).substr(at, sizes_[rows_[sorted].key_at >> 40]);
    }

    std::vector<HashedRow>& rows_;
    const std::string& keys_;
    std::vector<std::uint32_t> sizes_;
    std::vector<std::int32_t> slots_;
    std::size_t mask_ = 0;
};

/// The keep-last rule for stored rows (row id <= `stored_max`) that hold each key once, the
/// whole-table way: the stored rows stream past once and are compared on their keys' bytes
/// with the entry's. Those that an entry row replaces are added to `gone`.
void scan_stored_rows(HdcStore& store, const std::string& table,
                      const std::vector<std::string>& key_columns, const std::string& rowid,
                      sqlite3_int64 stored_max, const EntryKeys& keys, std::uint64_t mask,
                      RowRuns& gone) {
    StoreStatement st(store.handle(), "SELECT " + rowid + ", " + column_list(key_columns) +
                                          " FROM " + quote_identifier(table) + " WHERE " + rowid +
                                          " <= ?1");
    if (sqlite3_bind_int64(st.handle(), 1, stored_max) != SQLITE_OK) {
        throw_store_error(store.handle());
    }
    std::string key;
    while (st.step()) {
        const std::uint64_t h = stored_key(st.handle(), 1, int(key_columns.size()), key) & mask;
        if (keys.first_with(h, key) >= 0) gone.push(st.column_int(0));
    }
}

/// The same rule through the table's key index: only the stored rows whose key hash is one of
/// the entry's are read, in row id order, and compared on their keys' bytes (different keys may
/// share a hash). The rows that go leave the index too, and so do entries that point at a row
/// no longer there or no longer of that hash (the table changed behind the import's back).
void find_indexed_rows(HdcStore& store, const std::string& table,
                       const std::vector<std::string>& key_columns, const std::string& rowid,
                       sqlite3_int64 stored_max, const EntryKeys& keys, std::uint64_t mask,
                       KeyIndex& index, std::size_t batch_rows, RowRuns& gone) {
    std::vector<IndexHit> hits = index.find(keys.sorted());
    std::sort(hits.begin(), hits.end(),
              [](const IndexHit& a, const IndexHit& b) { return a.rowid < b.rowid; });
    StoreStatement st(store.handle(), "SELECT " + rowid + ", " + column_list(key_columns) +
                                          " FROM " + quote_identifier(table) + " WHERE " + rowid +
                                          " >= ?1 AND " + rowid + " <= ?2");
    // One pass from row to row while the rows wanted lie close together (a re-imported unit's
    // rows stand side by side); a new seek over a wider gap.
    constexpr sqlite3_int64 GAP = 64;
    bool started = false, have = false;
    sqlite3_int64 at = 0;
    std::string key;
    std::size_t struck = 0;  // the hits to strike out of the index move to the front
    for (const IndexHit& hit : hits) {
        if (!started || (have && hit.rowid > at + GAP)) {
            st.reset();
            if (sqlite3_bind_int64(st.handle(), 1, hit.rowid) != SQLITE_OK ||
                sqlite3_bind_int64(st.handle(), 2, stored_max) != SQLITE_OK) {
                throw_store_error(store.handle());
            }
            started = true;
            have = st.step();
            if (have) at = st.column_int(0);
        }
        while (have && at < hit.rowid) {
            have = st.step();
            if (have) at = st.column_int(0);
        }
        bool strike = !have || at != hit.rowid;
        if (!strike) {
            stored_key_bytes(st.handle(), 1, int(key_columns.size()), key);
            if (keys.first_from(hit.entry, key) >= 0) {
                gone.push(hit.rowid);
                strike = true;
            } else {
                // Another key of the same hash, or a row whose key changed behind the import.
                strike = (stored_key(st.handle(), 1, int(key_columns.size()), key) & mask) !=
                         index.hash_at(hit);
            }
        }
        if (strike) hits[struck++] = hit;
    }
    hits.resize(struck);
    index.remove(std::move(hits), batch_rows);
}

/// Deletes the rows of `gone` from `table`, a range at a time.
void delete_rows(HdcStore& store, const std::string& table, const std::string& rowid,
                 const RowRuns& gone) {
    if (gone.runs.empty()) return;
    StoreStatement del(store.handle(), "DELETE FROM " + quote_identifier(table) + " WHERE " +
                                           rowid + " BETWEEN ?1 AND ?2");
    for (const auto& [from, to] : gone.runs) {
        if (sqlite3_bind_int64(del.handle(), 1, from) != SQLITE_OK ||
            sqlite3_bind_int64(del.handle(), 2, to) != SQLITE_OK) {
            throw_store_error(store.handle());
        }
        del.step();
        del.reset();
    }
}

/// Makes the table's key index anew from its rows: once for a table that has none (or one that
/// no longer fits its keys), and when merges have left it too many batches.
void rebuild_key_index(HdcStore& store, const std::string& table,
                       const std::vector<std::string>& key_columns, const std::string& rowid,
                       KeyIndex& index, std::uint64_t mask, std::size_t batch_rows) {
    index.clear();
    StoreStatement st(store.handle(), "SELECT " + rowid + ", " + column_list(key_columns) +
                                          " FROM " + quote_identifier(table));
    std::vector<IndexedRow> rows;
    const auto flush = [&] {
        std::sort(rows.begin(), rows.end(), [](const IndexedRow& a, const IndexedRow& b) {
            return a.hash < b.hash || (a.hash == b.hash && a.rowid < b.rowid);
        });
        index.add(rows, batch_rows);
        rows.clear();
    };
    std::string key;
    while (st.step()) {
        rows.push_back(
            {stored_key(st.handle(), 1, int(key_columns.size()), key) & mask, st.column_int(0)});
        if (rows.size() >= batch_rows) flush();
    }
    flush();
}

/// Rows of an entry made ready for the insert: the values as bound (pseudonymised), and each
/// row's key hash. Kept and refilled, so that their texts' memory is reused.
struct RowBatch {
    static constexpr std::size_t ROWS = 2048;
    std::size_t rows = 0;
    std::vector<std::string> values;  // rows x columns
    std::vector<char> missing;        // the same cells: 1 for null
    std::vector<std::uint64_t> hashes;
    std::string keys;                   // the rows' key bytes, one after the other
    std::vector<std::size_t> key_ends;  // where each row's key ends in `keys`
};

/// Reads, checks and pseudonymises an entry's rows on a thread of its own while the caller
/// inserts the rows before them: the two halves of an import take about as long each. At most
/// a few batches are in flight, so memory does not grow with the entry.
class RowPipe {
  public:
    RowPipe(DelimitedTextReader& reader, std::vector<TextField> first_row,
            const std::vector<Pseudonym>& pseudonyms, const std::vector<int>& key_source)
        : reader_(reader), pseudonyms_(pseudonyms), key_source_(key_source) {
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
                    b->hashes.resize(RowBatch::ROWS);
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
                b->hashes[b->rows] = h;
                b->key_ends[b->rows] = b->keys.size();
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
                throw UserError(
                    QStringLiteral("ตาราง %1 มีคอลัมน์ครบ 2000 คอลัมน์แล้ว เพิ่มคอลัมน์ใหม่ของแฟ้มนี้ไม่ได้")
                        .arg(table));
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

    std::vector<HashedRow> entry_rows;
    entry_rows.reserve(4096);
    std::string entry_keys;
    bool ids_ascending = true;
    sqlite3_int64 last_id = stored_max;
    const std::size_t n = columns.size();
    {
        RowPipe pipe(reader, std::move(row), pseudonyms, key_source);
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
                if (id <= last_id) ids_ascending = false;
                last_id = id;
                entry_rows.push_back({b->hashes[r] & mask, id, entry_keys.size()});
                const std::size_t from = r ? b->key_ends[r - 1] : 0;
                entry_keys.append(b->keys, from, b->key_ends[r] - from);
            }
            pipe.done_with(b);
        }
    }
    store_pause_point("inserted");

    if (stored_unique && ids_ascending) {
        RowRuns gone;  // rows that a later row of the same key replaces
        {
            EntryKeys keys(entry_rows, entry_keys);
            if (indexed) {
                find_indexed_rows(store, name, key_columns, rowid, stored_max, keys, mask, index,
                                  batch_rows, gone);
            } else if (stored_max > 0) {
                keys.index_by_hash();
                scan_stored_rows(store, name, key_columns, rowid, stored_max, keys, mask, gone);
            }
            // The entry's own rows stand above every stored row.
            std::vector<sqlite3_int64> within;
            keys.replaced_within(within);
            std::sort(within.begin(), within.end());
            for (const sqlite3_int64 id : within) gone.push(id);
        }
        entry_keys = {};
        delete_rows(store, name, rowid, gone);
        if (keep_index && (indexed || !existed)) {
            // The entry's rows that stay are the new batch, already in hash order.
            std::vector<IndexedRow> added;
            added.reserve(entry_rows.size());
            for (const HashedRow& r : entry_rows) {
                if (!gone.holds(r.rowid)) added.push_back({r.hash, r.rowid});
            }
            entry_rows = {};
            gone = {};
            index.add(added, batch_rows);
            if (index.too_many_batches(limits.index_max_batches, batch_rows)) {
                added = {};
                rebuild_key_index(store, name, key_columns, rowid, index, mask, batch_rows);
            }
        } else if (keep_index) {
            entry_rows = {};
            gone = {};
            rebuild_key_index(store, name, key_columns, rowid, index, mask, batch_rows);
        }
    } else {
        entry_rows = {};
        entry_keys = {};
        remove_duplicates(store, name, key_columns, rowid);
        if (keep_index) rebuild_key_index(store, name, key_columns, rowid, index, mask, batch_rows);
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
