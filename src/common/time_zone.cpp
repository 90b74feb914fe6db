#include "common/time_zone.h"

#include <QByteArray>
#include <QtGlobal>
#include <ctime>

namespace meridan {

void settle_time_zone() {
#ifndef _WIN32
    // ":" plus a file is the same zone as TZ unset; once TZ holds a value that stays the same,
    // the library keeps what it read.
    if (!qEnvironmentVariableIsSet("TZ")) qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
    tzset();
#endif
}

}  // namespace meridan
