#include "jhcis/save_pause.h"

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cstring>

#ifndef Q_OS_WIN
#include <signal.h>
#endif

namespace meridan {
namespace {

struct Pause {
    QByteArray point;
    int nth = 1;
};

const Pause& pause_wanted() {
    static const Pause wanted = [] {
        Pause p;
        const QByteArray value = qgetenv("MERIDAN_SAVE_PAUSE");
        const qsizetype colon = value.indexOf(':');
        p.point = colon < 0 ? value : value.left(colon);
        if (colon >= 0) p.nth = std::max(1, value.mid(colon + 1).toInt());
        return p;
    }();
    return wanted;
}

}  // namespace

void save_pause_point(const char* point) {
    const Pause& wanted = pause_wanted();
    if (wanted.point.isEmpty() || wanted.point != point) return;
    static std::atomic<int> passed{0};
    if (++passed != wanted.nth) return;
#ifndef Q_OS_WIN
    ::raise(SIGSTOP);
#endif
}

}  // namespace meridan
