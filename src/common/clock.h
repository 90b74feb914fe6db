#pragma once
// The program's view of the local time; tests fix it.

#include <QDateTime>
#include <functional>

namespace meridan {

using Clock = std::function<QDateTime()>;

/// The real local clock.
inline Clock system_clock() {
    return [] { return QDateTime::currentDateTime(); };
}

/// A clock that always reads `at`.
inline Clock fixed_clock(QDateTime at) {
    return [at] { return at; };
}

}  // namespace meridan
