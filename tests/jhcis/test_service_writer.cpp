// The service writer against a real MariaDB: what each chosen row leaves in JHCIS, what a failing
// row leaves (nothing, also on MyISAM), visit numbering, and the save log.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/user_error.h"
#include "import/save_job.h"
#include "jhcis/save_journal.h"
#include "jhcis/save_log.h"
#include "jhcis/service_writer.h"
#include "support/test_mariadb.h"

// Readable failures for the values the queries return.
inline void PrintTo(const QVariant& v, std::ostream* os) {
    *os << (v.isNull() ? std::string("NULL") : v.toString().toStdString());
}
// Both overloads stand at global scope because gtest finds PrintTo by argument-dependent lookup,
// and Qt's types live there; inside the unnamed namespace below they would not be found. The
// quotes make an empty or padded text visible in a failure message.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace meridan;
using namespace meridan::test;

namespace {

// These texts are compared as they stand: the act decides which codes a row leaves, and HEP_B is
// also expected word for word in the visit's symptoms column.
const QString HEP_B = QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ บี");
const QString HEP_C = QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ ซี");
const QString HPV = QStringLiteral("ค่าบริการเก็บตัวอย่าง HPV DNA");
const QString FLU = QStringLiteral("ฉีดวัคซีนป้องกันโรคไข้หวัดใหญ่ตามฤดูกาล(7กลุ่มเสี่ยง)");
// Differs on purpose from the fixture's job.hospcode (99999), so a record carrying 12345 shows
// that its unit code came from the person and not from the job.
const QString UNIT = QStringLiteral("12345");

// Filled by position, so it depends on the order of PersonRecord's fields. The pid makes persons
// distinguishable: person(7) has the right number R7, which the visit must show in rightno.
PersonRecord person(int pid) {
    return {QString::number(pid),    UNIT,
            QStringLiteral("UC"),    QStringLiteral("R%1").arg(pid),
            QStringLiteral("10001"), QStringLiteral("10002")};
}

// Builds one claim row. The position is passed separately from the place in job.rows, because it
// is what mark_saved and the log lines report.
SaveRow row(int position, int pid, const QString& act, const QDateTime& when,
            const QString& result = QStringLiteral("normal")) {
    SaveRow r;
    r.position = position;
    // "1" followed by the pid padded with zeros to 12 digits gives 13 digits: pid 7 becomes
    // 1000000000007.
    r.cid = QStringLiteral("1%1").arg(pid, 12, 10, QLatin1Char('0'));
    r.date_obj = when;
    r.act = act;
    r.result = result;
    r.person = person(pid);
    return r;
}

// The service day and the time of writing are 11 days apart, so a column filled from the wrong one
// shows up at once: visitdate must be 2024-03-09, dateupdate 2024-03-20.
const QDateTime DAY(QDate(2024, 3, 9), QTime(10, 30));
const QDateTime WRITE_TIME(QDate(2024, 3, 20), QTime(14, 0, 0));

/// What the worker reported, in order.
struct Outcome {
    // Pairs of rows done and rows in total, as reported before a row is written.
    QList<std::pair<int, int>> progress;
    QList<int> marked;
    // Either finished or failed is set by a run, not both; the tests use the empty one to prove
    // which way the run ended. Both count pairs are (saved, failed).
    std::optional<std::pair<int, int>> finished;
    std::optional<QString> failed;
    std::optional<std::pair<int, int>> counts_at_failure;
};

// Gives each test its own database, log folder and job. A test fills job.rows, may change the job,
// engine or tables, calls save() and then compares the tables, the log and the returned Outcome.
// save() can be called repeatedly; the database keeps its content between the calls, the log does
// not.
class ServiceWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = create_database(QStringLiteral("writer"));
        // Built after create_database, whose returned settings it takes.
        engine = std::make_shared<DbEngine>(db);
        job.provider = QStringLiteral("nurse1");
        job.place = QStringLiteral("1");
        job.lot = QStringLiteral("LOT-7");
        job.exp = QStringLiteral("2025-06-30");
        job.hospcode = QStringLiteral("99999");
        job.error_log = dir.filePath(QStringLiteral("error_log.txt"));
        // A fixed clock makes dateupdate, timestart, timeend and the log stamps exact values that
        // can be compared as text.
        job.clock = fixed_clock(WRITE_TIME);
    }
    // gtest runs this also after a failed ASSERT has ended the test body, so a failing test leaves
    // no database behind.
    void TearDown() override { drop_database(db); }

    // Runs the job once and returns what the callbacks reported. They capture the local Outcome by
    // reference, which works because save_process makes its calls before it returns.
    Outcome save() {
        // Replaces the file's earlier content, so log_lines() covers only the latest save.
        save_log::start(job.error_log, job.clock());
        Outcome out;
        SaveCallbacks cb;
        cb.progress = [&](int done, int total) {
            out.progress.push_back({done, total});
            // Progress arrives before the row is written, which makes it the place to disturb a
            // run between two rows. The check is needed because calling an empty std::function
            // throws.
            if (before_row) before_row(done);
        };
        cb.mark_saved = [&](int p) { out.marked.push_back(p); };
        cb.finished = [&](int s, int f) { out.finished = std::make_pair(s, f); };
        cb.failed = [&](const QString& t, int s, int f) {
            out.failed = t;
            out.counts_at_failure = std::make_pair(s, f);
        };
        save_process(job, engine, cb);
        return out;
    }

    // Returns the log without its line ends. Splitting a text that ends in a line end leaves one
    // empty element at the back; taking it off both checks the last line's end and drops it.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    QStringList log_lines() const {
        QFile f(job.error_log);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(f.readAll()).split(save_log::line_end());
        EXPECT_EQ(lines.takeLast(), QString());  // every line ends with the line end
        return lines;
    }

    // Meant for COUNT queries: toInt would turn a null or a text that is no number into 0 without
    // notice.
    int count(const QString& sql) const { return query_value(db, sql).toInt(); }
    QList<QVariantList> rows(const QString& sql) const { return query_rows(db, sql); }

    // Puts in a visit without going through the writer, filling only number, person, unit and day.
    // It also raises the largest visit number, from which the writer numbers its new visits.
    void add_visit(int visitno, int pid, const QString& date) {
        exec_sql(db,
                 QStringLiteral("INSERT INTO visit (pcucode, visitno, visitdate, pid) VALUES "
                                "(:u, :n, :d, :p)"),
                 {{"u", UNIT}, {"n", visitno}, {"d", date}, {"p", pid}});
    }

    QTemporaryDir dir;
    JhcisConnectionSettings db;
    std::shared_ptr<const DbEngine> engine;
    SaveJob job;
    // Optional hook, called with the number of rows already done: 0 before the first row, 1
    // between the first and the second.
    std::function<void(int)> before_row;
};

