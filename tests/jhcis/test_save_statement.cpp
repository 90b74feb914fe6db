// The writer's statements on the client handle of a real MariaDB connection: the values they send
// (NULL, Thai and long texts, numbers, wall-clock dates), results left unread, reuse after an
// error, and a connection that goes away between or during executions.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <future>
#include <memory>
#include <thread>

#include "jhcis/db_engine.h"
#include "jhcis/save_statement.h"
#include "support/test_mariadb.h"

inline void PrintTo(const QVariant& v, std::ostream* os) {
    *os << (v.isNull() ? std::string("NULL")
                       : std::string(v.typeName()) + " " + v.toString().left(80).toStdString());
}
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.left(80).toStdString() << '"';
}

using namespace meridan;
using namespace meridan::test;

namespace {

const QString THAI = QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ บี");

class SaveStatement : public ::testing::Test {
  protected:
    void SetUp() override {
        db = create_database(QStringLiteral("statement"));
        exec_sql(db, QStringLiteral("CREATE TABLE vals (id INT PRIMARY KEY, t VARCHAR(64) NULL, "
                                    "long_t MEDIUMTEXT NULL, n BIGINT NULL, d DOUBLE NULL, "
                                    "stamp DATETIME NULL, day DATE NULL, UNIQUE KEY (t)) "
                                    "ENGINE=InnoDB DEFAULT CHARSET=utf8"));
        engine = std::make_unique<DbEngine>(db);
        connection = std::make_unique<ScopedConnection>(*engine, QStringLiteral("statement"));
    }
    void TearDown() override {
        connection.reset();
        drop_database(db);
    }

    QSqlDatabase& conn() { return connection->db(); }

    /// A value of the session's own status, read on the connection under test.
    qint64 session_status(const char* name) {
        QSqlQuery q(conn());
        EXPECT_TRUE(
            q.exec(QStringLiteral("SHOW SESSION STATUS LIKE '%1'").arg(QLatin1String(name))))
            << q.lastError().text().toStdString();
        return q.next() ? q.value(1).toLongLong() : -1;
    }

    qint64 connection_id() {
        QSqlQuery q(conn());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT CONNECTION_ID()")) && q.next());
        return q.value(0).toLongLong();
    }

    JhcisConnectionSettings db;
    std::unique_ptr<DbEngine> engine;
    std::unique_ptr<ScopedConnection> connection;
};

// What is stored is read back by Qt's own driver, so a value that the statement sends wrongly and
// reads back wrongly the same way is still caught; the statement's reading is checked beside it.
TEST_F(SaveStatement, ValuesAreStoredAsTheySayAndReadBackAlike) {
    const QString long_text = THAI.repeated(3000);  // 99,000 characters, 297,000 bytes
    struct Case {
        const char* name;
        const char* column;
        QVariant value;
        QVariant stored;  ///< CAST(column AS CHAR), null for NULL
        QVariant read;    ///< what the statement reads back
    };
    const Case cases[] = {
        {"null variant", "t", QVariant(), QVariant(), QVariant()},
        {"null text", "t", QString(), QVariant(), QVariant()},
        {"typed null text", "t", QVariant(QMetaType::fromType<QString>()), QVariant(), QVariant()},
        {"empty text is not null", "t", QStringLiteral(""), QStringLiteral(""), QStringLiteral("")},
        {"Thai text", "t", THAI, THAI, THAI},
        {"long Thai text", "long_t", long_text, long_text, long_text},
        {"integer", "n", -7, QStringLiteral("-7"), QVariant(qint64(-7))},
        {"64-bit integer", "n", qint64(5000000000), QStringLiteral("5000000000"),
         QVariant(qint64(5000000000))},
        {"double", "d", 30.5, QStringLiteral("30.5"), QVariant(30.5)},
        {"number as text", "n", QStringLiteral("42"), QStringLiteral("42"), QVariant(qint64(42))},
        // A service just after midnight stays on its day whatever the zones of client and server.
        {"date-time", "stamp", QDateTime(QDate(2024, 3, 9), QTime(0, 5)),
         QStringLiteral("2024-03-09 00:05:00"), QStringLiteral("2024-03-09 00:05:00")},
        {"date-time seven hours ahead of UTC keeps its own wall clock", "stamp",
         QDateTime(QDate(2024, 3, 9), QTime(0, 5), Qt::OffsetFromUTC, 7 * 3600),
         QStringLiteral("2024-03-09 00:05:00"), QStringLiteral("2024-03-09 00:05:00")},
        {"date", "day", QDate(2024, 3, 9), QStringLiteral("2024-03-09"),
         QStringLiteral("2024-03-09")},
        {"date as text", "day", QStringLiteral("2024-03-09"), QStringLiteral("2024-03-09"),
         QStringLiteral("2024-03-09")},
    };
    Statement insert(conn(), QStringLiteral("INSERT INTO vals (id, t, long_t, n, d, stamp, day) "
                                            "VALUES (:id, :t, :long_t, :n, :d, :stamp, :day)"));
    Statement read(conn(),
                   QStringLiteral("SELECT t, long_t, n, d, stamp, day FROM vals WHERE id = ?"));
    const QStringList columns = {QStringLiteral("t"),     QStringLiteral("long_t"),
                                 QStringLiteral("n"),     QStringLiteral("d"),
                                 QStringLiteral("stamp"), QStringLiteral("day")};
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        const QString column = QString::fromLatin1(c.column);
        // Every other column null, as a null QVariant.
        EXPECT_EQ(insert.exec_named(
                      {{QStringLiteral(":id"), id},
                       {QStringLiteral(":t"), column == "t" ? c.value : QVariant()},
                       {QStringLiteral(":long_t"), column == "long_t" ? c.value : QVariant()},
                       {QStringLiteral(":n"), column == "n" ? c.value : QVariant()},
                       {QStringLiteral(":d"), column == "d" ? c.value : QVariant()},
                       {QStringLiteral(":stamp"), column == "stamp" ? c.value : QVariant()},
                       {QStringLiteral(":day"), column == "day" ? c.value : QVariant()}}),
                  1);
        const QVariant stored = query_value(
            db,
            QStringLiteral("SELECT CAST(%1 AS CHAR) FROM vals WHERE id = %2").arg(column).arg(id));
        EXPECT_EQ(stored.isNull(), c.stored.isNull());
        if (!c.stored.isNull()) {
            EXPECT_EQ(stored.toString(), c.stored.toString());
        }

        const QVariantList row = read.first_row({id});
        ASSERT_EQ(row.size(), columns.size());
        for (int i = 0; i < columns.size(); ++i) {
            SCOPED_TRACE(columns[i].toStdString());
            if (columns[i] != column) {
                EXPECT_TRUE(row[i].isNull()) << row[i].toString().toStdString();
            } else {
                EXPECT_EQ(row[i].isNull(), c.read.isNull());
                if (!c.read.isNull()) {
                    EXPECT_EQ(row[i], c.read);
                }
            }
        }
        exec_sql(db, QStringLiteral("DELETE FROM vals"));
    }
}

