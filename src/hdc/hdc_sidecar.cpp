#include "hdc/hdc_sidecar.h"

#include <sqlite3.h>

#include <QFile>

#include "common/private_file.h"
#include "common/user_error.h"
#include "hdc/hdc_key_index.h"
#include "hdc/hdc_store.h"
#include "hdc/hdc_texts.h"

namespace meridan {
namespace {

// Raised whenever what the sidecar holds, or how, changes: a sidecar of another format is made
// anew rather than read.
constexpr int FORMAT = 1;

constexpr char IDENTITY_TABLE[] = "sidecar.meridan_store_identity";
constexpr char MARKS_TABLE[] = "sidecar.meridan_merge_keys";

std::int64_t number(sqlite3* db, const std::string& sql) {
    StoreStatement st(db, sql);
    return st.step() ? st.column_int(0) : -1;
}

std::string text(sqlite3* db, const std::string& sql) {
    StoreStatement st(db, sql);
    return st.step() ? st.column_text(0) : std::string();
}

void run(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString why = QString::fromUtf8(err ? err : sqlite3_errmsg(db));
        sqlite3_free(err);
        throw UserError(sidecar_error_text(why));
    }
}

void append_number(std::string& out, std::int64_t v) {
    out += std::to_string(v);
    out += '\n';
}

void append_text(std::string& out, const char* p, std::size_t n) {
    append_number(out, std::int64_t(n));
    out.append(p, n);
    out += '\n';
}

/// A 64-bit digest of the current row of `st`: its values with their types.
std::uint64_t row_digest(sqlite3_stmt* st) {
    std::uint64_t h = 1469598103934665603ULL;
    const auto feed = [&h](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
    };
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const int type = sqlite3_column_type(st, i);
        const auto* p = sqlite3_column_blob(st, i);
        const auto n = std::size_t(sqlite3_column_bytes(st, i));
        const std::uint32_t head[2] = {std::uint32_t(type), std::uint32_t(n)};
        feed(head, sizeof head);
        if (type != SQLITE_NULL && n) feed(p, n);
    }
    return h;
}

/// The first and last row of a table of the store, as row id and digest each; nothing for a table
/// that has no row ids (one that another program made WITHOUT ROWID, or a virtual table).
void append_ends(sqlite3* db, std::string& out, const std::string& table) {
    try {
        StoreStatement cols(db, "SELECT name FROM pragma_table_info(?1, 'main')");
        cols.bind_text(1, table);
        std::vector<std::string> columns;
        while (cols.step()) columns.push_back(cols.column_text(0));
        const std::string rowid = rowid_alias(columns);
        const std::string from = " FROM main." + quote_identifier(table);
        StoreStatement row(db, "SELECT *" + from + " WHERE " + rowid + " = ?1");
        for (const char* order : {"ASC", "DESC"}) {
            StoreStatement end(
                db, "SELECT " + rowid + from + " ORDER BY " + rowid + " " + order + " LIMIT 1");
            if (!end.step()) {
                out += "empty\n";
                continue;
            }
            const std::int64_t id = end.column_int(0);
            append_number(out, id);
            if (sqlite3_bind_int64(row.handle(), 1, id) != SQLITE_OK) throw_store_error(db);
            if (row.step()) append_number(out, std::int64_t(row_digest(row.handle())));
            row.reset();
        }
    } catch (const UserError&) {
        out += "no row ids\n";
    }
}

}  // namespace

QString StoreSidecar::path_for(const QString& db_path) {
    if (db_path.isEmpty() || db_path == QLatin1String(":memory:")) return QString();
    return db_path + QStringLiteral("-keys");
}

void StoreSidecar::attach(sqlite3* db, const QString& db_path) {
    db_ = db;
    file_ = path_for(db_path);
    on_disk_ = !file_.isEmpty();
    try {
        prepare(file_);
        return;
    } catch (const UserError&) {
        const int code = sqlite3_errcode(db_) & 0xff;
        sqlite3_exec(db_, "DETACH DATABASE sidecar", nullptr, nullptr, nullptr);
        if (!on_disk_) throw;
        // One that is only busy or cannot be opened stays, for the program that holds it.
        if (code != SQLITE_NOTADB && code != SQLITE_CORRUPT) {
            prepare(QString());
            return;
        }
    }
    make_anew();
}

