#pragma once
// The operating system's "open" action for a file, as a double-click would do it.

#include <QString>

namespace meridan {

class ShellOpen {
  public:
    virtual ~ShellOpen() = default;
    /// Opens `path`; returns an empty text on success, otherwise the failure's text.
    virtual QString open(const QString& path) = 0;
};

/// ShellExecute "open" on Windows, the desktop's default handler elsewhere.
class SystemShellOpen : public ShellOpen {
  public:
    QString open(const QString& path) override;
};

}  // namespace meridan
