#include "hdc/hdc_merge.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hdc/hdc_names.h"
#include "hdc/hdc_pseudonyms.h"

namespace meridan {
namespace {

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

/// The columns of the table's key index in index order; empty when it has none.
std::vector<std::string> key_index_columns(HdcStore& store, const std::string& table) {
    StoreStatement st(store.handle(), "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
    st.bind_text(1, key_index_name(table));
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.column_text(0));
    return out;
}

/// Keeps only the last row (highest row id, which is the combined order) of each key. The key
/// index holds the rows of one key side by side in row id order, so one pass over it finds every
/// row that a later one replaces.
void remove_duplicates(HdcStore& store, const std::string& table,
                       const std::vector<std::string>& key_columns, const std::string& rowid) {
    const std::string t = quote_identifier(table);
    std::vector<sqlite3_int64> replaced;
    {
        StoreStatement scan(store.handle(),
                            "SELECT " + rowid + ", " + column_list(key_columns) + " FROM " + t +
                                " INDEXED BY " + quote_identifier(key_index_name(table)) +
                                " ORDER BY " + column_list(key_columns) + ", " + rowid);
        sqlite3_stmt* s = scan.handle();
        const int n = int(key_columns.size());
        std::vector<std::string> last{std::size_t(n)};
        std::vector<int> last_type(std::size_t(n), -1);
        sqlite3_int64 last_id = 0;
        while (scan.step()) {
            bool same = last_type[0] != -1;
            for (int i = 0; i < n; ++i) {
                const int type = sqlite3_column_type(s, i + 1);
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(s, i + 1));
                const auto len = std::size_t(sqlite3_column_bytes(s, i + 1));
                std::string& prev = last[std::size_t(i)];
                if (same && (type != last_type[std::size_t(i)] || len != prev.size() ||
                             (len && std::memcmp(p, prev.data(), len) != 0))) {
                    same = false;
                }
                last_type[std::size_t(i)] = type;
                prev.assign(p ? p : "", len);
            }
            if (same) replaced.push_back(last_id);
            last_id = sqlite3_column_int64(s, 0);
        }
    }
    if (replaced.empty()) return;
    std::sort(replaced.begin(), replaced.end());
    StoreStatement del(store.handle(), "DELETE FROM " + t + " WHERE " + rowid + " = ?1");
    for (const sqlite3_int64 id : replaced) {
        if (sqlite3_bind_int64(del.handle(), 1, id) != SQLITE_OK) throw_store_error(store.handle());
        del.step();
        del.reset();
    }
}

}  // namespace

std::string key_index_name(const std::string& table) {
    return table + "/merge keys";
}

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
    const std::string index = quote_identifier(key_index_name(name));

    // The key index, where it exists on the keys of this entry, stands for stored rows that
    // already hold each key once: every merge on those keys left them so. Then each entry row
    // only has to push out the one earlier row of its key. Otherwise the rows go in first and one
    // pass over a fresh index removes the replaced ones.
    const bool kept = existed && same_names(key_index_columns(store, name), key_columns);
    if (!kept) store.exec("DROP INDEX IF EXISTS " + index);
    std::optional<StoreStatement> push_out;
    if (kept) {
        std::string same;
        for (std::size_t i = 0; i < key_columns.size(); ++i) {
            same += (i ? " AND " : "") + quote_identifier(key_columns[i]) + " IS ?" +
                    std::to_string(i + 1);
        }
        push_out.emplace(store.handle(),
                         "DELETE FROM " + quoted + " INDEXED BY " + index + " WHERE " + same);
    }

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

    // Row ids grow with each insert (a new row takes the highest id plus one), so the rows stand
    // in combined order, and keeping the last of a key is keeping its highest row id.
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
        if (push_out) {
            for (std::size_t k = 0; k < key_source.size(); ++k) {
                const std::string* v =
                    key_source[k] < 0 ? nullptr : bound[std::size_t(key_source[k])];
                if (v) {
                    push_out->bind_text(int(k) + 1, *v);
                } else {
                    push_out->bind_null(int(k) + 1);
                }
            }
            push_out->step();
            push_out->reset();
        }
        st.step();
        st.reset();
    } while (reader.next_row(row));

    if (!kept) {
        store.exec("CREATE INDEX " + index + " ON " + quoted + " (" + column_list(key_columns) +
                   ")");
        remove_duplicates(store, name, key_columns, rowid);
    }
    if (!limits.keep_key_index) store.exec("DROP INDEX " + index);
    tx.commit();
}

}  // namespace meridan