void StoreSidecar::remake() {
    if (!db_) return;
    sqlite3_exec(db_, "DETACH DATABASE sidecar", nullptr, nullptr, nullptr);
    if (on_disk_) {
        make_anew();
    } else {
        prepare(QString());
    }
}

void StoreSidecar::make_anew() {
    // Not an SQLite file, a damaged or cut-off one: it only ever holds what can be made anew.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        QFile::remove(file_ + QLatin1String(suffix));
    }
    try {
        prepare(file_);
        return;
    } catch (const UserError&) {
        sqlite3_exec(db_, "DETACH DATABASE sidecar", nullptr, nullptr, nullptr);
    }
    // A folder the program may not write to (a store only read, for the indicators), or a file
    // that another program holds: the merge keeps its index in memory for this opening, so every
    // table goes the whole-table way once.
    prepare(QString());
}

void StoreSidecar::prepare(const QString& file) {
    if (QString why; !file.isEmpty() && !prepare_private_file(file, &why)) {
        throw UserError(file_open_failed_text(file, why));
    }
    {
        StoreStatement attach(db_, "ATTACH DATABASE ?1 AS sidecar");
        const std::string name = file.isEmpty() ? std::string(":memory:") : file.toStdString();
        attach.bind_text(1, name);
        attach.step();
    }
    // Its commits go with the store's through the super-journal, which WAL mode would not take
    // part in.
    if (text(db_, "PRAGMA sidecar.journal_mode") == "wal")
        run(db_, "PRAGMA sidecar.journal_mode = DELETE");
    // Its batches are written once and read a blob at a time: a small cache does, and the memory
    // goes to the store's own (an 800 MB entry otherwise took the import past 150 MB).
    run(db_, "PRAGMA sidecar.cache_size = -2048");
    if (number(db_, "PRAGMA sidecar.user_version") != FORMAT) {
        std::vector<std::string> tables;
        {
            StoreStatement st(db_,
                              "SELECT name FROM sidecar.sqlite_master WHERE type = 'table' "
                              "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
            while (st.step()) tables.push_back(st.column_text(0));
        }
        for (const auto& t : tables) run(db_, "DROP TABLE sidecar." + quote_identifier(t));
        run(db_, "PRAGMA sidecar.user_version = " + std::to_string(FORMAT));
    }
    run(db_, std::string("CREATE TABLE IF NOT EXISTS ") + IDENTITY_TABLE +
                 " (id INTEGER PRIMARY KEY CHECK (id = 1), identity BLOB NOT NULL)");
    run(db_, std::string("CREATE TABLE IF NOT EXISTS ") + MARKS_TABLE +
                 " (tbl TEXT NOT NULL, seqno INTEGER NOT NULL, name TEXT NOT NULL, "
                 "PRIMARY KEY (tbl, seqno))");
    KeyIndex::create_table(db_);
    // Read through once, so that a damaged file shows here, where it can be made anew.
    number(db_, std::string("SELECT count(*) FROM ") + IDENTITY_TABLE);
    number(db_, std::string("SELECT count(*) FROM ") + MARKS_TABLE);
    number(db_, std::string("SELECT count(*) FROM ") + KEY_INDEX_TABLE);
}

bool StoreSidecar::read_header(std::int64_t* counter) {
    // The store's header as the file holds it: the caller holds the write lock, so no other
    // program commits meanwhile, and this transaction has not written yet.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods) {
        return false;
    }
    unsigned char header[100] = {};
    const int rc = file->pMethods->xRead(file, header, int(sizeof header), 0);
    // A file not yet written reads as zeros: its first commit makes it.
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return false;
    // Bytes 18 and 19 are 2 in WAL mode, where commits leave the change counter as it was.
    if (header[18] == 2 || header[19] == 2) return false;
    *counter = (std::int64_t(header[24]) << 24) | (std::int64_t(header[25]) << 16) |
               (std::int64_t(header[26]) << 8) | std::int64_t(header[27]);
    return true;
}

