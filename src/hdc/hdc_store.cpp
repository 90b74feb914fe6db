#include "hdc/hdc_store.h"

#include <sqlite3.h>

#include "common/private_file.h"
#include "common/user_error.h"
#include "hdc/hdc_key_index.h"

namespace meridan {

std::string quote_identifier(const std::string& name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('"');
    for (char c : name) {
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
    throw UserError(QStringLiteral(
        "ฐานข้อมูล local_hdc.db: ตารางที่มีคอลัมน์ชื่อ rowid, _rowid_ และ oid ครบทั้งสามชื่อ จัดลำดับแถวไม่ได้"));
}

void throw_store_error(sqlite3* db) {
    throw UserError(QStringLiteral("ฐานข้อมูล local_hdc.db ผิดพลาด: %1")
                        .arg(QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory")));
}

StoreStatement::StoreStatement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw_store_error(db);
    }
}

StoreStatement::~StoreStatement() {
    sqlite3_finalize(stmt_);
}

void StoreStatement::bind_text(int index, const char* text, int bytes) {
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
    sqlite3_clear_bindings(stmt_);
}

bool StoreStatement::column_is_null(int index) const {
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::string StoreStatement::column_text(int index) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return p ? std::string(p, std::size_t(sqlite3_column_bytes(stmt_, index))) : std::string();
}

StoreValue StoreStatement::column_value(int index) const {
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
        throw UserError(QStringLiteral("เปิดฐานข้อมูล %1 ไม่ได้: %2").arg(db_path, why));
    }
    const QByteArray path = db_path.toUtf8();
    if (sqlite3_open_v2(path.constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw UserError(QStringLiteral("เปิดฐานข้อมูล %1 ไม่ได้: %2").arg(db_path, why));
    }
    sqlite3_extended_result_codes(db_, 1);
    // Another program may read the file at the same moment (a user looking at it); wait briefly.
    sqlite3_busy_timeout(db_, 5000);
    // A bounded page cache keeps memory flat however large the store grows; big sorts spill to
    // temporary files instead of memory.
    exec("PRAGMA cache_size = -32768");
    exec("PRAGMA temp_store = FILE");
    keep_space_returnable();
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
    if (number("PRAGMA auto_vacuum") == 2) return;
    try {
        exec("PRAGMA auto_vacuum = INCREMENTAL");
        if (number("SELECT count(*) FROM sqlite_master") > 0) {
            // VACUUM may give the rows new row ids, which the key index points at; a merge
            // makes the index anew when it finds none.
            exec("DROP TABLE IF EXISTS " + std::string(KEY_INDEX_TABLE));
            exec("VACUUM");
        }
    } catch (const UserError&) {
    }
}

void HdcStore::give_back_space() {
    exec("PRAGMA incremental_vacuum");
}

HdcStore::~HdcStore() {
    close();
}

void HdcStore::close() {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void HdcStore::exec(const std::string& sql) {
    if (!db_) throw UserError(QStringLiteral("ฐานข้อมูล local_hdc.db ถูกปิดแล้ว"));
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString why = QString::fromUtf8(err ? err : sqlite3_errmsg(db_));
        sqlite3_free(err);
        throw UserError(QStringLiteral("ฐานข้อมูล local_hdc.db ผิดพลาด: %1").arg(why));
    }
}

std::vector<std::string> HdcStore::columns_of(const std::string& table) {
    StoreStatement st(db_, "SELECT name FROM pragma_table_info(?1)");
    st.bind_text(1, table);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.column_text(0));
    return out;
}

StoreTransaction::StoreTransaction(HdcStore& store) : store_(store) {
    store_.exec("BEGIN IMMEDIATE");
}

StoreTransaction::~StoreTransaction() {
    if (!done_ && store_.handle())
        sqlite3_exec(store_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void StoreTransaction::commit() {
    // The pages the transaction freed (the rows a merge replaced) go back to the file system
    // before it commits. Moved within the transaction, they cost no journal writes of their own:
    // the freed pages are in the rollback journal already, where a vacuum after the commit would
    // journal every one of them a second time (about half of a re-import's journal) and sync
    // twice more.
    store_.give_back_space();
    store_.exec("COMMIT");
    done_ = true;
}

bool table_exists(HdcStore& store, const QString& table) {
    StoreStatement st(store.handle(),
                      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    const std::string name = table.toStdString();
    st.bind_text(1, name);
    return st.step();
}

StoreTable read_table(HdcStore& store, const QString& table) {
    const std::string name = table.toStdString();
    StoreTable out;
    const auto cols = store.columns_of(name);
    if (cols.empty()) {
        throw UserError(
            QStringLiteral("ฐานข้อมูล local_hdc.db ผิดพลาด: no such table: %1").arg(table));
    }
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i) sql += ", ";
        sql += quote_identifier(cols[i]);
        out.columns.push_back(QString::fromStdString(cols[i]));
    }
    sql += " FROM " + quote_identifier(name) + " ORDER BY " + rowid_alias(cols);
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
    store.exec("DROP TABLE IF EXISTS " + name);
    std::string create = "CREATE TABLE " + name + " (";
    std::string insert = "INSERT INTO " + name + " VALUES (";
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
