#pragma once
// The window's box for a failed JHCIS connection check, written out once for every test that
// expects it: the window's own tests and those of the command-line tool.

#include <QString>

namespace meridan::test {

/// The four lines of the window's box for a failed connection check, `error` ending the last.
inline QString db_failure_lines(const QString& error) {
    return QStringLiteral(
               "ไม่สามารถเชื่อมต่อฐานข้อมูล JHCIS ได้!\n"
               "กรุณาคลิกที่ปุ่ม '⚙️ ตั้งค่า' "
               "เพื่อตรวจสอบ IP, Username หรือ Password\n"
               "\n"
               "รายละเอียด Error: ") +
           error;
}

/// What the command-line tool prints for that box: its title "ฐานข้อมูลล้มเหลว", then the lines.
inline QString db_failure_output(const QString& error) {
    return QStringLiteral("ฐานข้อมูลล้มเหลว\n") + db_failure_lines(error) + u'\n';
}

}  // namespace meridan::test