std::string StoreSidecar::identity(std::int64_t counter) {
    std::string out = "store " + std::to_string(FORMAT) + "\n";
    append_number(out, counter);
    append_number(out, number(db_, "PRAGMA main.page_count"));
    append_number(out, number(db_, "PRAGMA main.schema_version"));
    StoreStatement st(db_,
                      "SELECT type, name, tbl_name, sql FROM main.sqlite_master "
                      "ORDER BY type, name");
    while (st.step()) {
        for (int i = 0; i < 4; ++i) {
            if (st.column_is_null(i)) {
                out += "null\n";
            } else {
                const std::string v = st.column_text(i);
                append_text(out, v.data(), v.size());
            }
        }
        const std::string type = st.column_text(0), name = st.column_text(1);
        if (type == "table" && name.rfind("sqlite_", 0) != 0) append_ends(db_, out, name);
    }
    return out;
}

bool StoreSidecar::begin() {
    start_known_ = false;
    if (on_disk_) {
        const std::string mode = text(db_, "PRAGMA main.journal_mode");
        start_known_ = (mode == "delete" || mode == "truncate" || mode == "persist") &&
                       read_header(&start_counter_);
    } else {
        // Only this connection reaches a store in memory; its header is not kept.
        start_known_ = true;
        start_counter_ = 0;
    }
    bool trusted = false;
    if (start_known_) {
        StoreStatement st(db_,
                          std::string("SELECT identity FROM ") + IDENTITY_TABLE + " WHERE id = 1");
        if (st.step()) {
            const auto* p = static_cast<const char*>(sqlite3_column_blob(st.handle(), 0));
            const std::string stored(p ? p : "", std::size_t(sqlite3_column_bytes(st.handle(), 0)));
            trusted = stored == identity(start_counter_);
        }
    }
    if (!trusted) clear();
    return trusted;
}

void StoreSidecar::seal() {
    if (!start_known_) {
        run(db_, std::string("DELETE FROM ") + IDENTITY_TABLE);
        return;
    }
    // In rollback-journal mode a commit that wrote to the file adds one to its change counter.
    const std::string id = identity(on_disk_ ? (start_counter_ + 1) & 0xFFFFFFFF : 0);
    StoreStatement st(db_, std::string("INSERT OR REPLACE INTO ") + IDENTITY_TABLE +
                               " (id, identity) VALUES (1, ?1)");
    if (sqlite3_bind_blob64(st.handle(), 1, id.data(), id.size(), SQLITE_STATIC) != SQLITE_OK) {
        throw_store_error(db_);
    }
    st.step();
}

void StoreSidecar::clear() {
    run(db_, std::string("DELETE FROM ") + IDENTITY_TABLE);
    run(db_, std::string("DELETE FROM ") + MARKS_TABLE);
    KeyIndex::clear_all(db_);
}

std::vector<std::string> StoreSidecar::marked_keys(const std::string& table) {
    StoreStatement st(
        db_, std::string("SELECT name FROM ") + MARKS_TABLE + " WHERE tbl = ?1 ORDER BY seqno");
    st.bind_text(1, table);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.column_text(0));
    return out;
}

void StoreSidecar::mark(const std::string& table, const std::vector<std::string>& keys) {
    unmark(table);
    StoreStatement st(
        db_, std::string("INSERT INTO ") + MARKS_TABLE + " (tbl, seqno, name) VALUES (?1, ?2, ?3)");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        st.bind_text(1, table);
        if (sqlite3_bind_int64(st.handle(), 2, std::int64_t(i)) != SQLITE_OK)
            throw_store_error(db_);
        st.bind_text(3, keys[i]);
        st.step();
        st.reset();
    }
}

void StoreSidecar::unmark(const std::string& table) {
    StoreStatement st(db_, std::string("DELETE FROM ") + MARKS_TABLE + " WHERE tbl = ?1");
    st.bind_text(1, table);
    st.step();
}

void StoreSidecar::forget(const std::string& table) {
    unmark(table);
    KeyIndex::clear_table(db_, table);
}

}  // namespace meridan
