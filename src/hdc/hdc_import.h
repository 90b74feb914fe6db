#pragma once
// Importing 43-file ZIPs into the local store: table names, column names, pseudonymisation and the
// keep-last merge of each entry into the table of its data set.

#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hdc/hdc_store.h"

namespace meridan {

/// Merge keys of the known data sets, in key order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& HDC_PK_MAP();

/// The table an entry goes to: base name after the last "/" or "\", lower-cased, every ".txt"
/// removed.
QString table_name_for_entry(const QString& entry_name);

/// Header names lower-cased then trimmed; an empty name becomes "column_N" (N from 1) and a name
/// that repeats gets "_2", "_3"… When `origins` is given it receives, per column, the normalised
/// name before any suffix (so a second "CID" column is still known as a citizen ID).
std::vector<std::string> normalise_column_names(const std::vector<std::string>& header,
                                                std::vector<std::string>* origins = nullptr);

/// The keys an entry with `columns` is merged on (empty: the whole row is the key).
std::vector<std::string> choose_merge_keys(const std::string& table,
                                           const std::vector<std::string>& columns);

/// `cid`: MD5 (lower-case hex) of the value without surrounding whitespace; a value of blanks only
/// is returned unchanged. Callers keep missing values missing.
std::string pseudonymise_cid(std::string_view value);
/// `name`, `lname`: the first two code points followed by "***"; missing or "nan" gives "***".
std::string pseudonymise_name(std::string_view value, bool missing);

/// Called before each entry is read: ZIP k of n (from 1), table name, entry i (from 0) of m.
using ImportReport = std::function<void(int k, int n, const QString& table, int i, int m)>;

/// Bounds of the import's own memory. Up to `max_hashed_rows` rows of a table (stored and entry
/// together) the merge finds replaced rows through key hashes; beyond it, or when keys repeat among
/// the stored rows, SQLite sorts the whole table instead. Both give the same rows.
struct HdcImportLimits {
    std::size_t max_hashed_rows = 3000000;
};

/// Imports every ".txt" entry of the ZIP at `zip_path` into `store`, in archive order, each table
/// in its own transaction. Throws UserError at the first failure; tables written before it stay.
void import_zip(HdcStore& store, const QString& zip_path, int k, int n, const ImportReport& report,
                const HdcImportLimits& limits = {});

}  // namespace meridan