// A name used twice gets its value in both places; a colon inside a quoted text is no placeholder.
TEST_F(SaveStatement, NamedPlaceholders) {
    Statement insert(conn(), QStringLiteral("INSERT INTO vals (id, t, long_t) VALUES "
                                            "(:id, CONCAT(':b', \"x:c\", :t), :t)"));
    EXPECT_EQ(insert.exec_named({{QStringLiteral(":t"), THAI}, {QStringLiteral(":id"), 1}}), 1);
    EXPECT_EQ(query_rows(db, QStringLiteral("SELECT t, long_t FROM vals")),
              (QList<QVariantList>{{QString(QStringLiteral(":bx:c") + THAI), THAI}}));
    try {
        insert.exec_named({{QStringLiteral(":id"), 2}});
        ADD_FAILURE() << "a placeholder without a value was sent";
    } catch (const RunFailure& f) {
        EXPECT_TRUE(f.text.contains(QStringLiteral(":t"))) << f.text.toStdString();
    }
}

// A result nobody reads is already on the client's side: the connection serves the next command
// (Qt's transaction, another statement, the same one) without a reset going to the server. Only
// a statement that failed is reset.
TEST_F(SaveStatement, UnreadResultsAndErrorsCostNoResetOnTheNextExecution) {
    Statement many(conn(), QStringLiteral("SELECT seq, REPEAT('ก', seq) FROM seq_1_to_1000"));
    Statement insert(conn(), QStringLiteral("INSERT INTO vals (id, t) VALUES (?, ?)"));
    Statement count(conn(), QStringLiteral("SELECT COUNT(*) FROM vals WHERE id > ?"));
    const qint64 resets = session_status("Com_stmt_reset");

    EXPECT_EQ(many.exec({}), 1000);  // every row left unread
    ASSERT_TRUE(conn().transaction()) << conn().lastError().text().toStdString();
    EXPECT_EQ(insert.exec({1, THAI}), 1);
    many.exec({});
    EXPECT_EQ(count.count({0}), 1);
    count.exec({0});  // read by nobody
    ASSERT_TRUE(conn().commit()) << conn().lastError().text().toStdString();
    const QVariantList first = many.first_row({});
    EXPECT_EQ(first, (QVariantList{qint64(1), QStringLiteral("ก")}));
    EXPECT_EQ(count.count({0}), 1);
    EXPECT_EQ(session_status("Com_stmt_reset"), resets);

    EXPECT_THROW(insert.exec({1, QStringLiteral("again")}), RowFailure);
    EXPECT_EQ(session_status("Com_stmt_reset"), resets + 1);
}

