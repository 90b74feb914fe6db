#include "hdc/hdc_store.h"

#include <sqlite3.h>

#include "common/private_file.h"
#include "common/user_error.h"
#include "hdc/hdc_key_index.h"
#include "hdc/hdc_texts.h"
#include "hdc/store_pause.h"

namespace meridan {

std::string quote_identifier(const std::string& name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('"');
    for (char c : name) {
        // Without the doubling, a quote inside a name would end the identifier early and the rest
        // would be read as SQL.
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string quote_identifier(const QString& name) {
    return quote_identifier(name.toStdString());
}

std::string rowid_alias(const std::vector<std::string>& columns) {
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
        bool used = false;
        for (const auto& c : columns) used = used || sqlite3_stricmp(c.c_str(), alias) == 0;
        if (!used) return alias;
    }
    throw UserError(STORE_ROWID_NAMES_TAKEN_TEXT);
}

void throw_store_error(sqlite3* db) {
    throw UserError(store_error_text(QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory")));
}

StoreStatement::StoreStatement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        // The destructor does not run for an object whose constructor throws, so the clean-up is
        // done here.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw_store_error(db);
    }
}

StoreStatement::~StoreStatement() {
    sqlite3_finalize(stmt_);
}

void StoreStatement::bind_text(int index, const char* text, int bytes) {
    // SQLITE_STATIC makes SQLite keep the pointer, so a temporary string would be gone by the time
    // of step(). Parameters count from 1, result columns from 0.
    if (sqlite3_bind_text(stmt_, index, text, bytes, SQLITE_STATIC) != SQLITE_OK)
        throw_store_error(db_);
}

void StoreStatement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) throw_store_error(db_);
}

bool StoreStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_store_error(db_);
}

void StoreStatement::reset() {
    sqlite3_reset(stmt_);
    // A reset alone keeps the old bindings, which would leave pointers to text that may no longer
    // exist.
    sqlite3_clear_bindings(stmt_);
}

