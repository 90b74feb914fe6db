#include "hdc/hdc_merge.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/user_error.h"
#include "hdc/hdc_names.h"
#include "hdc/hdc_pseudonyms.h"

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

/// A row of the table by its row id, and the hash of its key.
struct HashedRow {
    std::uint64_t hash;
    sqlite3_int64 rowid;
};

bool has_equal_hashes(std::vector<HashedRow>& rows) {
    std::sort(rows.begin(), rows.end(),
              [](const HashedRow& a, const HashedRow& b) { return a.hash < b.hash; });
    return std::adjacent_find(rows.begin(), rows.end(), [](const HashedRow& a, const HashedRow& b) {
               return a.hash == b.hash;
           }) != rows.end();
}

bool same_name(const std::string& a, const std::string& b) {
    return sqlite3_stricmp(a.c_str(), b.c_str()) == 0;
}

/// Keeps only the last row (highest row id, which is the combined order) of each key group.
void remove_duplicates(HdcStore& store, const std::string& table,
                       const std::vector<std::string>& keys,
                       const std::vector<std::string>& all_columns) {
    const std::string rowid = rowid_alias(all_columns);
    const auto& group = keys.empty() ? all_columns : keys;
    std::string by;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (i) by += ", ";
        by += quote_identifier(group[i]);
    }
    const std::string t = quote_identifier(table);
    store.exec("DELETE FROM " + t + " WHERE " + rowid + " NOT IN (SELECT max(" + rowid + ") FROM " +
               t + " GROUP BY " + by + ")");
}

