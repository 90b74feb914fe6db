// The one rule by which every workbook reader turns a date serial into a day and a time.
#include <gtest/gtest.h>

#include "common/xlsx_dates.h"

using namespace meridan;

TEST(ExcelSerials, BothDateSystems) {
    struct Case {
        double serial;
        bool date1904;
        const char* expected;  // "yyyy-MM-dd hh:mm:ss.zzz", or nullptr for no date
    };
    const std::vector<Case> cases = {
        {25569, false, "1970-01-01 00:00:00.000"},
        {25569.5, false, "1970-01-01 12:00:00.000"},
        {45356.604340277778, false, "2024-03-05 14:30:15.000"},
        // Excel's fictitious 29 February 1900: the days before it start one day later.
        {1, false, "1900-01-01 00:00:00.000"},
        {15, false, "1900-01-15 00:00:00.000"},
        {59, false, "1900-02-28 00:00:00.000"},
        {61, false, "1900-03-01 00:00:00.000"},
        {0.5, false, "1899-12-31 12:00:00.000"},
        {0, true, "1904-01-01 00:00:00.000"},
        {15, true, "1904-01-16 00:00:00.000"},
        {43894.604340277778, true, "2024-03-05 14:30:15.000"},
        // Rounded to the millisecond, carried into the next day when it rounds up to midnight.
        {45356.0000000116, false, "2024-03-05 00:00:00.001"},
        {45356.99999999999, false, "2024-03-06 00:00:00.000"},
        {2958465.999, false, "9999-12-31 23:58:33.600"},
        {2958466, false, nullptr},
        {2957003, true, "9999-12-31 00:00:00.000"},
        {2957004, true, nullptr},
        {-1, false, nullptr},
        {std::nan(""), false, nullptr},
        {HUGE_VAL, true, nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<CivilDateTime> d = excel_serial_date(c.serial, c.date1904);
        if (!c.expected) {
            EXPECT_FALSE(d) << c.serial;
            continue;
        }
        ASSERT_TRUE(d) << c.serial;
        EXPECT_EQ(d->to_local().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                  QString::fromLatin1(c.expected))
            << c.serial << (c.date1904 ? " (1904)" : "");
    }
    EXPECT_EQ(excel_serial_date(25569.5)->msecs_since_1970(), 43200000);
    EXPECT_EQ(excel_serial_date(0, true)->msecs_since_1970(), -2082844800000);
}
