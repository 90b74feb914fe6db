#pragma once
// HdcStore: the local SQLite file that accumulates the 43-file data sets across runs.
// Table and column names come from outside files, so they only ever reach SQL as bound parameters
// or as quoted identifiers.

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "hdc/hdc_sidecar.h"

struct sqlite3;
struct sqlite3_stmt;

namespace meridan {

/// A value of the store: text, or missing (SQL null).
using StoreValue = std::optional<QString>;
using StoreRow = std::vector<StoreValue>;

/// What `read_table` returns: the column names in table order and the rows in stored order.
struct StoreTable {
    std::vector<QString> columns;
    std::vector<StoreRow> rows;
};

/// `name` as an SQL identifier: in double quotes, with embedded double quotes doubled.
std::string quote_identifier(const std::string& name);
std::string quote_identifier(const QString& name);

/// One prepared statement; finalised on destruction. Errors throw UserError.
class StoreStatement {
  public:
    StoreStatement(sqlite3* db, const std::string& sql);
    ~StoreStatement();
    StoreStatement(const StoreStatement&) = delete;
    StoreStatement& operator=(const StoreStatement&) = delete;

    void bind_text(int index, const char* text, int bytes);  // the text must outlive the step
    void bind_text(int index, const std::string& text) {
        bind_text(index, text.data(), int(text.size()));
    }
    void bind_null(int index);
    /// Steps once; true when a row is available.
    bool step();
    void reset();
    bool column_is_null(int index) const;
    std::string column_text(int index) const;
    StoreValue column_value(int index) const;
    long long column_int(int index) const;
    int column_count() const;
    sqlite3_stmt* handle() const { return stmt_; }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class HdcStore {
  public:
    /// Opens `db_path`, creating the file when it does not exist, with its sidecar. A store that
    /// still holds the merge's bookkeeping of an earlier version of the program (a side table and
    /// an empty index per table) loses it here. Throws UserError.
    explicit HdcStore(const QString& db_path);
    ~HdcStore();
    HdcStore(const HdcStore&) = delete;
    HdcStore& operator=(const HdcStore&) = delete;

    sqlite3* handle() const { return db_; }
    const QString& path() const { return path_; }
    /// What the merge keeps beside the store to be fast.
    StoreSidecar& sidecar() { return sidecar_; }

    /// Runs SQL without results. Throws UserError with SQLite's message.
    void exec(const std::string& sql);

    /// The column names of the store's `table` in order; empty when it has no such table.
    std::vector<std::string> columns_of(const std::string& table);

    /// Closes the file; later calls fail. Also done by the destructor.
    void close();

    /// Hands the pages that replaced or removed rows left free back to the file system, in a
    /// transaction of its own. Outside a transaction only.
    void give_back_space();
    /// The same within the caller's write transaction, which then commits it with its own
    /// changes (one commit, and the pages it wrote already in the journal).
    void give_back_space_now();

  private:
    void drop_earlier_bookkeeping();
    void keep_space_returnable();

    sqlite3* db_ = nullptr;
    QString path_;
    StoreSidecar sidecar_;
};

/// Runs a block in one write transaction of the store and its sidecar: committed at `commit()`,
/// rolled back if destroyed before. The sidecar is checked when it begins (and emptied when it
/// does not describe the store) and sealed at the commit, which must follow a write to the store.
class StoreTransaction {
  public:
    explicit StoreTransaction(HdcStore& store);
    ~StoreTransaction();
    void commit();
    /// Whether the sidecar described the store when the transaction began.
    bool sidecar_trusted() const { return trusted_; }

  private:
    HdcStore& store_;
    bool done_ = false;
    bool trusted_ = false;
};

/// A name for the row id of a table with these columns: "rowid", "_rowid_" or "oid", whichever no
/// column of the table shadows. Throws UserError when all three are column names.
std::string rowid_alias(const std::vector<std::string>& columns);

/// Throws the store's error text for `db`, prefixed so the user knows where it came from.
[[noreturn]] void throw_store_error(sqlite3* db);

/// The column of `have` (a table's columns) named `name` up to case, as the table spells it.
std::optional<std::string> find_column(const std::vector<std::string>& have, const char* name);

/// SELECT of `columns` from `table` (whose columns are `have`) in stored order; a column the table
/// lacks reads as null.
std::string select_or_null(const std::vector<std::string>& have, const std::string& table,
                           const std::vector<const char*>& columns);

/// Whether a table of exactly this name exists (the name is a bound parameter).
bool table_exists(HdcStore& store, const QString& table);

/// All columns and rows of `table`, rows in stored order, null as missing. Throws when absent.
StoreTable read_table(HdcStore& store, const QString& table);

/// Drops `table` if it exists, creates it with `columns` (all TEXT) and inserts `rows` in order,
/// all in one transaction.
void replace_table(HdcStore& store, const QString& table, const std::vector<QString>& columns,
                   const std::vector<StoreRow>& rows);

}  // namespace meridan
