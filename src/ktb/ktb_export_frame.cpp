#include "ktb/ktb_export_frame.h"

namespace meridan {

KTBExportFrame::KTBExportFrame(QWidget* parent, const QString& hospcode, const AppContext& context)
    : QFrame(parent), hospcode_(hospcode), context_(context) {
    setObjectName(QStringLiteral("KTBExportFrame"));
}

}  // namespace meridan
