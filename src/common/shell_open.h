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
///
/// Elsewhere the opener (`xdg-open`) is run and waited for, because it reports through its exit
/// status whether a program took the file; merely starting it says nothing. An opener that is
/// still running after `wait_ms` has handed the file to a program that is now running: it is
/// left to run, and the open counts as done.
class SystemShellOpen : public ShellOpen {
  public:
    /// `opener`: the program to run with the file (empty: `xdg-open` from the PATH).
    explicit SystemShellOpen(QString opener = {}, int wait_ms = 15000);
    QString open(const QString& path) override;

  private:
    QString opener_;
    int wait_ms_;
};

}  // namespace meridan
