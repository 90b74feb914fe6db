#include "common/shell_open.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>
#endif

namespace meridan {

QString SystemShellOpen::open(const QString& path) {
#ifdef _WIN32
    // Qt's paths use forward slashes; the shell wants the native form.
    const QString native = QDir::toNativeSeparators(path);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(native.utf16()), nullptr,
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