TEST_F(ServiceWriter, TwoScreeningsOfOnePersonAndDayShareOneNewVisit) {
    // Positions 3 and 5 are no list indexes, so the marked check proves that the row's own
    // position is reported. The second service is at 11:30, an hour later: the visit is matched by
    // day, not by time.
    job.rows = {row(3, 7, HEP_B, DAY), row(5, 7, HEP_C, DAY.addSecs(3600))};
    const Outcome out = save();

    ASSERT_FALSE(out.failed);
    EXPECT_EQ(out.finished, std::make_pair(2, 0));
    EXPECT_EQ(out.marked, QList<int>({3, 5}));
    // One report before each row and none at the end, so {2, 2} does not occur.
    EXPECT_EQ(out.progress, (QList<std::pair<int, int>>{{0, 2}, {1, 2}}));

    // An empty visit table: the first visit is number 1.
    const auto visits = rows(QStringLiteral(
        "SELECT visitno, pid, pcucode, pcucodeperson, visitdate, dateupdate, username, "
        "flagservice, "
        "servicetype, timeservice, timestart, timeend, rightcode, rightno, hosmain, hossub, "
        "weight, "
        "height, waist, pressure, money1, money2, money3, symptoms, vitalcheck FROM visit"));
    ASSERT_EQ(visits.size(), 1);
    const QVariantList v = visits[0];
    // In the order of the SELECT above. timestart is 14:00 less 15 minutes; rightno and the two
    // hospitals come from person(7). The symptoms hold the first row's act only, since the second
    // row reuses the visit without changing it.
    const QStringList expected = {
        "1",      "7",  UNIT,    UNIT,    "2024-03-09", "2024-03-20T14:00:00.000",
        "nurse1", "03", "1",     "1",     "13:45:00",   "14:00:00",
        "UC",     "R7", "10001", "10002", "0",          "0",
        "0",      "",   "50",    "0",     "50",         HEP_B,
        "1"};
    for (int i = 0; i < expected.size(); ++i) {
        QString got = v[i].toString();
        EXPECT_EQ(got, expected[i]) << "visit column " << i;
    }
    // A null QVariant also turns into an empty string, so the loop above would accept either; only
    // this check tells them apart.
    EXPECT_FALSE(v[19].isNull()) << "pressure is an empty text, not null";

    EXPECT_EQ(
        rows(QStringLiteral("SELECT visitno, pcucode, diagcode, dxtype, dateupdate, doctordiag, "
                            "clinic, conti FROM visitdiag")),
        (QList<QVariantList>{
            {1, UNIT, "Z11.5", "01", QDateTime(WRITE_TIME), "nurse1", "01", "0"}}));
    // Adding 0 makes the server return the amounts as numbers, here with two decimals.
    EXPECT_EQ(rows(QStringLiteral("SELECT visitno, pcucode, drugcode, unit + 0, costprice + 0, "
                                  "realprice + 0, doctor1, clinic FROM visitdrug")),
              (QList<QVariantList>{{1, UNIT, "55020", "1.00", "50.00", "50.00", "nurse1", "01"}}));
    // Unlike the diagnosis and the drug line, this record is written once per screening, because
    // the two acts have different codes. ORDER BY fixes an order that SQL otherwise leaves open.
    EXPECT_EQ(
        rows(QStringLiteral("SELECT visitno, pcucode, dateserv, servplace, ppspecial, pid, "
                            "provider, pcucodeperson FROM f43specialpp ORDER BY ppspecial")),
        (QList<QVariantList>{{1, UNIT, QDate(2024, 3, 9), "1", "1B0101", 7, "nurse1", UNIT},
                             {1, UNIT, QDate(2024, 3, 9), "1", "1B0111", 7, "nurse1", UNIT}}));
    // Saved rows leave no line of their own: after a run without failures the log holds just the
    // start line.
    EXPECT_EQ(log_lines(), QStringList{QStringLiteral("Start Saving: 2024-03-20 14:00:00")});
}

