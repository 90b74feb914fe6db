#pragma once
// The service writer: turns chosen claim rows into visits, diagnoses, vaccinations, drug lines and
// special-prevention records in JHCIS, one transaction per row, noting failures in the save log.

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "jhcis/db_engine.h"
#include "jhcis/jhcis_texts.h"
#include "jhcis/person_record.h"

namespace meridan {

/// One chosen row as the save was started with it: copies, so that nothing the user does during
/// the run changes what is written.
struct SaveRow {
    int position = 0;  ///< index of the row in the review list
    QString cid;
    QDateTime date_obj;
    QString act;
    QString result;
    std::optional<PersonRecord> person;  ///< nothing when the person lookup had no entry
};

/// Everything the save worker needs, taken on the UI thread when the save starts.
struct SaveJob {
    QString provider;  ///< JHCIS user name written as the user of every record
    QString place;     ///< place code, "1" or "2"
    QString lot;
    QString exp;  ///< written as typed; the database decides whether it takes it
    QList<SaveRow> rows;
    QString hospcode;   ///< the logged-in unit (not written: records carry the person's unit)
    QString error_log;  ///< path of error_log.txt, already started
    Clock clock = system_clock();
};

/// What the worker reports. Called on the worker thread; the panel wraps each one in a post to the
/// UI thread. Any of them may be empty.
struct SaveCallbacks {
    std::function<void(int done, int total)> progress;
    std::function<void(int position)> mark_saved;
    std::function<void(int saved, int failed)> finished;
    /// The run failed as a whole; the counts are those of the rows it went through before.
    std::function<void(const QString& text, int saved, int failed)> failed;
    /// The run removed what a row of an earlier save left unfinished (save_journal.txt) and wrote
    /// nothing: the rows were classified while those records stood in JHCIS, so their statuses
    /// must be read again before anything is saved. Without this callback the run fails as a
    /// whole (`failed`) with the same text.
    std::function<void(const QString& text)> reclassify;
};

/// The run over a job (worker thread). `engine` is the shared JHCIS connection as the save took
/// it; null when no connection check has succeeded. Returns when the run has ended: through every
/// chosen row (`finished`) or failed as a whole (`failed`, after a "CRITICAL ERROR" log line).
/// Before the first row it deals with what an unfinished row of an earlier save left (see
/// save_recovery.h) and logs it; when that removed records it ends there (`reclassify`).
void save_process(const SaveJob& job, const std::shared_ptr<const DbEngine>& engine,
                  const SaveCallbacks& callbacks);

// The texts of a run's end (leftovers_removed_text, no_connection_text, SAVE_FINISHED_TITLE,
// save_finished_text) are in jhcis_texts.h.

}  // namespace meridan
