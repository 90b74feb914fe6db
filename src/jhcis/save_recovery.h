#pragma once
// What the next save or load does with the journal of a row that never ended (see SaveJournal):
// before any claim row is classified, each such row of this database is compared with JHCIS.

#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>

#include "jhcis/save_journal.h"

namespace meridan {

class DbEngine;

/// What a row of the journal turned out to be, from which of its records JHCIS holds.
enum class JournalVerdict {
    Whole,     ///< every planned record is there: it committed, only the clearing was lost
    Cut,       ///< some are there: the row died part-way, those without transactions go
    None,      ///< none is there: nothing to do
    Unproven,  ///< an older journal's row whose named records are all there (kept, logged)
};

/// The verdict for `row` when `present[i]` tells whether its record i is in JHCIS.
///
/// A whole plan decides by itself. The older journal named a record just before its insert, and
/// nothing of the tables with transactions, so all of its named records being there fits both a
/// committed row whose clearing was lost and a row cut after an insert, before the next line:
/// deleting would lose a whole claim in the first case, so such a row is only logged. A named
/// record that is missing proves the row never reached its commit: it is cut.
JournalVerdict judge_journal_row(const JournalRow& row, const QList<bool>& present);

/// What a recovery did, for the save log and for the decision to classify the rows again.
struct RecoveryReport {
    QStringList log;             ///< lines for error_log.txt, in order
    int removed_rows = 0;        ///< cut rows of which at least one record was deleted
    QSet<QString> removed_from;  ///< the tables records were deleted from
};

/// Whether JHCIS holds the record (a value null in the record matches null). Throws RunFailure.
bool journal_record_exists(const QSqlDatabase& db, const JournalRecord& record);

/// Deletes the one record that `record` identifies (a value null in the record matches null).
/// Returns whether there was one; throws RunFailure when the delete fails.
bool delete_journal_record(const QSqlDatabase& db, const JournalRecord& record);

/// The server and database as the server itself names them ("host:port/name"), so that a journal
/// is applied to the database it was written for however the settings name the host. Throws
/// RunFailure.
QString server_identity(const QSqlDatabase& db);

/// Judges every leftover row of `journal` against `db`, deletes what cut rows left in tables
/// without transactions, then forgets the leftovers (also when there were only unreadable lines).
/// Throws RunFailure for the database, UserError for the file; the journal keeps its lines then.
RecoveryReport recover_leftovers(const QSqlDatabase& db, SaveJournal& journal);

/// The load's recovery, before its lookups: when the journal at `journal_path` has lines, opens a
/// connection of its own and recovers this database's rows. Nothing when the file is missing or
/// empty, or when another save holds the journal (that save recovers them itself). Throws
/// UserError (the connection, the file) and RunFailure (a statement).
std::optional<RecoveryReport> recover_before_load(const DbEngine& engine,
                                                  const QString& journal_path);

}  // namespace meridan