TEST_F(ServiceWriter, TimeStartIsFifteenMinutesBeforeWritingAcrossMidnight) {
    // 00:05 less 15 minutes is 23:50 of the day before. The columns hold a time without a date, so
    // timestart is then larger than timeend.
    job.clock = fixed_clock(QDateTime(QDate(2024, 3, 21), QTime(0, 5, 0)));
    job.rows = {row(0, 7, HPV, DAY)};
    save();
    EXPECT_EQ(
        rows(QStringLiteral("SELECT CAST(timestart AS CHAR), CAST(timeend AS CHAR) FROM visit")),
        (QList<QVariantList>{{"23:50:00", "00:05:00"}}));
}

TEST_F(ServiceWriter, ExistingVisitGetsOnlyWhatItLacks) {
    // Which records the visit of that day already has before the save; what is missing must be
    // added and what is there must stay untouched.
    struct Case {
        const char* name;
        bool has_diag;
        bool has_drug;
    };
    for (const Case c : {Case{"bare visit", false, false}, Case{"with diagnosis", true, false},
                         Case{"with drug line", false, true}}) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so the previous case's records go first; otherwise visit
        // 40 and 77 would be there twice.
        for (const char* t : {"visit", "visitdiag", "visitdrug", "f43specialpp"}) {
            exec_sql(db, QStringLiteral("DELETE FROM %1").arg(QLatin1String(t)));
        }
        // Visit 40 belongs to the same person but to the day before, so it must not be taken. Both
        // rows belong to visit 77.
        add_visit(40, 7, QStringLiteral("2024-03-08"));
        add_visit(77, 7, QStringLiteral("2024-03-09"));
        if (c.has_diag) {
            exec_sql(db,
                     QStringLiteral("INSERT INTO visitdiag (pcucode, visitno, diagcode, dxtype) "
                                    "VALUES (:u, 77, 'Z11.5', '01')"),
                     {{"u", UNIT}});
        }
        // The line has a foreign unit code and 3 units. It must still count as present, so the
        // lookup may not depend on the unit code, and a result of 3.00 shows that it was neither
        // replaced nor doubled.
        if (c.has_drug) {
            exec_sql(db, QStringLiteral("INSERT INTO visitdrug (pcucode, visitno, drugcode, unit) "
                                        "VALUES ('00000', 77, '55020', 3)"));
        }
        job.rows = {row(0, 7, HEP_B, DAY), row(1, 7, HEP_C, DAY)};
        const Outcome out = save();
        EXPECT_EQ(out.finished, std::make_pair(2, 0));
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 2);
        // A diagnosis added to a visit that was already there gets the type 04, whereas one
        // written with a new visit gets 01. The prepared record keeps its 01.
        EXPECT_EQ(rows(QStringLiteral("SELECT visitno, dxtype FROM visitdiag")),
                  (QList<QVariantList>{{77, c.has_diag ? "01" : "04"}}));
        EXPECT_EQ(rows(QStringLiteral("SELECT visitno, unit + 0 FROM visitdrug")),
                  (QList<QVariantList>{{77, c.has_drug ? "3.00" : "1.00"}}));
        EXPECT_EQ(rows(QStringLiteral("SELECT visitno, ppspecial FROM f43specialpp ORDER BY 2")),
                  (QList<QVariantList>{{77, "1B0101"}, {77, "1B0111"}}));
    }
}

