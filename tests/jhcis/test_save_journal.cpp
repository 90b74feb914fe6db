// The journal of a save's unfinished row: which lines are trusted (their table and columns reach
// SQL at the next save), and the file's life during a run.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/user_error.h"
#include "jhcis/save_journal.h"
#include "jhcis/save_recovery.h"

using namespace meridan;

namespace {

const JournalRecord VISIT_RECORD{
    QStringLiteral("visit"),
    {{QStringLiteral("visitno"), QStringLiteral("42")}, {QStringLiteral("pcucode"), QVariant()}}};
const JournalRecord DIAG_RECORD{QStringLiteral("visitdiag"),
                                {{QStringLiteral("visitno"), QStringLiteral("42")},
                                 {QStringLiteral("diagcode"), QStringLiteral("Z11.5")}}};
/// A row's whole plan, its visit in a table with transactions.
const JournalRow PLAN{
    QStringLiteral("h:3306/jhcisdb"), 4, {{VISIT_RECORD, true}, {DIAG_RECORD, false}}};
/// A line of the older journal: one record of a table without transactions.
const JournalRow VISIT{QStringLiteral("h:3306/jhcisdb"), 4, {{VISIT_RECORD, false}}, false};

TEST(SaveJournal, OnlyWholeLinesOfTheWritersOwnTablesAndColumnsAreTrusted) {
    struct Case {
        const char* name;
        QByteArray line;
        bool trusted;
    };
    const Case cases[] = {
        {"as written", journal_line(VISIT).trimmed(), true},
        {"cut short", journal_line(VISIT).left(40), false},
        {"another table", R"({"db":"h","row":1,"table":"person","key":[["pid","1"]]})", false},
        {"a column it does not write",
         R"({"db":"h","row":1,"table":"visit","key":[["symptoms","x"]]})", false},
        {"a column that is SQL",
         R"({"db":"h","row":1,"table":"visit","key":[["visitno` = 1 OR 1 --","x"]]})", false},
        {"a number for a value", R"({"db":"h","row":1,"table":"visit","key":[["visitno",42]]})",
         false},
        {"no key", R"({"db":"h","row":1,"table":"visit","key":[]})", false},
        {"a column twice",
         R"({"db":"h","row":1,"table":"visit","key":[["visitno","1"],["visitno","2"]]})", false},
        {"a negative row", R"({"db":"h","row":-1,"table":"visit","key":[["visitno","1"]]})", false},
        {"not an object", R"([1,2])", false},
        {"a plan as written", journal_line(PLAN).trimmed(), true},
        {"a plan cut short", journal_line(PLAN).chopped(12), false},
        {"an empty plan", R"({"db":"h","row":1,"plan":[]})", false},
        {"a plan without its engines",
         R"({"db":"h","row":1,"plan":[{"table":"visit","key":[["visitno","1"]]}]})", false},
        {"a plan with another table",
         R"({"db":"h","row":1,"plan":[{"table":"visit","key":[["visitno","1"]],"tx":true},)"
         R"({"table":"person","key":[["pid","1"]],"tx":false}]})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JournalContent content = parse_journal(c.line + "\n\n");
        EXPECT_EQ(content.rows.size(), c.trusted ? 1 : 0);
        EXPECT_EQ(content.unreadable, c.trusted ? 0 : 1);
    }
    EXPECT_EQ(parse_journal(journal_line(VISIT)).rows, QList<JournalRow>{VISIT});
    EXPECT_EQ(parse_journal(journal_line(PLAN)).rows, QList<JournalRow>{PLAN});
}

// The older journal's lines of one row, one after the other, are one row; a plan is a row of its
// own, and so is the next row of the older journal.
TEST(SaveJournal, OlderLinesOfOneRowAreReadTogether) {
    JournalRow both = VISIT;
    both.records << PlannedRecord{DIAG_RECORD, false};
    JournalRow next = VISIT;
    next.row = 5;
    const QByteArray bytes = older_journal_line(VISIT.database, 4, VISIT_RECORD) +
                             older_journal_line(VISIT.database, 4, DIAG_RECORD) +
                             journal_line(PLAN) + journal_line(next);
    EXPECT_EQ(journal_line(both), older_journal_line(VISIT.database, 4, VISIT_RECORD) +
                                      older_journal_line(VISIT.database, 4, DIAG_RECORD));
    EXPECT_EQ(parse_journal(bytes).rows, (QList<JournalRow>{both, PLAN, next}));
}

// The decision a recovery takes for each row, from which of its records JHCIS holds.
TEST(SaveJournal, RecoveryVerdicts) {
    JournalRow older = VISIT;
    older.records << PlannedRecord{DIAG_RECORD, false};
    struct Case {
        const char* name;
        JournalRow row;
        QList<bool> present;
        JournalVerdict verdict;
    };
    const Case cases[] = {
        {"plan, all there: it committed", PLAN, {true, true}, JournalVerdict::Whole},
        {"plan, some there: cut", PLAN, {false, true}, JournalVerdict::Cut},
        {"plan, the visit only", PLAN, {true, false}, JournalVerdict::Cut},
        {"plan, none there", PLAN, {false, false}, JournalVerdict::None},
        {"older, all there: cannot tell", older, {true, true}, JournalVerdict::Unproven},
        {"older, the last one missing: never committed", older, {true, false}, JournalVerdict::Cut},
        {"older, none there", older, {false, false}, JournalVerdict::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge_journal_row(c.row, c.present), c.verdict);
    }
}

TEST(SaveJournal, ARunClearsItsRowsKeepsOtherDatabasesAndLocksTheFile) {
    QTemporaryDir dir;
    const QString path = save_journal_path(dir.filePath(QStringLiteral("error_log.txt")));
    EXPECT_EQ(path, dir.filePath(QStringLiteral("save_journal.txt")));
    JournalRow other = VISIT;
    other.database = QStringLiteral("elsewhere:3306/jhcisdb");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(journal_line(VISIT) + journal_line(other));
    }
    {
        SaveJournal journal(path, VISIT.database);
        EXPECT_EQ(journal.leftovers(), QList<JournalRow>{VISIT});
        // A second save from the same folder does not start while this one runs.
        try {
            SaveJournal second(path, VISIT.database);
            ADD_FAILURE() << "no refusal";
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("ทำงานอยู่แล้ว"))) << e.text().toStdString();
        }
        journal.forget_leftovers();
        // The forgetting and each plan reach the disk; the clearing of a row does not need to.
        EXPECT_EQ(journal.syncs(), 1);
        journal.plan(7, PLAN.records);
        EXPECT_TRUE(journal.row_open());
        EXPECT_EQ(journal.syncs(), 2);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            JournalRow seven = PLAN;
            seven.row = 7;
            EXPECT_EQ(f.readAll(), journal_line(other) + journal_line(seven));
        }
        journal.row_done();
        EXPECT_FALSE(journal.row_open());
        EXPECT_EQ(journal.syncs(), 2);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), journal_line(other));
    f.close();

    // Once nothing is left the file goes.
    {
        SaveJournal journal(path, other.database);
        journal.forget_leftovers();
    }
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
