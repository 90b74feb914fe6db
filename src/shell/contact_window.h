#pragma once
// The window with the developer's contact picture.

#include <QWidget>

namespace meridan {

class ContactWindow : public QWidget {
    Q_OBJECT
  public:
    /// `parent` owns the window (logout destroys it); the picture is looked up in `work_dir`.
    ContactWindow(QWidget* parent, const QString& work_dir);
};

}  // namespace meridan
