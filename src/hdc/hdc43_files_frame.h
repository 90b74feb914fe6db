#pragma once
// The HDC 43 Files tab: 43-file ZIPs → local store → indicators → upload.

#include <QFrame>
#include <QString>

#include "common/app_context.h"

namespace meridan {

class HDC43FilesFrame : public QFrame {
    Q_OBJECT
public:
    HDC43FilesFrame(QWidget* parent, const QString& hospcode, const AppContext& context);

private:
    QString hospcode_;
    const AppContext& context_;
};

}  // namespace meridan
