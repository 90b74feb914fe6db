// The MariaDB peer: fresh databases are separate, and the JHCIS tables carry the columns and keys
// the program relies on.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QSet>

#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Runs SQL against real MariaDB databases to pin down what the tables accept, refuse and give
// back. Each test creates its own databases, passes the returned settings to the statement helpers
// and drops the databases at the end, so tests do not see each other's rows. Refusals show as a
// std::runtime_error from exec_sql(), while columns, collation and engine are read from
// information_schema.
TEST(MariaDbPeer, FreshDatabasesDoNotShareRows) {
    const JhcisConnectionSettings a = create_database(QStringLiteral("peer a"));
    // The same label on purpose: the name that comes back must still be a different one.
    const JhcisConnectionSettings b = create_database(QStringLiteral("peer a"));
    ASSERT_NE(a.database, b.database);
    exec_sql(
        a, QStringLiteral("INSERT INTO user (username, fullname, officertype) VALUES (:u, :f, 3)"),
        {{QStringLiteral("u"), QStringLiteral("nurse1")},
         {QStringLiteral("f"), QStringLiteral("สมหญิง ใจดี")}});
    EXPECT_EQ(query_value(a, QStringLiteral("SELECT fullname FROM user")).toString(),
              QStringLiteral("สมหญิง ใจดี"));
    // The row went into a only; a shared database would give 1 here.
    EXPECT_EQ(query_value(b, QStringLiteral("SELECT COUNT(*) FROM user")).toInt(), 0);
    drop_database(a);
    drop_database(b);
}

// Reads the columns of each table from the schema and checks that the expected ones are among
// them; further columns do no harm. A table that is absent gives no rows, so each of its columns
// fails, and so does the engine check.
TEST(MariaDbPeer, TablesHaveTheColumnsTheProgramUses) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("columns"));
    const QList<std::pair<QString, QStringList>> expected = {
        {"user", {"username", "fullname", "markdelete", "officertype"}},
        {"person", {"idcard", "pid", "pcucodeperson", "rightcode", "rightno", "hosmain", "hossub"}},
        {"visit", {"visitno",    "pid",      "pcucode",     "pcucodeperson", "visitdate",
                   "dateupdate", "username", "flagservice", "servicetype",   "timeservice",
                   "timestart",  "timeend",  "rightcode",   "rightno",       "hosmain",
                   "hossub",     "weight",   "height",      "waist",         "pressure",
                   "money1",     "money2",   "money3",      "symptoms",      "vitalcheck"}},
        {"visitdiag",
         {"visitno", "pcucode", "diagcode", "dxtype", "dateupdate", "doctordiag", "clinic",
          "conti"}},
        {"visitepi",
         {"pcucodeperson", "pid", "dateepi", "vaccinecode", "pcucode", "visitno", "lotno",
          "datevacineexpire", "hosservice", "dateupdate", "flag18fileexpo", "costprice",
          "realprice"}},
        {"visitdrug",
         {"visitno", "pcucode", "drugcode", "unit", "costprice", "realprice", "dateupdate",
          "doctor1", "clinic"}},
        {"f43specialpp",
         {"visitno", "pcucode", "dateserv", "servplace", "ppspecial", "pid", "dateupdate",
          "provider", "pcucodeperson"}},
    };
    for (const auto& [table, columns] : expected) {
        QSet<QString> present;
        // One row per column, each repeating the table's collation, since the collation comes from
        // the joined tables view.
        for (const QVariantList& row :
             query_rows(db,
                        QStringLiteral(
                            "SELECT column_name, table_collation FROM information_schema.columns "
                            "JOIN information_schema.tables USING (table_schema, table_name) "
                            "WHERE table_schema = :s AND table_name = :t"),
                        {{QStringLiteral("s"), db.database}, {QStringLiteral("t"), table}})) {
            present.insert(row[0].toString());
            // The prefix takes utf8mb3 as well as utf8mb4. It is the table's default that is
            // tested, not the character set of a single column.
            EXPECT_TRUE(row[1].toString().startsWith(QStringLiteral("utf8")))
                << table.toStdString() << ": " << row[1].toString().toStdString();
        }
        for (const QString& c : columns) {
            EXPECT_TRUE(present.contains(c)) << table.toStdString() << "." << c.toStdString();
        }
        EXPECT_EQ(query_value(db,
                              QStringLiteral("SELECT engine FROM information_schema.tables "
                                             "WHERE table_schema = :s AND table_name = :t"),
                              {{QStringLiteral("s"), db.database}, {QStringLiteral("t"), table}})
                      .toString(),
                  QStringLiteral("InnoDB"));
    }
    drop_database(db);
}

