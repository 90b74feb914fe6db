// The service day and time go to JHCIS as the wall-clock values of the claim, whatever the
// machine's time zone: CTest runs this program under TZ=Asia/Bangkok and under TZ=UTC. A service
// at midnight in Thailand is stored on its own day, and a second save finds its visit.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <stdlib.h>
#include <time.h>
#endif

#include <QTemporaryDir>

#include "jhcis/save_log.h"
#include "jhcis/service_writer.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

const QString HEP_B = QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ บี");
const QString FLU = QStringLiteral("ฉีดวัคซีนป้องกันโรคไข้หวัดใหญ่ตามฤดูกาล(7กลุ่มเสี่ยง)");

#ifdef _WIN32
// Under Wine the Windows time zone (GetTimeZoneInformation) is the one that TZ names on the Linux
// side, but Windows' C runtime, under Qt's local time, reads TZ itself in a form of its own
// ("Asia/Bangkok" reads as UTC). A unit's Windows machine has no TZ: without it the runtime takes
// the system's zone, as there.
void use_the_system_time_zone() {
    _putenv("TZ=");
    _tzset();
}
#endif

TEST(ServiceWriterDates, StoredAsTheClaimsWallClockInAnyTimeZone) {
    const QByteArray zone = qgetenv("TZ");
#ifdef _WIN32
    use_the_system_time_zone();
#endif
    if (zone == "Asia/Bangkok") {
        ASSERT_EQ(QDateTime(QDate(2024, 3, 9), QTime(0, 0)).offsetFromUtc(), 7 * 3600);
    } else if (zone == "UTC") {
        ASSERT_EQ(QDateTime(QDate(2024, 3, 9), QTime(0, 0)).offsetFromUtc(), 0);
    }

    struct Case {
        const char* column_type;
        QTime time;
        QString stored_visitdate;
    };
    const Case cases[] = {
        {"date", QTime(0, 0), QStringLiteral("2024-03-09")},
        {"date", QTime(23, 59, 59), QStringLiteral("2024-03-09")},
        {"datetime", QTime(0, 0), QStringLiteral("2024-03-09 00:00:00")},
        {"datetime", QTime(6, 59, 30), QStringLiteral("2024-03-09 06:59:30")},
        {"datetime", QTime(23, 59, 59), QStringLiteral("2024-03-09 23:59:59")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column_type) + " " + c.time.toString().toStdString());
        QTemporaryDir dir;
        const JhcisConnectionSettings db = create_database(QStringLiteral("dates"));
        exec_sql(db, QStringLiteral("ALTER TABLE visit MODIFY visitdate %1 NOT NULL")
                         .arg(QLatin1String(c.column_type)));
        SaveJob job;
        job.provider = QStringLiteral("nurse1");
        job.place = QStringLiteral("1");
        job.lot = QStringLiteral("L1");
        job.exp = QStringLiteral("2025-01-31");
        job.error_log = dir.filePath(QStringLiteral("error_log.txt"));
        job.clock = fixed_clock(QDateTime(QDate(2024, 3, 20), QTime(0, 10)));
        const QDateTime when(QDate(2024, 3, 9), c.time);
        for (int i = 0; i < 2; ++i) {
            SaveRow r;
            r.position = i;
            r.date_obj = when;
            r.act = i == 0 ? HEP_B : FLU;
            r.result = QStringLiteral("normal");
            r.person = PersonRecord{QStringLiteral("7"), QStringLiteral("12345"),
                                    QVariant(),          QVariant(),
                                    QVariant(),          QVariant()};
            job.rows << r;
        }
        for (int run = 0; run < 2; ++run) {
            save_log::start(job.error_log, job.clock());
            std::optional<std::pair<int, int>> finished;
            SaveCallbacks cb;
            cb.finished = [&](int s, int f) { finished = std::make_pair(s, f); };
            save_process(job, std::make_shared<DbEngine>(db), cb);
            EXPECT_EQ(finished, std::make_pair(2, 0)) << "run " << run;
        }
        // One visit, found again by the second save.
        EXPECT_EQ(query_rows(db, QStringLiteral("SELECT CAST(visitdate AS CHAR), "
                                                "CAST(dateupdate AS CHAR) FROM visit")),
                  (QList<QVariantList>{{c.stored_visitdate, "2024-03-20 00:10:00"}}));
        EXPECT_EQ(query_rows(db, QStringLiteral("SELECT CAST(dateserv AS CHAR) FROM f43specialpp")),
                  (QList<QVariantList>{{"2024-03-09"}}));
        EXPECT_EQ(query_rows(db, QStringLiteral("SELECT CAST(dateepi AS CHAR) FROM visitepi")),
                  (QList<QVariantList>{{"2024-03-09"}}));
        EXPECT_EQ(query_value(db, QStringLiteral("SELECT COUNT(*) FROM visitdiag")).toInt(), 2);
        drop_database(db);
    }
}

}  // namespace
