// What the next save or load does with a journal a save left behind, against a real database: a
// row whose records are all there is kept, a cut row loses what it put into tables without
// transactions, an older journal's row is removed only when it provably never committed, and
// other databases' rows wait for those. Then the save that finds a journal after the load: when
// the removal can change a row's status, it writes nothing and asks for the rows to be classified
// again.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "jhcis/db_engine.h"
#include "jhcis/save_journal.h"
#include "jhcis/save_log.h"
#include "jhcis/save_recovery.h"
#include "jhcis/service_writer.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

const QString UNIT = QStringLiteral("12345");
const QString STAMP = QStringLiteral("2024-03-19 08:00:00");
const QString FLU = QStringLiteral("ฉีดวัคซีนป้องกันโรคไข้หวัดใหญ่ตามฤดูกาล(7กลุ่มเสี่ยง)");

// The records of one vaccination row on visit 30, in the order the writer inserts them.
const JournalRecord VISIT{QStringLiteral("visit"),
                          {{QStringLiteral("visitno"), QStringLiteral("30")},
                           {QStringLiteral("pcucode"), UNIT},
                           {QStringLiteral("pid"), QStringLiteral("7")},
                           {QStringLiteral("dateupdate"), STAMP},
                           {QStringLiteral("username"), QStringLiteral("nurse1")}}};
const JournalRecord DIAG{QStringLiteral("visitdiag"),
                         {{QStringLiteral("visitno"), QStringLiteral("30")},
                          {QStringLiteral("pcucode"), UNIT},
                          {QStringLiteral("diagcode"), QStringLiteral("Z25.1")},
                          {QStringLiteral("dateupdate"), STAMP},
                          {QStringLiteral("doctordiag"), QStringLiteral("nurse1")}}};
const JournalRecord EPI{QStringLiteral("visitepi"),
                        {{QStringLiteral("pcucodeperson"), UNIT},
                         {QStringLiteral("pid"), QStringLiteral("7")},
                         {QStringLiteral("dateepi"), QStringLiteral("2024-03-09")},
                         {QStringLiteral("vaccinecode"), QStringLiteral("FLU")},
                         {QStringLiteral("visitno"), QStringLiteral("30")},
                         {QStringLiteral("dateupdate"), STAMP}}};
const JournalRecord DRUG{QStringLiteral("visitdrug"),
                         {{QStringLiteral("visitno"), QStringLiteral("30")},
                          {QStringLiteral("pcucode"), UNIT},
                          {QStringLiteral("drugcode"), QStringLiteral("55020")},
                          {QStringLiteral("dateupdate"), STAMP},
                          {QStringLiteral("doctor1"), QStringLiteral("nurse1")}}};

enum Record { V = 1, D = 2, E = 4, G = 8 };