TEST_F(ServiceWriter, SpecialPreventionCodeFollowsTheResult) {
    struct Case {
        QString act;
        QString result;
        QString code;
    };
    // For both hepatitis acts the result decides the last digit, 1 for normal and 0 for abnormal;
    // HPV has one code whatever the result.
    const QList<Case> cases = {{HEP_B, "normal", "1B0101"},
                               {HEP_B, "abnormal", "1B0100"},
                               {HEP_C, "abnormal", "1B0110"},
                               {HPV, "normal", "1B0046"},
                               {HPV, "abnormal", "1B0046"}};
    int pid = 1;
    // The comma operator runs last, so the row is appended before pid grows: pid 1 gets position
    // 0, pid 5 position 4. A person for each case keeps the cases from sharing a visit or finding
    // each other's records.
    for (const Case& c : cases) job.rows << row(pid - 1, pid, c.act, DAY, c.result), ++pid;
    EXPECT_EQ(save().finished, std::make_pair(int(cases.size()), 0));
    const auto got = rows(QStringLiteral("SELECT pid, ppspecial FROM f43specialpp ORDER BY pid"));
    ASSERT_EQ(got.size(), cases.size());
    // Ordering by pid gives the order of the cases, since the pids were handed out in ascending
    // order.
    for (int i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i][1].toString(), cases[i].code) << i;
    EXPECT_EQ(rows(QStringLiteral("SELECT DISTINCT diagcode FROM visitdiag ORDER BY 1")),
              (QList<QVariantList>{{"Z11.5"}, {"Z12.4"}}));
}

TEST_F(ServiceWriter, VaccinationWritesRecordAndBothDrugLines) {
    job.rows = {row(0, 7, FLU, DAY)};
    EXPECT_EQ(save().finished, std::make_pair(1, 0));
    // Lot and expiry come from the job, the latter as a text that is stored as a date. hosservice
    // is the person's unit 12345, not the job's hospcode 99999.
    EXPECT_EQ(
        rows(QStringLiteral("SELECT pcucodeperson, pid, dateepi, vaccinecode, pcucode, visitno, "
                            "lotno, datevacineexpire, hosservice, dateupdate, flag18fileexpo, "
                            "costprice + 0, realprice + 0 FROM visitepi")),
        (QList<QVariantList>{{UNIT, 7, QDate(2024, 3, 9), "FLU", UNIT, 1, "LOT-7",
                              QDate(2025, 6, 30), UNIT, QDateTime(WRITE_TIME), "1", "0.00",
                              "0.00"}}));
    // A vaccination leaves two drug lines, 55020 at 50 and 55823 at 30; the first is the one
    // screenings write too.
    EXPECT_EQ(rows(QStringLiteral("SELECT drugcode, unit + 0, costprice + 0, realprice + 0 FROM "
                                  "visitdrug ORDER BY drugcode")),
              (QList<QVariantList>{{"55020", "1.00", "50.00", "50.00"},
                                   {"55823", "1.00", "30.00", "30.00"}}));
    EXPECT_EQ(rows(QStringLiteral("SELECT diagcode, dxtype FROM visitdiag")),
              (QList<QVariantList>{{"Z25.1", "01"}}));
    // The act has no special prevention code, so nothing may be written to this table.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM f43specialpp")), 0);
}

TEST_F(ServiceWriter, VaccinationAlreadyUnderAnotherVisitAddsOnlyTheDrugLines) {
    // Another day's visit, so the row cannot reuse it; as the largest number it also makes the new
    // visit number 6.
    add_visit(5, 7, QStringLiteral("2024-02-01"));
    exec_sql(db,
             QStringLiteral("INSERT INTO visitepi (pcucodeperson, pid, dateepi, vaccinecode, "
                            "visitno, lotno) VALUES (:u, 7, '2024-03-09', 'FLU', 5, 'OLD')"),
             {{"u", UNIT}});
    job.rows = {row(0, 7, FLU, DAY)};
    EXPECT_EQ(save().finished, std::make_pair(1, 0));
    // The vaccination was recorded under visit 5 and is found although the row now belongs to
    // visit 6. It keeps its old lot instead of taking LOT-7 from the job.
    EXPECT_EQ(rows(QStringLiteral("SELECT visitno, lotno FROM visitepi")),
              (QList<QVariantList>{{5, "OLD"}}));
    EXPECT_EQ(rows(QStringLiteral("SELECT visitno, drugcode FROM visitdrug ORDER BY drugcode")),
              (QList<QVariantList>{{6, "55020"}, {6, "55823"}}));
}

TEST_F(ServiceWriter, ConsecutiveNumbersAfterTheLargestAndRowsWithoutPersonSkipped) {
    // Another person's old visit still counts for the numbering: the largest number is 41, so the
    // run starts at 42.
    add_visit(41, 99, QStringLiteral("2020-01-01"));
    SaveRow nobody = row(1, 8, HEP_B, DAY);
    nobody.person.reset();
    job.rows = {row(0, 7, HEP_B, DAY), nobody, row(2, 9, HEP_B, DAY)};
    const Outcome out = save();
    // The row without a person is counted as failed and not marked. It uses up no visit number
    // either: pid 9 gets 43, directly after 42.
    EXPECT_EQ(out.finished, std::make_pair(2, 1));
    EXPECT_EQ(out.marked, QList<int>({0, 2}));
    EXPECT_EQ(rows(QStringLiteral("SELECT pid, visitno FROM visit WHERE pid <> 99 ORDER BY pid")),
              (QList<QVariantList>{{7, 42}, {9, 43}}));
    EXPECT_EQ(log_lines().mid(1),
              QStringList{QStringLiteral("[2024-03-20 14:00:00] Row 1 Skipped: No Person Data")});
}

