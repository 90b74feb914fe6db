#pragma once
// The store's sidecar: a file of its own beside local_hdc.db, named after it with "-keys" added
// (as SQLite names its own "-journal"), that holds what the merge keeps to be fast: each table's
// key index and the keys on which its stored rows are unique. local_hdc.db itself holds the data
// sets only, since units and district offices open it with their own tools.
//
// The sidecar is attached to the store's connection, so that one transaction writes both files
// and SQLite's super-journal commits them together. It is never trusted blindly: every write
// transaction of the program records in it, before committing, the store's identity as the
// commit leaves it (the header's change counter, page count and schema cookie, and every schema
// object with, for each table, its first and last row). A transaction that finds the store
// otherwise (another program wrote to it, the sidecar is an older one or another store's, the
// store runs in WAL mode, which leaves the change counter alone) empties the sidecar before
// anything else, so that each table is merged the whole-table way once and gets its index anew.
// The program may delete the file at any time: a missing or unreadable one is made anew.

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace meridan {

/// The schema name under which the sidecar is attached. No table of the store is reached through
/// it: the data sets are always in "main".
inline constexpr char SIDECAR_SCHEMA[] = "sidecar";

class StoreSidecar {
  public:
    /// The sidecar's file for the store at `db_path`; empty for a store in memory, whose sidecar
    /// is in memory too.
    static QString path_for(const QString& db_path);

    /// Attaches the sidecar of `db_path` to `db`, making it (anew, when it is no SQLite file or
    /// one of another format) as needed; one in memory when the file cannot be made. Outside a
    /// transaction only. Throws UserError.
    void attach(sqlite3* db, const QString& db_path);

    /// In a write transaction just begun: whether the sidecar describes the store as it is. When
    /// it does not, it is emptied (in this transaction).
    bool begin();
    /// Last in a write transaction that wrote to the store: records the store's identity as the
    /// commit will leave it.
    void seal();
    /// Empties the sidecar: no table has an index or a marker.
    void clear();
    /// Detaches the sidecar, deletes its file and makes it anew. Outside a transaction only.
    void remake();

    /// The keys on which the stored rows of `table` hold each key once, in order; empty when the
    /// sidecar vouches for none.
    std::vector<std::string> marked_keys(const std::string& table);
    void mark(const std::string& table, const std::vector<std::string>& keys);
    void unmark(const std::string& table);
    /// Removes everything the sidecar keeps of `table`: its marker and its index.
    void forget(const std::string& table);

  private:
    void prepare(const QString& file);
    void make_anew();
    std::string identity(std::int64_t counter);
    bool read_header(std::int64_t* counter);

    sqlite3* db_ = nullptr;
    QString file_;
    bool on_disk_ = false;  // the store is a file, whose header tells of other programs' commits
    bool start_known_ = false;
    std::int64_t start_counter_ = 0;
};

}  // namespace meridan
