#pragma once
// Posting closures from worker threads to the UI thread, and running work on a worker with a
// callback on the UI thread.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "common/expected.h"
#include "common/tasks.h"

namespace meridan {

/// Queues `fn` on the thread of `context` (the UI thread for widgets). The call is dropped when
/// `context` is destroyed before the queue reaches it, so a post for a widget that logout destroyed
/// never runs and never reaches a widget built later. `context` must still exist when this is
/// called; a worker that cannot be sure of that uses the QPointer form below.
template <class Fn>
void post_to_ui(QObject* context, Fn&& fn) {
    QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}

/// The form for workers: `context` is a guard taken on the UI thread when the task started. The
/// call is queued on the application object and runs only if `context` still exists when the UI
/// thread reaches it, so a worker may post after logout has destroyed its widgets: the guard is
/// never dereferenced off the UI thread. Posts from one worker run in the order posted, whatever
/// their contexts.
template <class T, class Fn>
void post_to_ui(const QPointer<T>& context, Fn&& fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context, fn = std::forward<Fn>(fn)]() mutable {
            if (context) fn();
        },
        Qt::QueuedConnection);
}

/// Runs `work` on a new task of `kind`, then `callback` on the UI thread, unless `context` has been
/// destroyed by then. This is how a panel's work comes back: a callback that takes an
/// `Expected<R>` (R what `work` returns) receives the value, or the user's message of what `work`
/// threw; work that cannot fail may hand its value to a callback that takes it as it is (nothing
/// when `work` returns void). Call it on the UI thread: the guard on `context` is taken here. The
/// callback is posted like the worker's own `post_to_ui` calls, so it runs after every post that
/// `work` made.
template <class T, class Work, class Callback>
void run_then_callback(TaskKind kind, T* context, Work work, Callback callback) {
    const QPointer<T> guard(context);
    start_task(kind, [guard, work = std::move(work), callback = std::move(callback)]() mutable {
        using Result = std::invoke_result_t<Work&>;
        if constexpr (std::is_invocable_v<Callback&, Expected<Result>>) {
            // Shared, so that the queued call stays copyable whatever the result type.
            auto outcome = std::make_shared<Expected<Result>>(attempt(work));
            post_to_ui(guard, [outcome, callback = std::move(callback)]() mutable {
                callback(std::move(*outcome));
            });
        } else if constexpr (std::is_void_v<Result>) {
            work();
            post_to_ui(guard, std::move(callback));
        } else {
            auto result = std::make_shared<Result>(work());
            post_to_ui(guard, [result, callback = std::move(callback)]() mutable {
                callback(std::move(*result));
            });
        }
    });
}

/// Runs `fn` on a task of its own and blocks the calling thread until it has returned, without
/// running that thread's event loop: nothing else (no queued call, no input) runs meanwhile, so
/// the caller cannot be re-entered. Hands back what `fn` returned; an exception it threw is
/// thrown here. For the one wait that must hold the window still, the login probe.
template <class Fn>
auto run_and_wait(Fn fn) -> std::invoke_result_t<Fn&> {
    using Result = std::invoke_result_t<Fn&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
    std::future<Result> done = task->get_future();
    start_task(TaskKind::Background, [task] { (*task)(); });
    return done.get();
}

}  // namespace meridan