class SaveRecovery : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = create_database(QStringLiteral("recovery"));
        identity =
            query_value(db,
                        QStringLiteral("SELECT CONCAT(@@hostname, ':', @@port, '/', DATABASE())"))
                .toString();
        journal_path = save_journal_path(dir.filePath(QStringLiteral("error_log.txt")));
    }
    void TearDown() override { drop_database(db); }

    /// Puts the records named by `which` into JHCIS, and another client's drug line on the same
    /// visit, written at another time, which no recovery may touch.
    void put(int which) {
        QStringList script;
        if (which & V) {
            script << QStringLiteral(
                "INSERT INTO visit (pcucode, visitno, visitdate, pid, "
                "dateupdate, username) VALUES ('%1', 30, '2024-03-09', 7, "
                "'%2', 'nurse1')");
        }
        if (which & D) {
            script << QStringLiteral(
                "INSERT INTO visitdiag (pcucode, visitno, diagcode, "
                "dateupdate, doctordiag) VALUES ('%1', 30, 'Z25.1', '%2', "
                "'nurse1')");
        }
        if (which & E) {
            script << QStringLiteral(
                "INSERT INTO visitepi (pcucodeperson, pid, dateepi, "
                "vaccinecode, pcucode, visitno, dateupdate) VALUES ('%1', 7, "
                "'2024-03-09', 'FLU', '%1', 30, '%2')");
        }
        if (which & G) {
            script << QStringLiteral(
                "INSERT INTO visitdrug (pcucode, visitno, drugcode, "
                "dateupdate, doctor1) VALUES ('%1', 30, '55020', '%2', "
                "'nurse1')");
        }
        script << QStringLiteral(
            "INSERT INTO visitdrug (pcucode, visitno, drugcode, dateupdate, "
            "doctor1) VALUES ('%1', 30, '55823', '2024-03-19 08:00:01', "
            "'nurse1')");
        exec_script(db, script.join(QStringLiteral(";\n")).arg(UNIT, STAMP));
    }

    /// Which of the row's records JHCIS holds.
    int held() const {
        int which = 0;
        const std::pair<Record, const JournalRecord*> records[] = {
            {V, &VISIT}, {D, &DIAG}, {E, &EPI}, {G, &DRUG}};
        for (const auto& [bit, record] : records) {
            QStringList where;
            for (const auto& [column, value] : record->key)
                where << QStringLiteral("`%1` <=> '%2'").arg(column, value.toString());
            if (query_value(db, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                                    .arg(record->table, where.join(QStringLiteral(" AND "))))
                    .toInt() > 0)
                which |= bit;
        }
        return which;
    }

    void write_journal(const QByteArray& bytes) const {
        QFile f(journal_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QByteArray journal_bytes() const {
        QFile f(journal_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    /// The vaccination row's plan; its visit in a table with transactions when `visit_tx`.
    JournalRow plan(const QString& database, bool visit_tx = false) const {
        return {database, 4, {{VISIT, visit_tx}, {DIAG, false}, {EPI, false}, {DRUG, false}}};
    }
    /// The same row as the older journal named it up to its drug line.
    QByteArray older(int upto) const {
        QByteArray lines;
        const JournalRecord* records[] = {&VISIT, &DIAG, &EPI, &DRUG};
        for (int i = 0; i < upto; ++i) lines += older_journal_line(identity, 4, *records[i]);
        return lines;
    }

    QTemporaryDir dir;
    JhcisConnectionSettings db;
    QString identity;
    QString journal_path;
};

TEST_F(SaveRecovery, EachRowIsJudgedByWhatJhcisHolds) {
    struct Case {
        const char* name;
        int there;  ///< the records in JHCIS before the recovery
        std::function<QByteArray()> journal;
        int left;     ///< the records in JHCIS after it
        QString log;  ///< its last log line
        QSet<QString> removed;
        bool journal_left;  ///< the journal still holds lines (another database's)
    };
    const QString row4 = QStringLiteral("Unfinished row 4 of an earlier save: ");
    const QList<Case> cases = {
        {"a plan all there: committed, only the clearing was lost",
         V | D | E | G,
         [&] { return journal_line(plan(identity)); },
         V | D | E | G,
         row4 + QStringLiteral("all its records are in the database (it was saved); kept"),
         {},
         false},
        {"a plan cut after its vaccination",
         V | D | E,
         [&] { return journal_line(plan(identity)); },
         0,
         row4 + QStringLiteral("removed visit (visitno 30, pcucode 12345, pid 7, username nurse1); "
                               "visitdiag (visitno 30, pcucode 12345, diagcode Z25.1, doctordiag "
                               "nurse1); visitepi (pcucodeperson 12345, pid 7, dateepi 2024-03-09, "
                               "vaccinecode FLU, visitno 30) (1 record(s) it was about to insert "
                               "were not there)"),
         {QStringLiteral("visit"), QStringLiteral("visitdiag"), QStringLiteral("visitepi")},
         false},
        {"a cut plan never deletes in a table with transactions",
         V | D,
         [&] { return journal_line(plan(identity, true)); },
         V,
         row4 + QStringLiteral("removed visitdiag (visitno 30, pcucode 12345, diagcode Z25.1, "
                               "doctordiag nurse1) (2 record(s) it was about to insert were not "
                               "there)"),
         {QStringLiteral("visitdiag")},
         false},
        {"a plan none of whose records arrived",
         0,
         [&] { return journal_line(plan(identity)); },
         0,
         row4 + QStringLiteral("none of its records had reached the database"),
         {},
         false},
        {"an older journal, all named records there: cannot tell, kept",
         V | D | E,
         [&] { return older(3); },
         V | D | E,
         row4 + QStringLiteral("kept visit (visitno 30, pcucode 12345, pid 7, username nurse1); "
                               "visitdiag (visitno 30, pcucode 12345, diagcode Z25.1, doctordiag "
                               "nurse1); visitepi (pcucodeperson 12345, pid 7, dateepi "
                               "2024-03-09, vaccinecode FLU, visitno 30): an older "
                               "save_journal.txt cannot tell whether the row ended; check this "
                               "claim in JHCIS"),
         {},
         false},
        {"an older journal whose last record never arrived",
         V | D | E,
         [&] { return older(4); },
         0,
         row4 + QStringLiteral("removed visit (visitno 30, pcucode 12345, pid 7, username nurse1); "
                               "visitdiag (visitno 30, pcucode 12345, diagcode Z25.1, doctordiag "
                               "nurse1); visitepi (pcucodeperson 12345, pid 7, dateepi 2024-03-09, "
                               "vaccinecode FLU, visitno 30) (1 record(s) it was about to insert "
                               "were not there)"),
         {QStringLiteral("visit"), QStringLiteral("visitdiag"), QStringLiteral("visitepi")},
         false},
        {"another database's cut plan waits for a save into that one",
         V | D,
         [&] { return journal_line(plan(QStringLiteral("elsewhere:3306/jhcisdb"))); },
         V | D,
         QString(),
         {},
         true},
        {"a line cut short, its row never sent anything",
         V | D,
         [&] { return journal_line(plan(identity)).left(50); },
         V | D,
         QStringLiteral("save_journal.txt: 1 unreadable line(s) ignored"),
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* t : {"visit", "visitdiag", "visitepi", "visitdrug"})
            exec_sql(db, QStringLiteral("DELETE FROM %1").arg(QLatin1String(t)));
        put(c.there);
        const QByteArray bytes = c.journal();
        write_journal(bytes);

        const std::optional<RecoveryReport> report =
            recover_before_load(DbEngine(db), journal_path);
        EXPECT_EQ(held(), c.left);
        // The other client's drug line stays whatever happens.
        EXPECT_EQ(query_value(db, QStringLiteral("SELECT COUNT(*) FROM visitdrug WHERE drugcode = "
                                                 "'55823'"))
                      .toInt(),
                  1);
        if (c.log.isEmpty()) {
            EXPECT_FALSE(report);
        } else {
            ASSERT_TRUE(report);
            ASSERT_FALSE(report->log.isEmpty());
            EXPECT_EQ(report->log.last(), c.log);
            EXPECT_EQ(report->removed_from, c.removed);
            EXPECT_EQ(report->removed_rows, c.removed.isEmpty() ? 0 : 1);
        }
        EXPECT_EQ(journal_bytes(), c.journal_left ? bytes : QByteArray());
        QFile::remove(journal_path);
    }
}

// A load while another save from the same folder runs leaves that save's journal to it.
TEST_F(SaveRecovery, ALoadLeavesTheJournalOfARunningSave) {
    put(V | D);
    write_journal(journal_line(plan(identity)));
    {
        SaveJournal running(journal_path, identity);
        EXPECT_FALSE(recover_before_load(DbEngine(db), journal_path));
        EXPECT_EQ(held(), V | D);
    }
    // Once it is gone, the next load recovers.
    const auto report = recover_before_load(DbEngine(db), journal_path);
    ASSERT_TRUE(report);
    EXPECT_EQ(held(), 0);
}

// A journal written after the load (another save from this folder, cut off): the save deals with
// it first. Removing a vaccination can turn a "dup" row into "add", so the save then writes
// nothing and asks for the rows to be classified again; without anyone to ask, it fails.
TEST_F(SaveRecovery, ASaveThatRemovedAStatusRecordWritesNothing) {
    SaveJob job;
    job.provider = QStringLiteral("nurse1");
    job.place = QStringLiteral("1");
    job.lot = QStringLiteral("L");
    job.exp = QStringLiteral("2025-06-30");
    job.error_log = dir.filePath(QStringLiteral("error_log.txt"));
    SaveRow r;
    r.position = 0;
    r.cid = QStringLiteral("1000000000008");
    r.date_obj = QDateTime(QDate(2024, 3, 9), QTime(9, 0));
    r.act = FLU;
    r.person = PersonRecord{QStringLiteral("8"), UNIT, QStringLiteral("UC"), {}, {}, {}};
    job.rows = {r};

    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "the panel re-classifies" : "nobody to ask");
        for (const char* t : {"visit", "visitdiag", "visitepi", "visitdrug"})
            exec_sql(db, QStringLiteral("DELETE FROM %1").arg(QLatin1String(t)));
        put(V | D | E);
        write_journal(journal_line(plan(identity)));
        save_log::start(job.error_log, QDateTime::currentDateTime());

        std::optional<QString> reclassified, failed;
        bool finished = false;
        SaveCallbacks cb;
        cb.finished = [&](int, int) { finished = true; };
        cb.failed = [&](const QString& t, int, int) { failed = t; };
        if (asked) cb.reclassify = [&](const QString& t) { reclassified = t; };
        save_process(job, std::make_shared<DbEngine>(db), cb);

        EXPECT_FALSE(finished);
        EXPECT_EQ(asked ? reclassified : failed, leftovers_removed_text());
        EXPECT_FALSE(asked ? failed : reclassified);
        EXPECT_EQ(held(), 0);
        // Nothing of the chosen row was written.
        EXPECT_EQ(query_value(db, QStringLiteral("SELECT COUNT(*) FROM visit")).toInt(), 0);
        QFile log(job.error_log);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("] Unfinished row 4 of an earlier save: removed")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(leftovers_removed_text())) << text.toStdString();

        // The next save, its rows classified again, writes the row.
        std::optional<std::pair<int, int>> counts;
        SaveCallbacks again;
        again.finished = [&](int s, int f) { counts = std::make_pair(s, f); };
        save_process(job, std::make_shared<DbEngine>(db), again);
        EXPECT_EQ(counts, std::make_pair(1, 0));
        EXPECT_EQ(
            query_value(db, QStringLiteral("SELECT COUNT(*) FROM visitepi WHERE pid = 8")).toInt(),
            1);
    }
}

// The sync that makes a plan durable says when it could not be made.
TEST(SaveJournalSync, AFailedSyncIsAFailure) {
    QTemporaryDir dir;
    QFile closed(dir.filePath(QStringLiteral("never-opened.txt")));
    QString why;
    EXPECT_FALSE(sync_to_disk(closed, &why));
    EXPECT_FALSE(why.isEmpty());

    QFile open(dir.filePath(QStringLiteral("open.txt")));
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    open.write("x");
    EXPECT_TRUE(sync_to_disk(open, &why)) << why.toStdString();
}

}  // namespace
