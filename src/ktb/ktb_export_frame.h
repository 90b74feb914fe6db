#pragma once
// The Export KTB tab: claims report → salted digests → preview pages → upload.

#include <QFrame>
#include <QString>

#include "common/app_context.h"

namespace meridan {

class KTBExportFrame : public QFrame {
    Q_OBJECT
public:
    KTBExportFrame(QWidget* parent, const QString& hospcode, const AppContext& context);

private:
    QString hospcode_;
    const AppContext& context_;
};

}  // namespace meridan
