// Settling the time zone for the run keeps it the system's: the same zone and the same local
// times as with TZ unset, and a TZ the user set stays as it is.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <ctime>

#include "common/time_zone.h"

using namespace meridan;

#ifndef _WIN32
TEST(TimeZone, SettlingKeepsTheSystemZone) {
    qunsetenv("TZ");
    tzset();
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    const QDateTime utc(QDate(2026, 7, 1), QTime(3, 4, 5), Qt::UTC);
    const QString local = utc.toLocalTime().toString(Qt::ISODate);
    std::time_t t = 1782875045;
    std::tm before{};
    localtime_r(&t, &before);

    settle_time_zone();
    EXPECT_TRUE(qEnvironmentVariableIsSet("TZ"));
    EXPECT_EQ(QTimeZone::systemTimeZoneId(), zone);
    EXPECT_EQ(utc.toLocalTime().toString(Qt::ISODate), local);
    std::tm after{};
    localtime_r(&t, &after);
    EXPECT_EQ(after.tm_hour, before.tm_hour);
    EXPECT_EQ(after.tm_gmtoff, before.tm_gmtoff);

    qputenv("TZ", QByteArrayLiteral("Asia/Bangkok"));
    settle_time_zone();
    EXPECT_EQ(qgetenv("TZ"), QByteArray("Asia/Bangkok"));
    qunsetenv("TZ");
    tzset();
}
#endif
