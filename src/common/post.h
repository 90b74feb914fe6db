#pragma once
// Posting closures from worker threads to the UI thread, and running work on a worker with a
// callback on the UI thread.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <memory>
#include <type_traits>
#include <utility>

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

/// Runs `work` on a new task of `kind`, then `callback` on the UI thread with what `work` returned
/// (nothing when it returns void), unless `context` has been destroyed by then. Call it on the UI
/// thread: the guard on `context` is taken here. The callback is posted like the worker's own
/// `post_to_ui` calls, so it runs after every post that `work` made.
template <class T, class Work, class Callback>
void run_then_callback(TaskKind kind, T* context, Work work, Callback callback) {
    const QPointer<T> guard(context);
    start_task(kind, [guard, work = std::move(work), callback = std::move(callback)]() mutable {
        using Result = std::invoke_result_t<Work&>;
        if constexpr (std::is_void_v<Result>) {
            work();
            post_to_ui(guard, std::move(callback));
        } else {
            // Shared, so that the queued call stays copyable whatever the result type.
            auto result = std::make_shared<Result>(work());
            post_to_ui(guard, [result, callback = std::move(callback)]() mutable {
                callback(std::move(*result));
            });
        }
    });
}

}  // namespace meridan