bool StoreStatement::column_is_null(int index) const {
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::string StoreStatement::column_text(int index) const {
    // The text is fetched before its byte count, so that the count is that of the UTF-8 form. Null
    // becomes an empty string here; column_value keeps the two apart.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return p ? std::string(p, std::size_t(sqlite3_column_bytes(stmt_, index))) : std::string();
}

StoreValue StoreStatement::column_value(int index) const {
    // Asked before the text is fetched, since a conversion makes the column's type unreliable.
    if (column_is_null(index)) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return QString::fromUtf8(p, sqlite3_column_bytes(stmt_, index));
}

long long StoreStatement::column_int(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

int StoreStatement::column_count() const {
    return sqlite3_column_count(stmt_);
}

HdcStore::HdcStore(const QString& db_path) : path_(db_path) {
    // SQLite gives its journal and WAL files the mode of the database file.
    const bool on_disk = !db_path.isEmpty() && db_path != QLatin1String(":memory:");
    if (QString why; on_disk && !prepare_private_file(db_path, &why)) {
        throw UserError(store_open_failed_text(db_path, why));
    }
    store_pause_install();
    const QByteArray path = db_path.toUtf8();
    if (sqlite3_open_v2(path.constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw UserError(store_open_failed_text(db_path, why));
    }
    sqlite3_extended_result_codes(db_, 1);
    // Another program may read the file at the same moment (a user looking at it); wait briefly.
    sqlite3_busy_timeout(db_, 5000);
    // A bounded page cache keeps memory flat however large the store grows; big sorts spill to
    // temporary files instead of memory.
    exec("PRAGMA cache_size = -32768");
    exec("PRAGMA temp_store = FILE");
    try {
        // A user's tool may have left the store in WAL mode, in which the sidecar cannot be
        // trusted (commits leave the change counter alone) nor committed with the store at once.
        // A store that another program holds open stays as it is.
        StoreStatement mode(db_, "PRAGMA main.journal_mode");
        if (mode.step() && mode.column_text(0) == "wal") {
            mode.reset();
            exec("PRAGMA main.journal_mode = DELETE");
        }
    } catch (const UserError&) {
    }
    try {
        sidecar_.attach(db_, db_path);
    } catch (...) {
        close();
        throw;
    }
    drop_earlier_bookkeeping();
    keep_space_returnable();
}

void HdcStore::drop_earlier_bookkeeping() {
    // Earlier versions kept the key index as a table of the store, and beside each table an index
    // on its merge keys that never held a row. Other programs read the store, which must hold the
    // data sets only; the sidecar is made anew from the rows.
    std::vector<std::pair<std::string, std::string>> drop;
    {
        StoreStatement st(db_,
                          "SELECT type, name FROM main.sqlite_master WHERE (type = 'table' AND "
                          "name = ?1) OR (type = 'index' AND name = tbl_name || '/merge keys' AND "
                          "sql LIKE '% WHERE 0')");
        st.bind_text(1, KEY_INDEX_NAME, int(sizeof KEY_INDEX_NAME) - 1);
        while (st.step()) drop.emplace_back(st.column_text(0), st.column_text(1));
    }
    if (drop.empty()) return;
    try {
        StoreTransaction tx(*this);
        for (const auto& [type, name] : drop) {
            exec((type == "table" ? "DROP TABLE main." : "DROP INDEX main.") +
                 quote_identifier(name));
        }
        tx.commit();
        give_back_space();
    } catch (const UserError&) {
        // Another program holds the store: the next opening tries again.
    }
}

void HdcStore::keep_space_returnable() {
    // A merge writes an entry's rows before it drops the replaced ones, so an entry of many
    // repeated lines leaves the file large for few rows. With incremental auto-vacuum the pages
    // freed go back to the file system after each entry. A new store takes the setting at once; an
    // older one once, by a full VACUUM. A store that another program holds open stays as it is.
    const auto number = [this](const char* sql) {
        StoreStatement st(db_, sql);
        return st.step() ? st.column_int(0) : -1;
    };
    if (number("PRAGMA main.auto_vacuum") == 2) return;
    try {
        exec("PRAGMA main.auto_vacuum = INCREMENTAL");
        if (number("SELECT count(*) FROM main.sqlite_master") > 0) {
            // VACUUM may give the rows new row ids, which the key index points at (it would find
            // the store changed in any case).
            exec("VACUUM main");
            sidecar_.clear();
        }
    } catch (const UserError&) {
    }
}

void HdcStore::give_back_space() {
    const auto free_pages = [this] {
        StoreStatement st(db_, "PRAGMA main.freelist_count");
        return st.step() ? st.column_int(0) : 0;
    };
    if (free_pages() == 0) return;
    // Its own write, so it keeps the sidecar's record of the store up to date like a merge.
    StoreTransaction tx(*this);
    if (free_pages() == 0) return;
    give_back_space_now();
    tx.commit();
}

void HdcStore::give_back_space_now() {
    exec("PRAGMA main.incremental_vacuum");
}

HdcStore::~HdcStore() {
    close();
}

void HdcStore::close() {
    if (db_) {
        // The v2 form does not fail while statements are still open: the connection goes once the
        // last is finalised. Clearing the pointer makes a second close harmless.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void HdcStore::exec(const std::string& sql) {
    if (!db_) throw UserError(STORE_CLOSED_TEXT);
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString why = QString::fromUtf8(err ? err : sqlite3_errmsg(db_));
        sqlite3_free(err);
        throw UserError(store_error_text(why));
    }
}

std::vector<std::string> HdcStore::columns_of(const std::string& table) {
    StoreStatement st(db_, "SELECT name FROM pragma_table_info(?1, 'main')");
    st.bind_text(1, table);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.column_text(0));
    return out;
}

StoreTransaction::StoreTransaction(HdcStore& store) : store_(store) {
    store_.exec("BEGIN IMMEDIATE");
    try {
        trusted_ = store_.sidecar().begin();
    } catch (...) {
        sqlite3_exec(store_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    store_pause_point("begun");
}

StoreTransaction::~StoreTransaction() {
    if (done_ || !store_.handle()) return;
    const int code = sqlite3_errcode(store_.handle()) & 0xff;
    sqlite3_exec(store_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    // A damaged page ended the transaction. It may be the sidecar's, which the attaching could
    // not see (it reads only its small tables): made anew, so that the next import goes through.
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
        try {
            store_.sidecar().remake();
        } catch (const UserError&) {
        }
    }
}

void StoreTransaction::commit() {
    store_.sidecar().seal();
    store_pause_point("sealed");
    store_.exec("COMMIT");
    done_ = true;
    store_pause_point("committed");
}

std::optional<std::string> find_column(const std::vector<std::string>& have, const char* name) {
    for (const auto& h : have) {
        if (sqlite3_stricmp(h.c_str(), name) == 0) return h;
    }
    return std::nullopt;
}

std::string select_or_null(const std::vector<std::string>& have, const std::string& table,
                           const std::vector<const char*>& columns) {
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) sql += ", ";
        const auto col = find_column(have, columns[i]);
        sql += col ? quote_identifier(*col) : std::string("NULL");
    }
    return sql + " FROM " + quote_identifier(table) + " ORDER BY " + rowid_alias(have);
}

bool table_exists(HdcStore& store, const QString& table) {
    StoreStatement st(store.handle(),
                      "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?1");
    const std::string name = table.toStdString();
    st.bind_text(1, name);
    return st.step();
}

StoreTable read_table(HdcStore& store, const QString& table) {
    const std::string name = table.toStdString();
    StoreTable out;
    const auto cols = store.columns_of(name);
    if (cols.empty()) {
        throw UserError(store_error_text(QStringLiteral("no such table: %1").arg(table)));
    }
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i) sql += ", ";
        sql += quote_identifier(cols[i]);
        out.columns.push_back(QString::fromStdString(cols[i]));
    }
    sql += " FROM main." + quote_identifier(name) + " ORDER BY " + rowid_alias(cols);
    StoreStatement st(store.handle(), sql);
    while (st.step()) {
        StoreRow row;
        row.reserve(cols.size());
        for (int i = 0; i < int(cols.size()); ++i) row.push_back(st.column_value(i));
        out.rows.push_back(std::move(row));
    }
    return out;
}

void replace_table(HdcStore& store, const QString& table, const std::vector<QString>& columns,
                   const std::vector<StoreRow>& rows) {
    const std::string name = quote_identifier(table);
    StoreTransaction tx(store);
    store.exec("DROP TABLE IF EXISTS main." + name);
    store.sidecar().forget(table.toStdString());
    std::string create = "CREATE TABLE main." + name + " (";
    std::string insert = "INSERT INTO main." + name + " VALUES (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) {
            create += ", ";
            insert += ", ";
        }
        create += quote_identifier(columns[i]) + " TEXT";
        insert += "?";
    }
    store.exec(create + ")");
    StoreStatement st(store.handle(), insert + ")");
    std::vector<QByteArray> texts(columns.size());
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i < row.size() && row[i]) {
                texts[i] = row[i]->toUtf8();
                st.bind_text(int(i) + 1, texts[i].constData(), int(texts[i].size()));
            } else {
                st.bind_null(int(i) + 1);
            }
        }
        st.step();
        st.reset();
    }
    tx.commit();
}

}  // namespace meridan