TEST_F(ServiceWriter, VisitNumberTakenByAnotherClientMeanwhileIsNotGivenAgain) {
    // Runs after row 0 has been saved as visit 1 and before row 1 is written. Person 50 then holds
    // number 2, so a counter merely carried on from 1 would collide; the remaining rows must get 3
    // and 4.
    before_row = [&](int k) {
        if (k == 1) add_visit(2, 50, QStringLiteral("2024-03-09"));  // the run's next number
    };
    job.rows = {row(0, 7, HEP_B, DAY), row(1, 8, HEP_B, DAY), row(2, 9, HEP_B, DAY)};
    EXPECT_EQ(save().finished, std::make_pair(3, 0));
    EXPECT_EQ(rows(QStringLiteral("SELECT pid, visitno FROM visit ORDER BY visitno")),
              (QList<QVariantList>{{7, 1}, {50, 2}, {8, 3}, {9, 4}}));
}

TEST_F(ServiceWriter, TenRowsOfWhichTheSixthFails) {
    // The server itself refuses pid 6, which is the row at position 5, so the failure comes from a
    // real statement and not from a simulated error.
    exec_sql(db, QStringLiteral("ALTER TABLE visit ADD CONSTRAINT no_pid_6 CHECK (pid <> 6)"));
    QList<ClaimRow> review;
    for (int i = 0; i < 10; ++i) {
        // A person for each row, so each saved row needs a visit of its own and the count of 9
        // below is exact.
        job.rows << row(i, i + 1, HPV, DAY);
        ClaimRow r;
        r.selected = true;
        review << r;
    }
    const Outcome out = save();
    // A refused row does not end the run: the four rows after it are still saved.
    EXPECT_EQ(out.finished, std::make_pair(9, 1));
    EXPECT_EQ(out.marked, QList<int>({0, 1, 2, 3, 4, 6, 7, 8, 9}));
    const QStringList log = log_lines();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("[2024-03-20 14:00:00] Row 5 Failed: ")))
        << log[1].toStdString();
    EXPECT_TRUE(log[1].contains(QStringLiteral("no_pid_6"))) << "the database's own text";
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 9);

    // Applies the marks to the claim list: saved rows are deselected, so chosen_rows yields only
    // position 5 and a further save would try just the failed row.
    for (int p : out.marked) review[p].saved = true, review[p].selected = false;
    EXPECT_EQ(chosen_rows(review), QList<int>({5}));
}

/// A row that fails after its visit (and diagnosis and drug line) went in leaves nothing, whether
/// the tables roll back or not; the next row of that person and day makes a visit of its own.
class FailingRow : public ServiceWriter, public ::testing::WithParamInterface<const char*> {};

// Runs once for each engine given below. InnoDB can undo the row by rollback; MyISAM has no
// transactions, so the records must be deleted again one by one. The tables must look the same
// afterwards.
TEST_P(FailingRow, LeavesNothingAndItsNumberIsSkipped) {
    const QString engine_name = QString::fromLatin1(GetParam());
    for (const char* t : {"visit", "visitdiag", "visitepi", "visitdrug", "f43specialpp"}) {
        exec_sql(db, QStringLiteral("ALTER TABLE %1 ENGINE=%2").arg(QLatin1String(t), engine_name));
    }
    // HEP_B with a normal result writes 1B0101 and is refused here, after the visit, diagnosis and
    // drug line have gone in. HEP_C writes 1B0111 and passes.
    exec_sql(
        db, QStringLiteral(
                "ALTER TABLE f43specialpp ADD CONSTRAINT no_1b0101 CHECK (ppspecial <> '1B0101')"));
    // What stood there before must stay, also rows that look like the failed row's.
    add_visit(3, 99, QStringLiteral("2024-03-09"));
    // Has the same drug code as the failing row's line, so a removal that went by the code without
    // the visit number would take it along.
    exec_sql(db,
             QStringLiteral("INSERT INTO visitdrug (pcucode, visitno, drugcode) VALUES "
                            "(:u, 3, '55020')"),
             {{"u", UNIT}});

    job.rows = {row(0, 7, HEP_B, DAY), row(1, 7, HEP_C, DAY)};
    const Outcome out = save();
    EXPECT_EQ(out.finished, std::make_pair(1, 1));
    EXPECT_EQ(out.marked, QList<int>({1}));

    // The largest number was 3, so the failed row used 4 and the next one gets 5: a number once
    // used in the run is not given again, even though its visit is gone.
    EXPECT_EQ(rows(QStringLiteral("SELECT visitno, pid FROM visit ORDER BY visitno")),
              (QList<QVariantList>{{3, 99}, {5, 7}}));
    // Type 01 shows that the second row made its own visit instead of joining a remainder of the
    // first.
    EXPECT_EQ(rows(QStringLiteral("SELECT visitno, dxtype FROM visitdiag")),
              (QList<QVariantList>{{5, "01"}}));
    EXPECT_EQ(rows(QStringLiteral("SELECT visitno, drugcode FROM visitdrug ORDER BY visitno")),
              (QList<QVariantList>{{3, "55020"}, {5, "55020"}}));
    EXPECT_EQ(rows(QStringLiteral("SELECT visitno, ppspecial FROM f43specialpp")),
              (QList<QVariantList>{{5, "1B0111"}}));

    const QStringList log = log_lines();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("[2024-03-20 14:00:00] Row 0 Failed: ")));
    // Compares two truth values: the note about removed records must be there with MyISAM and must
    // be absent with InnoDB, where the rollback did the work.
    EXPECT_EQ(log[1].contains(QStringLiteral("removed again from visit, visitdiag, visitdrug")),
              engine_name == QLatin1String("MyISAM"))
        << log[1].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, FailingRow, ::testing::Values("InnoDB", "MyISAM"));

