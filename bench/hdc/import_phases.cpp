/*
 * Splits the wall time and file writes of an SQLite import into phases. A trace callback on the
 * watched connection switches the current phase as statements start and end, while a VFS layer
 * over the default one passes file calls through and books written bytes under that phase. The
 * object must exist before the store is opened, because a connection picks its VFS on opening;
 * watch comes after opening, and finish after closing, so that the last writes count. The layer's
 * state is global and has no lock.
 */
#include "import_phases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace meridan::bench {
namespace {

// The file callbacks get no context pointer, so they find the current object here. While it is
// null, calls are still passed on but nothing is counted.
ImportPhases* active = nullptr;
sqlite3_vfs* real_vfs = nullptr;
// Static because SQLite keeps the pointer it is given at registration instead of copying the
// structure.
sqlite3_vfs counting_vfs;

/// A file of the counting layer: the real file's state follows this header in the same block.
struct CountingFile {
    // Must stay the first member: SQLite sees the block as a sqlite3_file, and the casts in both
    // directions rely on the equal address.
    sqlite3_file base;
    ImportPhases::FileKind kind;
    // The real file's state starts right behind this header. The room for it comes from szOsFile,
    // which the constructor sets to the sum of both sizes.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CountingFile* of(sqlite3_file* f) {
    return reinterpret_cast<CountingFile*>(f);
}
sqlite3_file* real(sqlite3_file* f) {
    return of(f)->real();
}

// Closes the real file only; the memory block belongs to SQLite.
int c_close(sqlite3_file* f) {
    return real(f)->pMethods->xClose(real(f));
}
int c_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 at) {
    return real(f)->pMethods->xRead(real(f), buf, amt, at);
}
// Counts after the real write, and only if it succeeded. A page written twice counts twice, so the
// totals are write traffic and not file size.
int c_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 at) {
    const int rc = real(f)->pMethods->xWrite(real(f), buf, amt, at);
    if (rc == SQLITE_OK && active) active->wrote(of(f)->kind, amt);
    return rc;
}
int c_truncate(sqlite3_file* f, sqlite3_int64 size) {
    return real(f)->pMethods->xTruncate(real(f), size);
}
// The time is taken around the real call alone. A failed sync is counted as well, and its result
// is passed on.
int c_sync(sqlite3_file* f, int flags) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = real(f)->pMethods->xSync(real(f), flags);
    if (active) {
        active->synced(
            of(f)->kind,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return rc;
}
int c_file_size(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int c_lock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xLock(real(f), level);
}
int c_unlock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xUnlock(real(f), level);
}
int c_check_reserved(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int c_file_control(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int c_sector_size(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int c_device(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
// The shared-memory calls serve WAL mode. What SQLite stores through the mapped region does not
// pass c_write and is not in the byte counts.
int c_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int c_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void c_shm_barrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int c_shm_unmap(sqlite3_file* f, int del) {
    return real(f)->pMethods->xShmUnmap(real(f), del);
}
int c_fetch(sqlite3_file* f, sqlite3_int64 at, int amt, void** out) {
    return real(f)->pMethods->xFetch(real(f), at, amt, out);
}
int c_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
    return real(f)->pMethods->xUnfetch(real(f), at, p);
}

// Version 1 tells SQLite not to use the shared-memory and mapping entries, which is why they can
// be null.
const sqlite3_io_methods counting_methods_v1 = {
    1,       c_close,  c_read,           c_write,        c_truncate,    c_sync,   c_file_size,
    c_lock,  c_unlock, c_check_reserved, c_file_control, c_sector_size, c_device, nullptr,
    nullptr, nullptr,  nullptr,          nullptr,        nullptr};
// Only for real files of version 3 or later, since its last entries call methods that older
// versions do not have.
const sqlite3_io_methods counting_methods_v3 = {
    3,           c_close,   c_read,     c_write,          c_truncate,     c_sync,
    c_file_size, c_lock,    c_unlock,   c_check_reserved, c_file_control, c_sector_size,
    c_device,    c_shm_map, c_shm_lock, c_shm_barrier,    c_shm_unmap,    c_fetch,
    c_unfetch};

// Sorts a file by the type bit SQLite passes on opening. Super-journals count as journal, and the
// temporary databases, their journals and statement journals together as temp.
ImportPhases::FileKind kind_of(int flags) {
    if (flags & SQLITE_OPEN_MAIN_DB) return ImportPhases::Store;
    if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL))
        return ImportPhases::Journal;
    if (flags & SQLITE_OPEN_WAL) return ImportPhases::Wal;
    if (flags & (SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB |
                 SQLITE_OPEN_SUBJOURNAL))
        return ImportPhases::Temp;
    return ImportPhases::OtherFile;
}

int c_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    CountingFile* f = of(file);
    f->kind = kind_of(flags);
    // The real VFS is passed as its own first argument, in place of this layer, and fills in the
    // state behind the header.
    const int rc = real_vfs->xOpen(real_vfs, name, f->real(), flags, out_flags);
    if (rc != SQLITE_OK || !f->real()->pMethods) {
        // SQLite calls xClose after a failed open if this pointer is set, so it has to be null
        // when there is nothing to close.
        f->base.pMethods = nullptr;
        return rc;
    }
    // A version 2 file is shown as version 1, because the larger table would call fetch methods it
    // lacks.
    f->base.pMethods =
        f->real()->pMethods->iVersion >= 3 ? &counting_methods_v3 : &counting_methods_v1;
    return rc;
}