// The key of visit is the unit with the number. Number 7 goes in for two units, but a second 7 for
// unit 12345 is refused although its date differs, so the date is no part of the key.
TEST(MariaDbPeer, VisitIsKeyedByUnitAndNumberAndItsDateIsADate) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("visitkey"));
    const QString insert = QStringLiteral(
        "INSERT INTO visit (pcucode, visitno, visitdate, pid) VALUES (:u, :n, :d, 1)");
    exec_sql(db, insert, {{"u", "12345"}, {"n", 7}, {"d", QDate(2024, 3, 1)}});
    exec_sql(db, insert, {{"u", "54321"}, {"n", 7}, {"d", QDate(2024, 3, 1)}});
    EXPECT_THROW(exec_sql(db, insert, {{"u", "12345"}, {"n", 7}, {"d", QDate(2024, 3, 2)}}),
                 std::runtime_error);
    // LIKE compares a DATE as text, 2024-03-01, and the percent sign may match nothing, so the
    // pattern finds the day with or without a time after it.
    const QVariant day = query_value(
        db,
        QStringLiteral(
            "SELECT visitdate FROM visit WHERE pcucode='12345' AND visitdate LIKE '2024-03-01%'"));
    // The driver must give a QDate; a QDateTime or a string could pass the next check and still be
    // another type.
    EXPECT_EQ(day.metaType().id(), QMetaType::QDate);
    EXPECT_EQ(day.toDate(), QDate(2024, 3, 1));
    // The highest number over both units is 7, so the next is 8.
    EXPECT_EQ(query_value(db, QStringLiteral("SELECT MAX(visitno) + 1 FROM visit")).toInt(), 8);
    drop_database(db);
}

// Binds 2024-03-01 10:30 to a date column of two tables and expects the day alone back; the time
// in timestart is a value of its own and has no part in it.
TEST(MariaDbPeer, DateColumnsTakeTheServiceDateTime) {
    // The writer binds the service date-time; the day is what JHCIS keeps.
    const JhcisConnectionSettings db = create_database(QStringLiteral("datetime"));
    const QDateTime served(QDate(2024, 3, 1), QTime(10, 30));
    exec_sql(db,
             QStringLiteral("INSERT INTO visit (pcucode, visitno, visitdate, pid, timestart) "
                            "VALUES ('12345', 1, :d, 1, :t)"),
             {{"d", served}, {"t", QStringLiteral("23:50:00")}});
    exec_sql(db,
             QStringLiteral("INSERT INTO f43specialpp (pcucode, visitno, ppspecial, dateserv, pid) "
                            "VALUES ('12345', 1, '1B0101', :d, 1)"),
             {{"d", served}});
    EXPECT_EQ(query_value(db, QStringLiteral("SELECT visitdate FROM visit")).toDate(),
              QDate(2024, 3, 1));
    // A stored 10:30 would not equal the bare day, which counts as midnight, and the count would
    // be 0.
    EXPECT_EQ(query_value(db,
                          QStringLiteral("SELECT COUNT(*) FROM f43specialpp WHERE pid = 1 AND "
                                         "dateserv = :d AND ppspecial = '1B0101'"),
                          {{"d", QStringLiteral("2024-03-01")}})
                  .toInt(),
              1);
    drop_database(db);
}

// One row goes into each table first, so the refusals that follow come from repeating its key. The
// last insert uses person 2, because person 1 would be refused as a duplicate and say nothing
// about the expiry text.
TEST(MariaDbPeer, VisitTablesRefuseDuplicateKeys) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("keys"));
    exec_script(
        db, QStringLiteral(
                "INSERT INTO visitdrug (pcucode, visitno, drugcode, unit) VALUES ('12345', 1, "
                "'55020', 1);\n"
                "INSERT INTO visitdiag (pcucode, visitno, diagcode) VALUES ('12345', 1, 'Z11.5');\n"
                "INSERT INTO visitepi (pcucodeperson, pid, dateepi, vaccinecode) VALUES ('12345', "
                "1, '2024-03-01', 'FLU');\n"
                "INSERT INTO f43specialpp (pcucode, visitno, ppspecial) VALUES ('12345', 1, "
                "'1B0101');\n"));
    EXPECT_THROW(
        exec_sql(db,
                 "INSERT INTO visitdrug (pcucode, visitno, drugcode) VALUES ('12345', 1, '55020')"),
        std::runtime_error);
    EXPECT_THROW(
        exec_sql(db,
                 "INSERT INTO visitdiag (pcucode, visitno, diagcode) VALUES ('12345', 1, 'Z11.5')"),
        std::runtime_error);
    // Person, day and vaccine are enough for a duplicate here; the row names no visit.
    EXPECT_THROW(exec_sql(db,
                          "INSERT INTO visitepi (pcucodeperson, pid, dateepi, vaccinecode) "
                          "VALUES ('12345', 1, '2024-03-01', 'FLU')"),
                 std::runtime_error);
    EXPECT_THROW(
        exec_sql(
            db,
            "INSERT INTO f43specialpp (pcucode, visitno, ppspecial) VALUES ('12345', 1, '1B0101')"),
        std::runtime_error);
    // A vaccine's expiry that is not a date is refused, as JHCIS refuses it.
    EXPECT_THROW(
        exec_sql(
            db,
            "INSERT INTO visitepi (pcucodeperson, pid, dateepi, vaccinecode, datevacineexpire) "
            "VALUES ('12345', 2, '2024-03-01', 'FLU', 'soon')"),
        std::runtime_error);
    drop_database(db);
}

}  // namespace
