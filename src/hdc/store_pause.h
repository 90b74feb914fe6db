#pragma once
// A test seam of the store: the journey tests stop the program at a chosen moment of a write to
// the store and its sidecar, to kill it there. When the environment variable MERIDAN_STORE_PAUSE
// is "point" or "point:N", the Nth time (from 1; the first without N) the program passes that
// point, the process stops itself with SIGSTOP; the test then kills it. The variable is read once;
// unset (always in use), every point costs a comparison and does nothing. POSIX only (nothing on
// Windows).
//
// The points: "begun" (a write transaction open and the sidecar checked), "inserted" (an entry's
// rows written, nothing matched or deleted yet), "sealed" (everything written, not committed),
// "committed" (after a commit), and "deleting" (before SQLite deletes any file: the
// super-journal, whose deletion commits the store and its sidecar together, then each file's
// journal).

namespace meridan {

void store_pause_point(const char* point);

/// Makes the "deleting" point work: called once before the store is opened. Does nothing unless
/// the variable names that point.
void store_pause_install();

}  // namespace meridan