// For both events SQLite passes the statement in p. The duration that comes with the profile event
// is ignored, since the phases also cover the time between statements.
int trace(unsigned type, void* ctx, void* p, void*) {
    auto* self = static_cast<ImportPhases*>(ctx);
    if (type == SQLITE_TRACE_STMT) self->statement_starts(static_cast<sqlite3_stmt*>(p));
    if (type == SQLITE_TRACE_PROFILE) self->statement_ends(static_cast<sqlite3_stmt*>(p));
    return 0;
}

// Ignores case, but the text must begin with the word itself: a leading space or comment prevents
// a match.
bool starts(const char* sql, const char* with) {
    return sqlite3_strnicmp(sql, with, int(std::strlen(with))) == 0;
}

// Indexed by phase number, as the list below is by file kind, so the order must follow the enums.
const char* const PHASE_NAMES[] = {"prep",  "insert", "find",   "delete",
                                   "index", "commit", "vacuum", "other"};
const char* const KIND_NAMES[] = {"store", "journal", "temp", "wal", "other"};

/// A counter of /proc/self/io (-1 where there is none).
long long proc_io(const char* field) {
    std::ifstream in("/proc/self/io");
    std::string name;
    long long value = 0;
    // The name is read with its colon, as in "wchar:", hence the colon added for the comparison.
    // The counters cover the whole process since it started, not just the watched import.
    while (in >> name >> value) {
        if (name == std::string(field) + ":") return value;
    }
    return -1;
}

}  // namespace

ImportPhases::ImportPhases() {
    // A second object would overwrite the shared VFS structure while the first is still using it.
    if (active) throw std::logic_error("one ImportPhases at a time");
    real_vfs = sqlite3_vfs_find(nullptr);
    // Copying the real VFS keeps its other methods, such as deleting files; only opening is
    // replaced below.
    counting_vfs = *real_vfs;
    counting_vfs.iVersion = std::min(real_vfs->iVersion, 3);
    counting_vfs.szOsFile = int(sizeof(CountingFile)) + real_vfs->szOsFile;
    counting_vfs.zName = "meridan-bench-counting";
    counting_vfs.pNext = nullptr;
    counting_vfs.xOpen = c_open;
    // The 1 makes this the default, so connections opened from now on use it without naming it.
    // Those already open are unaffected.
    sqlite3_vfs_register(&counting_vfs, 1);
    active = this;
    start_ = last_ = Clock::now();
}