TEST_F(ServiceWriter, RunWithoutConnectionFailsAsAWhole) {
    job.rows = {row(0, 7, HEP_B, DAY)};
    struct Case {
        const char* name;
        std::shared_ptr<const DbEngine> engine;
    };
    // A copy, so that db itself stays usable for counting the visits at the end and for dropping
    // the database.
    JhcisConnectionSettings dead = db;
    dead.port = 1;  // nothing listens there
    for (const Case& c : {Case{"no connection check", nullptr},
                          Case{"server unreachable", std::make_shared<DbEngine>(dead)}}) {
        SCOPED_TRACE(c.name);
        engine = c.engine;
        const Outcome out = save();
        // ASSERT and not EXPECT, because the lines below dereference the optional.
        ASSERT_TRUE(out.failed);
        EXPECT_FALSE(out.failed->isEmpty());
        EXPECT_FALSE(out.finished);
        EXPECT_TRUE(out.marked.isEmpty());
        const QStringList log = log_lines();
        // The start line and the critical error, but no line for the row: the run ended before the
        // row was tried.
        ASSERT_EQ(log.size(), 2);
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("Start Saving: ")));
        EXPECT_EQ(log[1], QStringLiteral("[2024-03-20 14:00:00] CRITICAL ERROR: ") + *out.failed);
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 0);
}

TEST_F(ServiceWriter, ConnectionLostBetweenRowsStopsTheRunAndKeepsWhatWasCommitted) {
    before_row = [&](int k) {
        if (k != 1) return;
        // Finds the writer's connection from outside: the lowest id among the connections to this
        // test's database, leaving out the one that asks.
        const QVariant writer = query_value(
            db,
            QStringLiteral("SELECT MIN(ID) FROM information_schema.PROCESSLIST WHERE DB = :d "
                           "AND ID <> CONNECTION_ID()"),
            {{"d", db.database}});
        exec_sql(db, QStringLiteral("KILL CONNECTION %1").arg(writer.toLongLong()));
    };
    job.rows = {row(0, 7, HEP_B, DAY), row(1, 8, HEP_B, DAY), row(2, 9, HEP_B, DAY)};
    const Outcome out = save();
    // The first row that meets the lost connection fails and is logged; no later row is tried,
    // and the committed row stays.
    EXPECT_EQ(out.marked, QList<int>({0}));
    EXPECT_FALSE(out.finished);
    ASSERT_TRUE(out.failed);
    EXPECT_TRUE(out.failed->contains(QStringLiteral("การเชื่อมต่อฐานข้อมูล JHCIS ขาดหาย")))
        << out.failed->toStdString();
    // One saved and one failed; the third row is in neither count because it was not tried.
    EXPECT_EQ(out.counts_at_failure, std::make_pair(1, 1));
    EXPECT_EQ(rows(QStringLiteral("SELECT pid FROM visit")), (QList<QVariantList>{{7}}));
    const QStringList log = log_lines();
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("[2024-03-20 14:00:00] Row 1 Failed: ")));
    EXPECT_EQ(log[2], QStringLiteral("[2024-03-20 14:00:00] CRITICAL ERROR: ") + *out.failed);
}

