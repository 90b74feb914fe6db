#include "common/shell_open.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#endif

namespace meridan {

QString SystemShellOpen::open(const QString& path) {
#ifdef _WIN32
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(path.utf16()), nullptr,
                      nullptr, SW_SHOWNORMAL));
    if (result <= 32) return QStringLiteral("ShellExecute error %1").arg(result);
    return {};
#else
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        return QStringLiteral("no program opens %1").arg(QDir::toNativeSeparators(path));
    }
    return {};
#endif
}

}  // namespace meridan
