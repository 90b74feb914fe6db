#pragma once
// The journal of a save's unfinished row. A rollback undoes nothing in tables without
// transactions (MyISAM in older JHCIS installations), and when the connection or the server dies
// in the middle of a row, the deletes that would undo it cannot be sent either. So before a row
// inserts into such a table, the values that identify the record are written to a small file next
// to error_log.txt; the row's end clears them, and the next save first removes whatever a row that
// never ended left in JHCIS.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QLockFile>
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>

namespace meridan {

/// A record that a row inserts, with the column values that find it again.
struct JournalRecord {
    QString table;
    QList<std::pair<QString, QVariant>> key;  ///< a null QVariant stands for SQL NULL

    bool operator==(const JournalRecord&) const = default;
};

/// One line of the journal: a record that the row at `row` of a save into `database` was about to
/// insert.
struct JournalEntry {
    QString database;  ///< the server and database, "host:port/name" as the server names them
    int row = 0;
    JournalRecord record;

    bool operator==(const JournalEntry&) const = default;
};

/// The lines of a journal file that can be trusted. A line that is not whole (the program died
/// while writing it, so its insert was never sent) or that names a table or column outside the
/// writer's own is left out and counted in `unreadable`.
struct JournalContent {
    QList<JournalEntry> entries;
    int unreadable = 0;
};
JournalContent parse_journal(const QByteArray& bytes);

/// The text of one journal line, with its line end.
QByteArray journal_line(const JournalEntry& entry);

/// Whether `table` and `column` are ones the writer inserts into; only those may reach the SQL
/// that removes a journal's records.
bool journal_column_allowed(const QString& table, const QString& column);

/// The journal file of a save whose log is `error_log`: "save_journal.txt" beside it.
QString save_journal_path(const QString& error_log);

/// The open journal of one save run. Holds a lock beside the file for the run, so that two saves
/// from the same folder never clear each other's rows. Every method throws UserError with the
/// user's text when the file cannot be used.
class SaveJournal {
  public:
    /// Locks and opens (creating it, readable by its owner only) the journal at `path`.
    SaveJournal(const QString& path, const QString& database);
    ~SaveJournal();
    SaveJournal(const SaveJournal&) = delete;
    SaveJournal& operator=(const SaveJournal&) = delete;

    /// What earlier runs left for this database, and how many lines could not be read.
    const QList<JournalEntry>& leftovers() const { return leftovers_; }
    int unreadable_lines() const { return unreadable_; }

    /// Drops the leftovers of this database from the file (after they were removed from JHCIS);
    /// lines of other databases stay for a save into those.
    void forget_leftovers();

    /// Appends the record that the row is about to insert and hands it to the system before the
    /// insert is sent.
    void intend(int row, const JournalRecord& record);

    /// The current row has ended (committed, or undone): its records are cleared.
    void row_done();

    bool row_open() const { return row_open_; }

  private:
    [[noreturn]] void fail(const QString& why) const;
    QString lock_file_name() const;

    QString path_;
    QString database_;
    QLockFile lock_;
    QFile file_;
    QList<JournalEntry> leftovers_;
    QList<JournalEntry> others_;
    int unreadable_ = 0;
    qint64 base_size_ = 0;
    bool row_open_ = false;
};

}  // namespace meridan
