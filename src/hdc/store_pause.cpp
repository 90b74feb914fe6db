#include "hdc/store_pause.h"

#include <sqlite3.h>

#include <QtGlobal>
#include <mutex>

#include "common/pause_seam.h"

namespace meridan {
namespace {

PauseSeam& seam() {
    static PauseSeam seam("MERIDAN_STORE_PAUSE");
    return seam;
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
    seam().pass(point);
}

void store_pause_install() {
#ifndef Q_OS_WIN
    if (seam().point() != "deleting") return;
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
