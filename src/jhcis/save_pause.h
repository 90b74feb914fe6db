#pragma once
// A test seam of the save: the journey tests stop the program at a chosen moment of a row (around
// its journal's writes) to kill it or its database server there. When the environment variable
// MERIDAN_SAVE_PAUSE is "point" or "point:N", the Nth time (from 1; the first without N) the save
// passes that point, the process stops itself with SIGSTOP; the test then kills it, or kills the
// server and continues it with SIGCONT. The variable is read once; unset (always in use), every
// point costs a comparison and does nothing. POSIX only (nothing on Windows).
//
// The points: "plan_written" (a row's plan appended and handed to the system, not yet synced),
// "plan_synced" (synced, no insert sent), "inserted" (after each insert of a row),
// "before_truncate" (the row committed, its plan not yet cleared), "truncated" (cleared, or
// nothing to clear). The plan points come only for rows with a table without transactions.

namespace meridan {

void save_pause_point(const char* point);

}  // namespace meridan
