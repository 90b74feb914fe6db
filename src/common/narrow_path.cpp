/*
 * Turns a path into the bytes a narrow-path C library can open, through the short name on Windows.
 */
#include "common/narrow_path.h"

#include <QDir>
#include <QFile>

#ifdef _WIN32
#include <windows.h>
#endif

namespace meridan {

QByteArray narrow_path(const QString& path) {
#ifdef _WIN32
    const QString native = QDir::toNativeSeparators(path);
    wchar_t short_path[MAX_PATH];
    const DWORD n =
        GetShortPathNameW(reinterpret_cast<LPCWSTR>(native.utf16()), short_path, MAX_PATH);
    // n is 0 on failure and the needed size when the buffer is too small; both fall back to the
    // long name.
    return QFile::encodeName(n > 0 && n < MAX_PATH ? QString::fromWCharArray(short_path, int(n))
                                                   : native);
#else
    return QFile::encodeName(path);
#endif
}

}  // namespace meridan
