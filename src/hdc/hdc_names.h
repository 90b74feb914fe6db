#pragma once
// The names of the 43 files in the local store: the table of a ZIP entry, the normalised column
// names of its header, and the keys each data set is merged on.

#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace meridan {

/// Merge keys of the known data sets, in key order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& HDC_PK_MAP();

/// The table an entry goes to: base name after the last "/" or "\", lower-cased, every ".txt"
/// removed, byte-order marks dropped. A name that SQLite keeps for itself ("sqlite_…") or that the
/// import uses for its own work tables ("meridan_…") gets STORE_NAME_PREFIX in front, so that the
/// entry is stored like any other instead of failing the run or landing in a work table.
QString table_name_for_entry(const QString& entry_name);

/// What stands before a table name that would otherwise be reserved.
inline constexpr char STORE_NAME_PREFIX[] = "file_";

/// Header names lower-cased then trimmed; an empty name becomes "column_N" (N from 1) and a name
/// that repeats gets "_2", "_3"… When `origins` is given it receives, per column, the normalised
/// name before any suffix (so a second "CID" column is still known as a citizen ID).
std::vector<std::string> normalise_column_names(const std::vector<std::string>& header,
                                                std::vector<std::string>* origins = nullptr);

/// The keys an entry with `columns` is merged on (empty: the whole row is the key).
std::vector<std::string> choose_merge_keys(const std::string& table,
                                           const std::vector<std::string>& columns);

}  // namespace meridan
