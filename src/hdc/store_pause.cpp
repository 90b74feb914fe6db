#include "hdc/store_pause.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <mutex>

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
        const QByteArray value = qgetenv("MERIDAN_STORE_PAUSE");
        const qsizetype colon = value.indexOf(':');
        p.point = colon < 0 ? value : value.left(colon);
        if (colon >= 0) p.nth = std::max(1, value.mid(colon + 1).toInt());
        return p;
    }();
    return wanted;
}

#ifndef Q_OS_WIN
// The system's file layer with one change: a pause before each file is deleted. Every other call
// goes to it as it is.
sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs pausing_vfs;

int pausing_delete(sqlite3_vfs*, const char* name, int sync_dir) {
    store_pause_point("deleting");
    return real_vfs->xDelete(real_vfs, name, sync_dir);
}
#endif

}  // namespace

void store_pause_point(const char* point) {
    const Pause& wanted = pause_wanted();
    if (wanted.point.isEmpty() || wanted.point != point) return;
    static std::atomic<int> passed{0};
    if (++passed != wanted.nth) return;
#ifndef Q_OS_WIN
    ::raise(SIGSTOP);
#endif
}

void store_pause_install() {
#ifndef Q_OS_WIN
    if (pause_wanted().point != "deleting") return;
    static std::once_flag once;
    std::call_once(once, [] {
        real_vfs = sqlite3_vfs_find(nullptr);
        if (!real_vfs) return;
        pausing_vfs = *real_vfs;
        pausing_vfs.zName = "meridan-pausing";
        pausing_vfs.pNext = nullptr;
        pausing_vfs.xDelete = pausing_delete;
        sqlite3_vfs_register(&pausing_vfs, 1);
    });
#endif
}

}  // namespace meridan
