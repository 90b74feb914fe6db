#pragma once
// The journal of a save's unfinished row. A rollback undoes nothing in tables without
// transactions (MyISAM in older JHCIS installations), and when the connection or the server dies
// in the middle of a row, the deletes that would undo it cannot be sent either. So before such a
// row sends its first insert, its whole plan (every record it is about to insert, in every table)
// is written to a small file next to error_log.txt in one append and synced to disk; the row's end
// clears it. Before the next save or load classifies anything, the plan of a row that never ended
// is compared with JHCIS: a row whose records are all there committed (only the clearing was lost)
// and stays; a row with some of them there was cut, and those in tables without transactions are
// removed (see save_recovery.h).

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QLockFile>
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>

#include "common/user_error.h"

namespace meridan {

/// A record that a row inserts, with the column values that find it again.
struct JournalRecord {
    QString table;
    QList<std::pair<QString, QVariant>> key;  ///< a null QVariant stands for SQL NULL

    bool operator==(const JournalRecord&) const = default;
};

/// A record of a row's plan, and whether its table rolls back (then a cut row's record there is
/// gone with the rollback, and is never deleted by key).
struct PlannedRecord {
    JournalRecord record;
    bool transactional = false;

    bool operator==(const PlannedRecord&) const = default;
};

/// What the journal holds for one row of a save into `database`.
struct JournalRow {
    QString database;  ///< the server and database, "host:port/name" as the server names them
    int row = 0;
    QList<PlannedRecord> records;
    /// True for a whole plan written before the row's first insert. False for the lines of an
    /// older journal, which named one record of a table without transactions at a time, each just
    /// before its insert: they are what the row had begun, not everything it would write.
    bool planned = true;

    bool operator==(const JournalRow&) const = default;
};

/// The rows of a journal file that can be trusted. A line that is not whole (the program died
/// while writing it, so no insert of its row was sent) or that names a table or column outside
/// the writer's own is left out and counted in `unreadable`.
struct JournalContent {
    QList<JournalRow> rows;
    int unreadable = 0;
};
JournalContent parse_journal(const QByteArray& bytes);

/// The text of a row's journal line (its plan), with its line end.
QByteArray journal_line(const JournalRow& row);

/// The text of a line as the older journal wrote it: one record a row was about to insert.
QByteArray older_journal_line(const QString& database, int row, const JournalRecord& record);

/// Whether `table` and `column` are ones the writer inserts into; only those may reach the SQL
/// that looks for or removes a journal's records.
bool journal_column_allowed(const QString& table, const QString& column);

/// The journal file of a save whose log is `error_log`: "save_journal.txt" beside it.
QString save_journal_path(const QString& error_log);

/// Hands what was written to `file` to the disk itself (fsync, FlushFileBuffers): QFile::flush
/// only hands it to the system, which loses it in a power cut. Returns false with the reason.
bool sync_to_disk(QFile& file, QString* why);

/// The journal is locked by another save running from the same folder.
class JournalBusy : public UserError {
  public:
    using UserError::UserError;
};

/// The open journal of one save run (or of a load's recovery). Holds a lock beside the file while
/// it is open, so that two saves from the same folder never clear each other's rows. Every method
/// throws UserError with the user's text when the file cannot be used.
class SaveJournal {
  public:
    /// Locks and opens (creating it, readable by its owner only) the journal at `path`. Throws
    /// JournalBusy when another save holds the lock.
    SaveJournal(const QString& path, const QString& database);
    ~SaveJournal();
    SaveJournal(const SaveJournal&) = delete;
    SaveJournal& operator=(const SaveJournal&) = delete;

    /// What earlier runs left for this database, and how many lines could not be read.
    const QList<JournalRow>& leftovers() const { return leftovers_; }
    int unreadable_lines() const { return unreadable_; }

    /// Drops the leftovers of this database and the unreadable lines from the file (after they
    /// were dealt with in JHCIS); lines of other databases stay for a save into those. Synced: a
    /// plan that came back after a power cut could name records a later save wrote in the same
    /// second with the same numbers.
    void forget_leftovers();

    /// Appends the row's whole plan in one write and syncs it to disk before the row's first
    /// insert is sent.
    void plan(int row, const QList<PlannedRecord>& records);

    /// The current row has ended (committed, or undone): its plan is cleared. Not synced: a plan
    /// that comes back is judged again by what JHCIS holds, and a committed row is found whole.
    void row_done();

    bool row_open() const { return row_open_; }

    /// The syncs to disk this journal made, for tests.
    int syncs() const { return syncs_; }

  private:
    [[noreturn]] void fail(const QString& why) const;
    QString lock_file_name() const;
    void sync();

    QString path_;
    QString database_;
    QLockFile lock_;
    QFile file_;
    QList<JournalRow> leftovers_;
    QList<JournalRow> others_;
    int unreadable_ = 0;
    qint64 base_size_ = 0;
    bool row_open_ = false;
    int syncs_ = 0;
};

}  // namespace meridan
