#pragma once
// Posting closures from worker threads to the UI thread.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <utility>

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
/// never dereferenced off the UI thread.
template <class T, class Fn>
void post_to_ui(const QPointer<T>& context, Fn&& fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context, fn = std::forward<Fn>(fn)]() mutable {
            if (context) fn();
        },
        Qt::QueuedConnection);
}

}  // namespace meridan
