#pragma once
// One thread per task; foreground tasks keep the process alive, background tasks do not.

#include <functional>

namespace meridan {

enum class TaskKind { Foreground, Background };

/// Runs `fn` on a new thread. An exception escaping `fn` is caught and written to standard error;
/// workers are expected to catch their own failures and post them.
void start_task(TaskKind kind, std::function<void()> fn);

/// Blocks until every foreground task has finished.
void wait_for_foreground_tasks();

/// Number of tasks of either kind still running (for tests).
int running_task_count();

/// Waits for foreground tasks, then ends the process without running static destructors, so that a
/// background worker still running cannot race them.
[[noreturn]] void finish_process(int status);

}  // namespace meridan
