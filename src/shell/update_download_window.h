#pragma once
// The small window that shows the installer download's progress. It offers no cancel: closing it
// only stops the progress from being shown, the download goes on.

#include <QWidget>

class QProgressBar;

namespace meridan {

class UpdateDownloadWindow : public QWidget {
    Q_OBJECT
  public:
    explicit UpdateDownloadWindow(QWidget* parent);

    /// Shows `fraction` (0 to 1) of the installer as written.
    void set_progress(double fraction);
    double progress() const;

  private:
    QProgressBar* bar_;
};

}  // namespace meridan