// A person without a unit code is written with null for it; saving the same claim again finds
// the diagnosis (a null-safe comparison) instead of adding it once more.
TEST_F(ServiceWriter, PersonWithoutUnitCodeGetsNoSecondDiagnosis) {
    // Such a database lets the unit code be null (the schema's keys would refuse it).
    for (const char* t : {"visit", "visitdiag", "visitdrug", "f43specialpp"}) {
        // Columns of a primary key cannot be null, so the key has to go before pcucode can allow
        // it.
        exec_sql(db, QStringLiteral("ALTER TABLE %1 DROP PRIMARY KEY, MODIFY pcucode char(5) NULL")
                         .arg(QLatin1String(t)));
    }
    SaveRow r = row(0, 7, HEP_B, DAY);
    r.person->pcu = QVariant();
    job.rows = {r};
    // Run 0 creates the records, runs 1 and 2 must find them. In SQL a plain = with NULL is never
    // true, so such a lookup would miss them and add a visit, diagnosis or drug line with each
    // run.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(save().finished, std::make_pair(1, 0));
        EXPECT_EQ(rows(QStringLiteral("SELECT visitno, pcucode IS NULL FROM visit")),
                  (QList<QVariantList>{{1, 1}}));
        EXPECT_EQ(rows(QStringLiteral(
                      "SELECT visitno, pcucode IS NULL, diagcode, dxtype FROM visitdiag")),
                  (QList<QVariantList>{{1, 1, "Z11.5", "01"}}));
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitdrug")), 1);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM f43specialpp")), 1);
    }
}

// Which tables roll back decides what a failing row removes by key; when that cannot be told the
// save does not start. (A missing table is refused already when the statements are prepared.)
TEST_F(ServiceWriter, TableEnginesThatCannotBeReadStopTheSaveBeforeAnyRow) {
    // setup makes the table's engine unknowable, detail is a part of the message the failed run
    // must report.
    struct Case {
        const char* name;
        const char* setup;
        const char* detail;
    };
    // A view can be queried like a table but has no engine of its own, so the statements alone
    // would not reveal the second case.
    const Case cases[] = {
        {"table missing", "RENAME TABLE f43specialpp TO f43specialpp_old",
         "f43specialpp' doesn't exist"},
        {"a view in its place",
         "RENAME TABLE f43specialpp TO f43specialpp_old; CREATE VIEW f43specialpp AS SELECT * "
         "FROM f43specialpp_old",
         "ไม่ทราบชนิดของตาราง f43specialpp"},
    };
    job.rows = {row(0, 7, HEP_B, DAY)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setup texts separate their statements with "; " on one line; the script is passed
        // with each statement on its own line, as in the other scripts here.
        exec_script(
            db, QString::fromUtf8(c.setup).replace(QStringLiteral("; "), QStringLiteral(";\n")));
        const Outcome out = save();
        ASSERT_TRUE(out.failed);
        EXPECT_TRUE(out.failed->contains(QString::fromUtf8(c.detail))) << out.failed->toStdString();
        // Nothing saved and nothing failed: the run stopped before its first row.
        EXPECT_EQ(out.counts_at_failure, std::make_pair(0, 0));
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 0);
        // Puts the table back for the next case. The view must go first, as it occupies the name;
        // IF EXISTS covers the first case, which makes no view.
        exec_script(db, QStringLiteral("DROP VIEW IF EXISTS f43specialpp;\n"
                                       "RENAME TABLE f43specialpp_old TO f43specialpp"));
    }
}

