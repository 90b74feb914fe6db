#pragma once
// Where an import's time and writes go, seen from outside the merge: a file layer under SQLite
// that counts the bytes written to each kind of file (the store, its rollback journal, temporary
// files) and the time spent in syncs, and a statement trace that splits the wall time into the
// merge's phases by the statements that start and end them.
//
// The phases, per entry: prep (the transaction's start up to the first row), insert (the rows
// going in, with the reading and pseudonymising that the insert waits for), find (what comes
// between the last insert and the first delete: sorting the entry's keys, probing the key index,
// reading the stored rows of its hits and striking them out), delete (the replaced rows), index
// (writing the new key-index batch and the marker), commit, vacuum (the incremental vacuum after
// each entry) and other (opening the ZIP, reading headers, making tables).

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace meridan::bench {

class ImportPhases {
  public:
    enum Phase { Prep, Insert, Find, Delete, Index, Commit, Vacuum, Other, PHASES };
    enum FileKind { Store, Journal, Temp, Wal, OtherFile, KINDS };

    /// Puts the counting file layer in place as SQLite's default, for the stores opened after.
    /// One instance at a time.
    ImportPhases();
    ~ImportPhases();
    ImportPhases(const ImportPhases&) = delete;
    ImportPhases& operator=(const ImportPhases&) = delete;

    /// Follows the statements of `db` from now on.
    void watch(sqlite3* db);
    /// Closes the last phase; call when the import is done.
    void finish();

    /// A table of phases (seconds, MB written to each kind of file) and a JSON line of the same.
    std::string table() const;
    std::string json() const;

    // Called by the trace and the file layer.
    void statement_starts(sqlite3_stmt* stmt);
    void statement_ends(sqlite3_stmt* stmt);
    void wrote(FileKind kind, std::int64_t bytes);
    void synced(FileKind kind, double seconds);

  private:
    enum Class {
        Begin,
        DataInsert,
        DataDelete,
        IndexWrite,
        IndexStrike,
        CommitStmt,
        VacuumStmt,
        Read,
        None
    };
    Class classify(sqlite3_stmt* stmt);
    void advance();

    using Clock = std::chrono::steady_clock;
    Clock::time_point start_, last_, last_insert_end_;
    Phase phase_ = Other;
    bool in_inserts_ = false;
    std::array<double, PHASES> seconds_{};
    std::array<std::array<std::int64_t, KINDS>, PHASES> bytes_{};
    std::array<int, KINDS> syncs_{};
    std::array<double, KINDS> sync_seconds_{};
    double wall_ = 0;
    sqlite3_stmt* cached_stmt_ = nullptr;
    const char* cached_sql_ = nullptr;
    Class cached_class_ = None;
};

}  // namespace meridan::bench
