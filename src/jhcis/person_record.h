#pragma once
// A JHCIS person as the person lookup finds it and the service writer writes for it.

#include <QString>
#include <QVariant>

namespace meridan {

/// Values other than pid are passed on unchanged (a null QVariant stands for SQL NULL).
struct PersonRecord {
    QString pid;
    QVariant pcu;
    QVariant right;
    QVariant rightno;
    QVariant hm;
    QVariant hs;
};

}  // namespace meridan
