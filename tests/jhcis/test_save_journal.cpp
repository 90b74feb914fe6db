// The journal of a save's unfinished row: which lines are trusted (their table and columns reach
// SQL at the next save), and the file's life during a run.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/user_error.h"
#include "jhcis/save_journal.h"

using namespace meridan;

namespace {

// Checks which journal lines are accepted when read back and how the file changes while a save
// runs. This entry is the reference: written as a line it must be trusted, and the refused lines
// differ from that form in one respect each or are cut from it. Its second key column is null,
// which is allowed, while a bare number as a value is not.
const JournalEntry VISIT{
    QStringLiteral("h:3306/jhcisdb"),
    4,
    {QStringLiteral("visit"),
     {{QStringLiteral("visitno"), QStringLiteral("42")}, {QStringLiteral("pcucode"), QVariant()}}}};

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first line break completes the line and the second adds an empty one, which must
        // count neither as an entry nor as unreadable.
        const JournalContent content = parse_journal(c.line + "\n\n");
        EXPECT_EQ(content.entries.size(), c.trusted ? 1 : 0);
        EXPECT_EQ(content.unreadable, c.trusted ? 0 : 1);
    }
    // The round trip has to preserve row 4 and the null value, not just produce some entry.
    EXPECT_EQ(parse_journal(journal_line(VISIT)).entries, QList<JournalEntry>{VISIT});
}

TEST(SaveJournal, ARunClearsItsRowsKeepsOtherDatabasesAndLocksTheFile) {
    QTemporaryDir dir;
    const QString path = save_journal_path(dir.filePath(QStringLiteral("error_log.txt")));
    EXPECT_EQ(path, dir.filePath(QStringLiteral("save_journal.txt")));
    // The same row under another host, so only the database name tells the two entries apart.
    JournalEntry other = VISIT;
    other.database = QStringLiteral("elsewhere:3306/jhcisdb");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(journal_line(VISIT) + journal_line(other));
    }
    {
        SaveJournal journal(path, VISIT.database);
        // Only the entry of the journal's own database is offered, although the file holds two.
        EXPECT_EQ(journal.leftovers(), QList<JournalEntry>{VISIT});
        // A second save from the same folder does not start while this one runs.
        try {
            // The refusal comes from the constructor while `journal` is still alive in this block.
            SaveJournal second(path, VISIT.database);
            ADD_FAILURE() << "no refusal";
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("ทำงานอยู่แล้ว"))) << e.text().toStdString();
        }
        journal.forget_leftovers();
        // A row is open from `intend` until `row_done`; after that its entry no longer belongs in
        // the file.
        journal.intend(7, VISIT.record);
        EXPECT_TRUE(journal.row_open());
        journal.row_done();
        EXPECT_FALSE(journal.row_open());
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Read after the journal is closed. Both the leftover and row 7 are gone, and the other
    // database's line is unchanged to the byte.
    EXPECT_EQ(f.readAll(), journal_line(other));
    f.close();

    // Once nothing is left the file goes.
    {
        // Opened for the other database this time, so its entry is now the leftover and can be
        // forgotten.
        SaveJournal journal(path, other.database);
        journal.forget_leftovers();
    }
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