/// The keep-last rule with the help of key hashes, for the common case where neither the stored
/// rows (row id <= `stored_max`) nor the entry's rows (`entry`) repeat a key among themselves: only
/// stored rows whose key an entry row carries go, and SQLite confirms each pair by comparing the
/// keys themselves. False when that case does not hold (or memory would grow too far) and the
/// general pass is needed.
bool replace_matching_rows(HdcStore& store, const std::string& table,
                           const std::vector<std::string>& key_columns, const std::string& rowid,
                           sqlite3_int64 stored_max, std::vector<HashedRow>& entry,
                           std::size_t limit) {
    if (has_equal_hashes(entry)) return false;
    const std::string t = quote_identifier(table);
    std::string cols;
    std::string same;
    for (std::size_t i = 0; i < key_columns.size(); ++i) {
        const std::string c = quote_identifier(key_columns[i]);
        cols += ", " + c;
        same += (i ? " AND a." : "a.") + c + " IS b." + c;
    }
    // Reserving the whole budget up front costs address space only; it spares the copies of a
    // growing vector, which would double the memory actually used at the worst moment.
    std::vector<HashedRow> stored;
    stored.reserve(
        std::min<std::size_t>(limit - std::min(limit, entry.size()), std::size_t(1) << 24));
    {
        StoreStatement st(store.handle(),
                          "SELECT " + rowid + cols + " FROM " + t + " WHERE " + rowid + " <= ?1");
        if (sqlite3_bind_int64(st.handle(), 1, stored_max) != SQLITE_OK) {
            throw_store_error(store.handle());
        }
        while (st.step()) {
            if (stored.size() + entry.size() >= limit) return false;
            std::uint64_t h = 0;
            for (int i = 0; i < int(key_columns.size()); ++i) {
                const auto* p =
                    reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), i + 1));
                h = mix(h * 31, hash_value(p, std::size_t(sqlite3_column_bytes(st.handle(), i + 1)),
                                           st.column_is_null(i + 1)));
            }
            stored.push_back({h, st.column_int(0)});
        }
    }
    if (has_equal_hashes(stored)) return false;
    std::vector<std::pair<sqlite3_int64, sqlite3_int64>> pairs;
    pairs.reserve(std::min(stored.size(), entry.size()));
    for (std::size_t i = 0, j = 0; i < stored.size() && j < entry.size();) {
        if (stored[i].hash < entry[j].hash) {
            ++i;
        } else if (entry[j].hash < stored[i].hash) {
            ++j;
        } else {
            pairs.emplace_back(stored[i++].rowid, entry[j++].rowid);
        }
    }
    stored = {};
    if (pairs.empty()) return true;
    std::sort(pairs.begin(), pairs.end());
    store.exec("DROP TABLE IF EXISTS temp.meridan_merge_pairs");
    store.exec("CREATE TEMP TABLE meridan_merge_pairs (s INTEGER PRIMARY KEY, e INTEGER)");
    {
        StoreStatement ins(store.handle(), "INSERT INTO temp.meridan_merge_pairs VALUES (?1, ?2)");
        for (const auto& [a, b] : pairs) {
            if (sqlite3_bind_int64(ins.handle(), 1, a) != SQLITE_OK ||
                sqlite3_bind_int64(ins.handle(), 2, b) != SQLITE_OK) {
                throw_store_error(store.handle());
            }
            ins.step();
            ins.reset();
        }
    }
    store.exec("DELETE FROM " + t + " WHERE " + rowid +
               " IN (SELECT p.s FROM temp.meridan_merge_pairs p JOIN " + t + " a ON a." + rowid +
               " = p.s JOIN " + t + " b ON b." + rowid + " = p.e WHERE " + same + ")");
    store.exec("DROP TABLE temp.meridan_merge_pairs");
    return true;
}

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
    CidDigests cids;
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
    const std::string rowid = rowid_alias(all_columns);
    sqlite3_int64 stored_max = 0;
    if (existed) {
        StoreStatement top(store.handle(), "SELECT max(" + rowid + ") FROM " + quoted);
        if (top.step() && !top.column_is_null(0)) stored_max = top.column_int(0);
    }
    const std::vector<std::string>& key_columns = keys.empty() ? all_columns : keys;
    std::vector<int> key_source;  // entry column of each key column, -1 when the entry lacks it
    for (const auto& k : key_columns) {
        const auto it = std::find(columns.begin(), columns.end(), k);
        key_source.push_back(it == columns.end() ? -1 : int(it - columns.begin()));
    }

    std::vector<HashedRow> entry_rows;
    entry_rows.reserve(std::min<std::size_t>(limits.max_hashed_rows, std::size_t(1) << 24));
    bool hashed = limits.max_hashed_rows > 0;
    bool ids_ascending = true;
    std::vector<std::string> scratch(columns.size());
    std::vector<const std::string*> bound(columns.size());
    do {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const TextField& f = row[i];
            switch (pseudonyms[i]) {
                case Pseudonym::None:
                    bound[i] = f.missing ? nullptr : &f.text;
                    break;
                case Pseudonym::Cid:
                    if (f.missing) {
                        bound[i] = nullptr;
                    } else {
                        scratch[i] = cids.digest(f.text);
                        bound[i] = &scratch[i];
                    }
                    break;
                case Pseudonym::Name:
                    scratch[i] = pseudonymise_name(f.text, f.missing);
                    bound[i] = &scratch[i];
                    break;
                case Pseudonym::Mask:
                    scratch[i] = "***";
                    bound[i] = &scratch[i];
                    break;
            }
            if (bound[i]) {
                st.bind_text(int(i) + 1, *bound[i]);
            } else {
                st.bind_null(int(i) + 1);
            }
        }
        st.step();
        st.reset();
        if (!hashed) continue;
        const sqlite3_int64 id = sqlite3_last_insert_rowid(store.handle());
        if (id <= stored_max) ids_ascending = false;
        std::uint64_t h = 0;
        for (int src : key_source) {
            const std::string* v = src < 0 ? nullptr : bound[std::size_t(src)];
            h = mix(h * 31,
                    v ? hash_value(v->data(), v->size(), false) : hash_value(nullptr, 0, true));
        }
        entry_rows.push_back({h, id});
        if (entry_rows.size() >= limits.max_hashed_rows) {
            hashed = false;
            entry_rows = {};
        }
    } while (reader.next_row(row));

    const bool done = hashed && ids_ascending &&
                      replace_matching_rows(store, name, key_columns, rowid, stored_max, entry_rows,
                                            limits.max_hashed_rows);
    entry_rows = {};
    if (!done) remove_duplicates(store, name, keys, all_columns);
    tx.commit();
}

}  // namespace meridan
