/*
 * Splits the variable's value at its first colon and counts matching passes against the number.
 */
#include "common/pause_seam.h"

#include <QtGlobal>
#include <algorithm>

#ifndef Q_OS_WIN
#include <signal.h>
#endif

namespace meridan {

PauseSeam::PauseSeam(const char* variable) {
    const QByteArray value = qgetenv(variable);
    const qsizetype colon = value.indexOf(':');
    point_ = colon < 0 ? value : value.left(colon);
    // Text that is no number converts to 0, so "save:x" stops at pass 1.
    if (colon >= 0) nth_ = std::max(1, value.mid(colon + 1).toInt());
}

void PauseSeam::pass(const char* point) {
    if (point_.isEmpty() || point_ != point) return;
    if (++passed_ != nth_) return;
#ifndef Q_OS_WIN
    ::raise(SIGSTOP);
#endif
}

}  // namespace meridan
