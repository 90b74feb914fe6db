#pragma once
// Posting closures from worker threads to the UI thread.

#include <QMetaObject>
#include <QObject>
#include <utility>

namespace meridan {

/// Queues `fn` on the thread of `context` (the UI thread for widgets). The call is dropped when
/// `context` is destroyed before the queue reaches it, so a post for a widget that logout destroyed
/// never runs and never reaches a widget built later.
template <class Fn>
void post_to_ui(QObject* context, Fn&& fn) {
    QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}

}  // namespace meridan
