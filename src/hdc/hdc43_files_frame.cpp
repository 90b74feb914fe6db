#include "hdc/hdc43_files_frame.h"

namespace meridan {

HDC43FilesFrame::HDC43FilesFrame(QWidget* parent, const QString& hospcode, const AppContext& context)
    : QFrame(parent), hospcode_(hospcode), context_(context) {
    setObjectName(QStringLiteral("HDC43FilesFrame"));
}

}  // namespace meridan