// The watched connection has to be closed by now, because its trace callback holds a pointer to
// this object.
ImportPhases::~ImportPhases() {
    active = nullptr;
    sqlite3_vfs_unregister(&counting_vfs);
}

// A connection has one trace callback, so this replaces an earlier one.
void ImportPhases::watch(sqlite3* db) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, trace, this);
}

// Books the time since the last call under the current phase. It has to run before phase_ changes,
// or the elapsed time would go to the new phase.
void ImportPhases::advance() {
    const auto now = Clock::now();
    seconds_[phase_] += std::chrono::duration<double>(now - last_).count();
    last_ = now;
}

// Closes the last open interval, so that the phase times add up to the wall time. The reports need
// this call first.
void ImportPhases::finish() {
    advance();
    wall_ = std::chrono::duration<double>(last_ - start_).count();
}

ImportPhases::Class ImportPhases::classify(sqlite3_stmt* stmt) {
    const char* sql = sqlite3_sql(stmt);
    // An import runs the same insert for row after row, so the last answer is kept. The text
    // pointer is compared too, since a new statement may get the address of a finalized one.
    if (stmt == cached_stmt_ && sql == cached_sql_) return cached_class_;
    // The test for the key table comes before the plain INSERT, DELETE and SELECT tests, which
    // would otherwise claim its statements.
    Class c = None;
    if (!sql) {
        c = None;
    } else if (std::strstr(sql, "meridan_key_batches") || starts(sql, "CREATE INDEX")) {
        // The key index beside the tables (and the marker): new batches are the index's
        // writing, strike-outs of stored rows belong to the find.
        c = starts(sql, "INSERT") || starts(sql, "CREATE") ? IndexWrite
            : starts(sql, "SELECT")                        ? Read
                                                           : IndexStrike;
    } else if (starts(sql, "BEGIN")) {
        c = Begin;
    } else if (starts(sql, "COMMIT") || starts(sql, "END")) {
        c = CommitStmt;
    } else if (starts(sql, "PRAGMA incremental_vacuum")) {
        c = VacuumStmt;
    } else if (starts(sql, "INSERT")) {
        c = DataInsert;
    } else if (starts(sql, "DELETE")) {
        c = DataDelete;
    } else if (starts(sql, "SELECT")) {
        c = Read;
    }
    cached_stmt_ = stmt;
    cached_sql_ = sql;
    cached_class_ = c;
    return c;
}

void ImportPhases::statement_starts(sqlite3_stmt* stmt) {
    const Class c = classify(stmt);
    // The gap since the previous event still belongs to the old phase.
    advance();
    // The end of the inserts is known only when a different statement starts, by which time the
    // gap has been booked as insert. If the last row ended at 10.0 s and this statement starts at
    // 12.5 s, 2.5 s move to find. The sum stays the same; bytes written in the gap stay under
    // insert.
    if (in_inserts_ && c != DataInsert) {
        // What followed the last row up to here (sorting the entry's keys) is the find's.
        const double d = std::chrono::duration<double>(last_ - last_insert_end_).count();
        seconds_[Insert] -= d;
        seconds_[Find] += d;
        in_inserts_ = false;
        phase_ = Find;
    }
    switch (c) {
        case Begin:
            phase_ = Prep;
            break;
        case DataInsert:
            phase_ = Insert;
            in_inserts_ = true;
            break;
        case DataDelete:
            phase_ = Delete;
            break;
        case IndexWrite:
            phase_ = Index;
            break;
        case IndexStrike:
            // Strike-outs made during the find stay there; in other phases they count as index
            // work.
            if (phase_ != Find) phase_ = Index;
            break;
        case CommitStmt:
            phase_ = Commit;
            break;
        case VacuumStmt:
            phase_ = Vacuum;
            break;
        // Reads and unknown statements leave the phase alone, so their time goes to the work
        // around them.
        case Read:
        case None:
            break;
    }
}