// What an earlier save left in the journal (it died in the middle of a row) is removed before the
// next save writes anything: only the records it names, only in its own database.
TEST_F(ServiceWriter, LeftoversOfAnUnfinishedRowAreRemovedFirst) {
    // Server name, port and database in the form host:port/database, by which a journal line is
    // tied to the database it was written for.
    const QString identity =
        query_value(db, QStringLiteral("SELECT CONCAT(@@hostname, ':', @@port, '/', DATABASE())"))
            .toString();
    // Part of the journal's keys: it separates the dead run's records from those others wrote on
    // the same visit.
    const QString stamp = QStringLiteral("2024-03-19 08:00:00");
    exec_script(
        db,
        QStringLiteral("INSERT INTO visit (pcucode, visitno, visitdate, pid, dateupdate, username) "
                       "VALUES ('%1', 30, '2024-03-09', 7, '%2', 'nurse1');\n"
                       "INSERT INTO visitdiag (pcucode, visitno, diagcode, dateupdate, doctordiag) "
                       "VALUES ('%1', 30, 'Z11.5', '%2', 'nurse1');\n"
                       // Another client's drug line on that visit, written at another time.
                       "INSERT INTO visitdrug (pcucode, visitno, drugcode, dateupdate, doctor1) "
                       "VALUES ('%1', 30, '55020', '2024-03-19 08:00:01', 'nurse1')")
            .arg(UNIT, stamp));
    // Writes a journal line for row 4, the number the log message below must name.
    const auto entry = [&](const QString& database, const QString& table,
                           QList<std::pair<QString, QVariant>> key) {
        return older_journal_line(database, 4, {table, std::move(key)});
    };
    // Also names visit 30, but for another database. It must neither be applied here nor be lost.
    const QByteArray elsewhere =
        entry(QStringLiteral("other:3306/jhcisdb"), QStringLiteral("visit"),
              {{QStringLiteral("visitno"), QStringLiteral("30")}});
    {
        // The block closes the file, so its content is on disk before save() reads it.
        QFile journal(save_journal_path(job.error_log));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        journal.write(entry(identity, QStringLiteral("visit"),
                            {{QStringLiteral("visitno"), QStringLiteral("30")},
                             {QStringLiteral("pcucode"), UNIT},
                             {QStringLiteral("pid"), QStringLiteral("7")},
                             {QStringLiteral("dateupdate"), stamp},
                             {QStringLiteral("username"), QStringLiteral("nurse1")}}));
        journal.write(entry(identity, QStringLiteral("visitdiag"),
                            {{QStringLiteral("visitno"), QStringLiteral("30")},
                             {QStringLiteral("pcucode"), UNIT},
                             {QStringLiteral("diagcode"), QStringLiteral("Z11.5")},
                             {QStringLiteral("dateupdate"), stamp}}));
        // The drug line in the table is one second younger than this stamp, so the key matches
        // nothing. The line must survive and is reported as the one record that was not there.
        journal.write(entry(identity, QStringLiteral("visitdrug"),
                            {{QStringLiteral("visitno"), QStringLiteral("30")},
                             {QStringLiteral("drugcode"), QStringLiteral("55020")},
                             {QStringLiteral("dateupdate"), stamp}}));
        journal.write(elsewhere);
        journal.write("{\"db\":\"");  // the line being written when the program died
    }
    job.rows = {row(0, 9, HPV, DAY)};
    EXPECT_EQ(save().finished, std::make_pair(1, 0));

    // Removed before the largest number is read: the new visit does not count the leftover.
    EXPECT_EQ(rows(QStringLiteral("SELECT visitno, pid FROM visit ORDER BY visitno")),
              (QList<QVariantList>{{1, 9}}));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitdiag WHERE visitno = 30")), 0);
    // The other client's drug line stays although its visit has been removed.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitdrug WHERE visitno = 30")), 1);
    const QStringList log = log_lines();
    // The unreadable line is reported first, then the removal in one line for the whole row. The
    // dateupdate values used as keys are not repeated in the text.
    EXPECT_EQ(log.mid(1),
              (QStringList{
                  QStringLiteral("[2024-03-20 14:00:00] save_journal.txt: 1 unreadable line(s) "
                                 "ignored"),
                  QStringLiteral("[2024-03-20 14:00:00] Unfinished row 4 of an earlier save: "
                                 "removed visit (visitno 30, pcucode %1, pid 7, username nurse1); "
                                 "visitdiag (visitno 30, pcucode %1, diagcode Z11.5) (1 record(s) "
                                 "it was about to insert were not there)")
                      .arg(UNIT)}));
    // The line of another database waits for a save into that one.
    QFile journal(save_journal_path(job.error_log));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    // Lines that were dealt with and the broken one are gone, and the successful save left none of
    // its own.
    EXPECT_EQ(journal.readAll(), elsewhere);
}

TEST(SaveLog, StartLineAndLineEnds) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("error_log.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier run\n");
    }
    // 60 milliseconds are written as six digits of microseconds, .060000. The earlier content must
    // be replaced, not continued.
    save_log::start(path, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 60)));
    // The stamp of an appended line has whole seconds, cut and not rounded: 6.999 s stays 06.
    ASSERT_TRUE(
        save_log::append(path, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 6, 999)), "Row 1 X"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is opened without text mode, so the comparison sees the line ends as they are
    // stored.
    const QByteArray eol = save_log::line_end().toUtf8();
#ifdef Q_OS_WIN
    EXPECT_EQ(eol, "\r\n");
#else
    EXPECT_EQ(eol, "\n");
#endif
    EXPECT_EQ(f.readAll(), "Start Saving: 2024-01-02 03:04:05.060000" + eol +
                               "[2024-01-02 03:04:06] Row 1 X" + eol);
    // Without milliseconds the fraction is left out altogether, which is why the other tests
    // expect a start line ending in 14:00:00.
    EXPECT_EQ(save_log::start_stamp(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))),
              QStringLiteral("2024-01-02 03:04:05"));
}

TEST(SaveLog, UnwritableFileIsRefusedWithItsName) {
    QTemporaryDir dir;
    // The parent folder does not exist, so the file cannot be created.
    const QString path = dir.filePath(QStringLiteral("missing-folder/error_log.txt"));
    try {
        save_log::start(path, QDateTime::currentDateTime());
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_TRUE(e.text().contains(path)) << e.text().toStdString();
    }
    // append reports the same failure by returning false instead of throwing, so a log that cannot
    // be written comes to light as an error only through start.
    EXPECT_FALSE(save_log::append(path, QDateTime::currentDateTime(), "x"));
}

}  // namespace