// A statement that failed on its values serves the next row; the failure carries the server's
// text (Thai values readable) and number, and is not taken for a lost connection.
TEST_F(SaveStatement, ServesAgainAfterAnError) {
    Statement insert(conn(), QStringLiteral("INSERT INTO vals (id, t) VALUES (?, ?)"));
    Statement pick(
        conn(),
        QStringLiteral("SELECT (SELECT seq FROM seq_1_to_10 WHERE seq > ?), REPEAT(?, 400)"));
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* code;
        QString text;
    };
    const QString thai = QStringLiteral("วัคซีน");
    insert.exec({1, thai});
    const Case cases[] = {
        {"duplicate Thai value",
         [&] {
             insert.exec({2, thai});
         },
         "1062", QStringLiteral("Duplicate entry '%1'").arg(thai)},
        {"duplicate key",
         [&] {
             insert.exec({1, QStringLiteral("x")});
         },
         "1062", QStringLiteral("Duplicate entry '1'")},
        {"subquery with more than one row",
         [&] {
             pick.first_row({0, THAI});
         },
         "1242", QStringLiteral("Subquery returns more than 1 row")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.fail();
            ADD_FAILURE() << "no failure";
        } catch (const RowFailure& f) {
            EXPECT_EQ(f.code, QString::fromLatin1(c.code));
            EXPECT_TRUE(f.text.contains(c.text)) << f.text.toStdString();
            EXPECT_FALSE(connection_lost(f.code));
            EXPECT_FALSE(f.stops_run);
        }
    }
    EXPECT_EQ(insert.exec({3, QStringLiteral("ข")}), 1);
    EXPECT_EQ(pick.first_row({9, QStringLiteral("ข")}),
              (QVariantList{qint64(10), QStringLiteral("ข").repeated(400)}));
    EXPECT_EQ(query_value(db, QStringLiteral("SELECT GROUP_CONCAT(t ORDER BY id) FROM vals")),
              QString(thai + QStringLiteral(",ข")));
}

// The connection killed by another client, before an execution or while the server works on
// one: the failure says that the connection is gone, the statement fails again the same way
// instead of hanging, and statement and connection are given back cleanly.
TEST_F(SaveStatement, ConnectionKilledBeforeOrDuringAnExecution) {
    for (const bool during : {false, true}) {
        SCOPED_TRACE(during ? "during" : "before");
        if (!connection) {
            connection = std::make_unique<ScopedConnection>(*engine, QStringLiteral("statement"));
        }
        auto sleep = std::make_unique<Statement>(conn(), QStringLiteral("SELECT SLEEP(?)"));
        EXPECT_EQ(sleep->scalar({0}), QVariant(qint64(0)));
        const qint64 id = connection_id();
        std::thread killer;
        if (during) {
            killer = std::thread([this, id] {
                for (int i = 0; i < 1500; ++i) {
                    if (query_value(db, QStringLiteral("SELECT COUNT(*) FROM "
                                                       "information_schema.PROCESSLIST WHERE "
                                                       "ID = %1 AND INFO LIKE 'SELECT SLEEP%'")
                                            .arg(id))
                            .toInt() > 0) {
                        break;
                    }
                    QThread::msleep(10);
                }
                exec_sql(db, QStringLiteral("KILL CONNECTION %1").arg(id));
            });
        } else {
            exec_sql(db, QStringLiteral("KILL CONNECTION %1").arg(id));
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                sleep->scalar({during && attempt == 0 ? 30 : 0});
                ADD_FAILURE() << "attempt " << attempt << " did not fail";
            } catch (const RowFailure& f) {
                EXPECT_TRUE(connection_lost(f.code))
                    << f.code.toStdString() << " " << f.text.toStdString();
                EXPECT_FALSE(f.text.isEmpty());
            }
        }
        if (killer.joinable()) killer.join();
        sleep.reset();
        connection.reset();
    }
}

TEST_F(SaveStatement, RefusedStatementFailsTheRun) {
    try {
        Statement s(conn(), QStringLiteral("SELECT * FROM no_such_table WHERE x = ?"));
        ADD_FAILURE() << "prepared";
    } catch (const RunFailure& f) {
        EXPECT_TRUE(f.text.contains(QStringLiteral("no_such_table' doesn't exist")))
            << f.text.toStdString();
    }
}

}  // namespace
