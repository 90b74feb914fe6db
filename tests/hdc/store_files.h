#pragma once
// The store file as other programs see it, and changes made to it by another program: the
// sqlite3 command-line tool where it is installed (it always is on Linux, by install-deps), else a
// connection of its own through the SQLite library.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "hdc/hdc_store.h"

namespace meridan::test {

inline QString sqlite3_tool() {
    return QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
}

/// Runs `args` (a database and its commands) through the sqlite3 tool; its standard output.
inline QByteArray run_sqlite3_tool(const QStringList& args) {
    QProcess p;
    p.start(sqlite3_tool(), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

/// Runs `sql` on the store file `db` as another program would, while this one has it closed or
/// open.
inline void other_program(const QString& db, const std::string& sql) {
#ifndef Q_OS_WIN
    ASSERT_FALSE(sqlite3_tool().isEmpty()) << "the sqlite3 tool is not installed";
#endif
    if (!sqlite3_tool().isEmpty()) {
        run_sqlite3_tool({db, QString::fromStdString(sql)});
        return;
    }
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(db).constData(), &h), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(h);
}

/// The names of the store's tables, and of every other object (index, view, trigger) it holds.
inline std::pair<std::vector<std::string>, std::vector<std::string>> store_objects(
    const QString& db) {
    sqlite3* h = nullptr;
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT type, name FROM sqlite_master ORDER BY name", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        (type == "table" ? out.first : out.second).push_back(name);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

inline std::vector<std::string> words(const QByteArray& text) {
    std::vector<std::string> out;
    for (const QByteArray& w : text.simplified().split(' ')) {
        if (!w.isEmpty()) out.push_back(w.toStdString());
    }
    std::sort(out.begin(), out.end());
    return out;
}

/// The store file holds its data sets only: tables named by the entries (never one of the
/// program's own "meridan_" names), no index, no view, no trigger; and so the sqlite3 tool's
/// `.tables` and `.indexes` list them.
inline void expect_only_data_sets(const QString& db) {
    const auto [tables, others] = store_objects(db);
    EXPECT_TRUE(others.empty()) << testing::PrintToString(others);
    for (const std::string& t : tables) EXPECT_NE(t.rfind("meridan_", 0), 0u) << t;
    if (sqlite3_tool().isEmpty()) return;
    std::string all;
    for (const std::string& t : tables) all += t + " ";
    EXPECT_EQ(words(run_sqlite3_tool({QStringLiteral("-readonly"), db, QStringLiteral(".tables")})),
              words(QByteArray::fromStdString(all)));
    EXPECT_EQ(run_sqlite3_tool({QStringLiteral("-readonly"), db, QStringLiteral(".indexes")})
                  .trimmed()
                  .toStdString(),
              "");
}

/// Every table of the store with its rows in stored order, tables in name order.
inline std::vector<std::pair<std::string, StoreTable>> all_tables(HdcStore& store) {
    std::vector<std::string> names;
    {
        StoreStatement st(store.handle(),
                          "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        while (st.step()) names.push_back(st.column_text(0));
    }
    std::vector<std::pair<std::string, StoreTable>> out;
    for (const auto& n : names) out.emplace_back(n, read_table(store, QString::fromStdString(n)));
    return out;
}

/// The two stores hold the same tables, the same columns and the same rows in the same order.
inline void expect_same_tables(HdcStore& got, HdcStore& want) {
    const auto a = all_tables(got), b = all_tables(want);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(b[i].first);
        EXPECT_EQ(a[i].first, b[i].first);
        EXPECT_EQ(a[i].second.columns, b[i].second.columns);
        EXPECT_EQ(a[i].second.rows.size(), b[i].second.rows.size());
        EXPECT_TRUE(a[i].second.rows == b[i].second.rows);
    }
}

}  // namespace meridan::test