void ImportPhases::statement_ends(sqlite3_stmt* stmt) {
    const Class c = classify(stmt);
    advance();
    switch (c) {
        case DataInsert:
            // The moment just taken by advance; statement_starts measures the gap after the last
            // row from it.
            last_insert_end_ = last_;
            break;
        case DataDelete:
            // What follows a delete counts as index work until another statement says otherwise.
            phase_ = Index;
            break;
        case CommitStmt:
        case VacuumStmt:
            phase_ = Other;
            break;
        default:
            break;
    }
}

// Uses the phase at the time of the write. SQLite may hold changed pages in its cache, so pages
// changed by inserts can show up under commit.
void ImportPhases::wrote(FileKind kind, std::int64_t bytes) {
    bytes_[phase_][kind] += bytes;
}

// Kept per file kind, not per phase; the same time is also part of the running phase's seconds.
void ImportPhases::synced(FileKind kind, double seconds) {
    ++syncs_[kind];
    sync_seconds_[kind] += seconds;
}

std::string ImportPhases::table() const {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "%-8s %9s %11s %11s %11s\n", "phase", "seconds", "store MB",
                  "journal MB", "temp MB");
    out += line;
    std::array<std::int64_t, KINDS> total{};
    for (int p = 0; p < PHASES; ++p) {
        for (int k = 0; k < KINDS; ++k) total[k] += bytes_[p][k];
        std::snprintf(line, sizeof line, "%-8s %9.2f %11.1f %11.1f %11.1f\n", PHASE_NAMES[p],
                      seconds_[p], double(bytes_[p][Store]) / 1e6, double(bytes_[p][Journal]) / 1e6,
                      double(bytes_[p][Temp]) / 1e6);
        out += line;
    }
    // The total time is the measured wall time, not a sum of the rows. WAL and other files have no
    // column here and appear only in the JSON.
    std::snprintf(line, sizeof line, "%-8s %9.2f %11.1f %11.1f %11.1f\n", "all", wall_,
                  double(total[Store]) / 1e6, double(total[Journal]) / 1e6,
                  double(total[Temp]) / 1e6);
    out += line;
    std::snprintf(line, sizeof line,
                  "syncs: store %d (%.2f s), journal %d (%.2f s); /proc/self/io wchar %.1f MB, "
                  "write_bytes %.1f MB, cancelled %.1f MB\n",
                  syncs_[Store], sync_seconds_[Store], syncs_[Journal], sync_seconds_[Journal],
                  double(proc_io("wchar")) / 1e6, double(proc_io("write_bytes")) / 1e6,
                  double(proc_io("cancelled_write_bytes")) / 1e6);
    out += line;
    return out;
}

std::string ImportPhases::json() const {
    std::string out = "{\"wall\": " + std::to_string(wall_) + ", \"seconds\": {";
    for (int p = 0; p < PHASES; ++p) {
        out += std::string(p ? ", " : "") + "\"" + PHASE_NAMES[p] +
               "\": " + std::to_string(seconds_[p]);
    }
    out += "}, \"bytes\": {";
    // Grouped by file kind first and phase second, the other way round from the table.
    for (int k = 0; k < KINDS; ++k) {
        out += std::string(k ? ", " : "") + "\"" + KIND_NAMES[k] + "\": {";
        for (int p = 0; p < PHASES; ++p) {
            out += std::string(p ? ", " : "") + "\"" + PHASE_NAMES[p] +
                   "\": " + std::to_string(bytes_[p][k]);
        }
        out += "}";
    }
    out += "}, \"syncs\": {\"store\": " + std::to_string(syncs_[Store]) +
           ", \"journal\": " + std::to_string(syncs_[Journal]) +
           "}, \"sync_seconds\": {\"store\": " + std::to_string(sync_seconds_[Store]) +
           ", \"journal\": " + std::to_string(sync_seconds_[Journal]) +
           "}, \"proc_io\": {\"wchar\": " + std::to_string(proc_io("wchar")) +
           ", \"write_bytes\": " + std::to_string(proc_io("write_bytes")) +
           ", \"cancelled_write_bytes\": " + std::to_string(proc_io("cancelled_write_bytes")) +
           "}}";
    return out;
}

}  // namespace meridan::bench
