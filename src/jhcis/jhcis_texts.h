/*
 * Builds the user-facing Thai messages, either as fixed QString constants or through small
 * functions that fill numbered placeholders with details such as a path, a row or a driver error.
 * Everything is inline, so many source files can include the header and still share one
 * definition. Text from outside, which may itself contain a percent sign and a digit, is filled in
 * last or together with the other values, so its content is not taken for a placeholder. Nothing
 * here shows a box or throws; callers such as DbEngine::open, JhcisLink::on_con and the password
 * code do that.
 */
#pragma once
// What the JHCIS link (its settings, the connection check, the save into JHCIS) tells the user,
// each text once. The JHCIS vocabularies (activities, prenames) are data and stay with their code.

#include <QString>

namespace meridan {

// ---- the connection --------------------------------------------------------------------------

/// The error box of a failed check, as the window shows it and the command-line tool prints it:
/// its title, and its four lines with the failure's text in the last.
inline const QString DB_FAILURE_TITLE = QStringLiteral("ฐานข้อมูลล้มเหลว");
inline QString db_failure_text(const QString& error) {
    return QStringLiteral(
               "ไม่สามารถเชื่อมต่อฐานข้อมูล JHCIS ได้!\n"
               "กรุณาคลิกที่ปุ่ม '⚙️ ตั้งค่า' "
               "เพื่อตรวจสอบ IP, Username หรือ Password\n"
               "\n"
               "รายละเอียด Error: %1")
        .arg(error);
}
inline const QString DB_CONNECTED_TITLE = QStringLiteral("สำเร็จ");
inline const QString DB_CONNECTED_TEXT = QStringLiteral("เชื่อมต่อฐานข้อมูล JHCIS สำเร็จ");
// DbEngine::open throws this when addDatabase gives back an invalid handle, so it appears before
// any host or password has been tried.
inline const QString NO_MYSQL_DRIVER_TEXT = QStringLiteral("ไม่พบไดรเวอร์ MySQL (QMYSQL) ของโปรแกรม");
inline const QString NOT_CONNECTED_TEXT = QStringLiteral("ยังไม่ได้เชื่อมต่อฐานข้อมูล JHCIS");
inline const QString NO_NAME_COLUMN_TEXT = QStringLiteral("ตาราง person ของ JHCIS ไม่มีคอลัมน์ชื่อ");

// ---- the settings window ---------------------------------------------------------------------

inline const QString SETTINGS_TITLE = QStringLiteral("ตั้งค่าฐานข้อมูล");
inline const QString SAVE_AND_TEST_TEXT = QStringLiteral("บันทึกและทดสอบ");
// Shorter than PASSWORD_UNREADABLE_TEXT because it leaves out the direction to the settings button
// and only asks for the password again.
inline const QString STORED_PASSWORD_UNREADABLE_NOTE =
    QStringLiteral("อ่านรหัสผ่านที่บันทึกไว้ไม่ได้ กรุณาใส่รหัสผ่านใหม่");
inline const QString SETTINGS_SAVED_TITLE = QStringLiteral("บันทึก");
// The words say that the values are stored and that a test is running, so they are true only after
// the write has succeeded.
inline const QString SETTINGS_SAVED_TEXT = QStringLiteral("บันทึกค่าแล้ว กำลังทดสอบการเชื่อมต่อ...");

// ---- config.ini ------------------------------------------------------------------------------

inline QString config_bad_line_text(int line) {
    // The number is shown exactly as passed, so the caller decides where counting starts.
    return QStringLiteral("อ่านไฟล์ config.ini ไม่ได้: บรรทัดที่ %1 ไม่อยู่ในรูปแบบ [ส่วน] หรือ key = value")
        .arg(line);
}
inline QString file_unreadable_text(const QString& file, const QString& why) {
    // Both values go into one arg call, which replaces them in a single pass. With chained calls a
    // file named "a%2.ini" would have its own "%2" replaced by the reason.
    return QStringLiteral("อ่านไฟล์ %1 ไม่ได้: %2").arg(file, why);
}
inline QString file_undecodable_text(const QString& file) {
    return QStringLiteral("อ่านไฟล์ %1 ไม่ได้: มีตัวอักษรที่ถอดรหัสไม่ได้").arg(file);
}
inline QString config_value_missing_text(const QString& name, const QString& file) {
    // The name comes before the file here, while config_bad_port_text takes the file first. Both
    // are QString, so swapped arguments still compile.
    return QStringLiteral("ไม่พบค่า '%1' ในส่วน [MYSQL] ของไฟล์ %2").arg(name, file);
}
inline QString config_protection_missing_text(const QString& file) {
    // Gives the same sentence as config_value_missing_text would for the name password_protected,
    // so a change of wording belongs in both.
    return QStringLiteral("ไม่พบค่า 'password_protected' ในส่วน [MYSQL] ของไฟล์ %1").arg(file);
}
inline QString config_host_empty_text(const QString& file) {
    // For a host that is present but blank; a missing key has its own text above.
    return QStringLiteral("ค่า 'host' ในไฟล์ %1 ว่างอยู่").arg(file);
}
inline QString config_bad_port_text(const QString& file, const QString& port) {
    // The port is passed as text so that input which is no number can be quoted back: "abc" and
    // "0" both appear as they were found.
    return QStringLiteral("ค่า 'port' ในไฟล์ %1 ต้องเป็นเลขจำนวนเต็ม 1-65535 (พบ '%2')").arg(file, port);
}
// The file is read as lines of the form [section] or key = value, so a break inside a value would
// split it into two lines.
inline const QString VALUE_HAS_LINE_BREAK_TEXT = QStringLiteral("ค่าที่กรอกต้องไม่มีการขึ้นบรรทัดใหม่");
inline QString file_unencodable_text(const QString& file) {
    return QStringLiteral("บันทึกไฟล์ %1 ไม่ได้: มีตัวอักษรที่ระบบเขียนลงไฟล์ไม่ได้").arg(file);
}
inline QString file_not_saved_text(const QString& file, const QString& why) {
    return QStringLiteral("บันทึกไฟล์ %1 ไม่ได้: %2").arg(file, why);
}

// ---- the stored password ---------------------------------------------------------------------

inline const QString PASSWORD_UNREADABLE_TEXT = QStringLiteral(
    "อ่านรหัสผ่านฐานข้อมูลที่บันทึกไว้ไม่ได้ (บันทึกจากบัญชีผู้ใช้หรือเครื่องอื่น หรือข้อมูลเสียหาย) "
    "กรุณาใส่รหัสผ่านใหม่ที่ปุ่ม "
    "'⚙️ "
    "ตั้งค่า'");
// The parameter has the type of a Windows DWORD, which lets this header do without windows.h. The
// code is printed in decimal.
inline QString password_not_encrypted_text(unsigned long windows_error) {
    return QStringLiteral("ไม่สามารถเข้ารหัสรหัสผ่านได้ (Windows error %1)").arg(windows_error);
}
inline QString key_unusable_text(const QString& path, const QString& why) {
    // The path may be the key folder or the key file. The reason is one of the REASON fragments
    // below or the system's own error text.
    return QStringLiteral("ไม่สามารถใช้กุญแจเข้ารหัสรหัสผ่าน %1: %2").arg(path, why);
}
inline const QString SODIUM_NOT_STARTED_TEXT =
    QStringLiteral("ไม่สามารถเริ่มไลบรารีเข้ารหัส (libsodium) ได้");
// The REASON constants are fragments without a path, meant to follow the colon in
// key_unusable_text.
inline const QString NOT_A_FOLDER_REASON = QStringLiteral("ไม่ใช่โฟลเดอร์");
inline const QString FOLDER_OF_OTHER_USER_REASON = QStringLiteral("โฟลเดอร์เป็นของผู้ใช้อื่น");
inline const QString NOT_A_KEY_FILE_REASON = QStringLiteral("ไม่ใช่ไฟล์กุญแจที่ถูกต้อง");
inline const QString FILE_OF_OTHER_USER_REASON = QStringLiteral("ไฟล์เป็นของผู้ใช้อื่น");
inline const QString FILE_READABLE_BY_OTHERS_REASON =
    QStringLiteral("ผู้ใช้อื่นอ่านไฟล์นี้ได้ (ต้องเป็นสิทธิ์ 0600)");
// Used when the key file is still absent on the second read, after an attempt to create it.
inline const QString FILE_NOT_CREATED_REASON = QStringLiteral("สร้างไฟล์ไม่สำเร็จ");

// ---- the save --------------------------------------------------------------------------------

/// The text of a run that has no JHCIS connection to use.
inline QString no_connection_text() {
    return QStringLiteral("ยังไม่ได้เชื่อมต่อฐานข้อมูล JHCIS (No JHCIS connection)");
}
/// The text of a run that removed an earlier save's unfinished row and wrote nothing.
inline QString leftovers_removed_text() {
    // The text tells the user that nothing was saved and to press save again, so it fits only a
    // run that stopped after the cleanup.
    return QStringLiteral(
        "พบรายการที่บันทึกค้างไม่เสร็จจากการบันทึกครั้งก่อน และได้ลบส่วนที่ค้างออกจาก JHCIS แล้ว "
        "จึงยังไม่ได้บันทึกรายการใด สถานะของรายการได้ตรวจสอบกับ JHCIS ใหม่ "
        "กรุณาตรวจสอบรายการที่เลือกแล้วกดบันทึกอีกครั้ง (save_journal.txt: unfinished rows of an "
        "earlier save were removed; nothing was saved)");
}
/// The information box at the end of a run that went through every chosen row: its title, and
/// "สำเร็จ: {saved}\nล้มเหลว: {failed}\n" (with its trailing line break).
inline const QString SAVE_FINISHED_TITLE = QStringLiteral("เสร็จสิ้น");
inline QString save_finished_text(int saved, int failed) {
    return QStringLiteral("สำเร็จ: %1\nล้มเหลว: %2\n").arg(saved).arg(failed);
}
inline QString storage_engine_unreadable_text(const QString& detail) {
    // States that saving has not begun, so it must not be used once a row has been written.
    return QStringLiteral(
               "อ่านชนิดตาราง (storage engine) ของฐานข้อมูล JHCIS "
               "ไม่ได้ จึงยังไม่เริ่มบันทึก: %1")
        .arg(detail);
}
inline QString table_missing_text(const QString& table) {
    return QStringLiteral("ไม่พบตาราง %1").arg(table);
}
inline QString table_kind_unknown_text(const QString& table) {
    return QStringLiteral("ไม่ทราบชนิดของตาราง %1").arg(table);
}
inline QString connection_lost_text(int seconds, int row, const QString& why) {
    // Each chained arg call fills the lowest placeholder left, so the calls must keep the order
    // seconds, row, reason. Values of 60 and 12 name a 60 second limit and row 12; the driver's
    // text goes in last and is not searched again.
    return QStringLiteral(
               "การเชื่อมต่อฐานข้อมูล JHCIS ขาดหาย หรือเซิร์ฟเวอร์ไม่ตอบสนองภายใน %1 "
               "วินาที ระหว่างบันทึกแถว %2: %3")
        .arg(seconds)
        .arg(row)
        .arg(why);
}
inline QString row_rollback_failed_text(int row, const QString& why) {
    return QStringLiteral("ยกเลิกการบันทึกแถว %1 ไม่สำเร็จ: %2").arg(row).arg(why);
}
// Begins with a line break because it is appended to another message. It promises a removal at the
// next save, so add it only when that removal will take place.
inline const QString ROW_UNDONE_NEXT_TIME_TEXT =
    QStringLiteral("\nส่วนที่บันทึกไปแล้วของแถวนี้จะถูกลบเมื่อเริ่มบันทึกครั้งถัดไป (save_journal.txt)");
inline QString not_a_mysql_client_text(const QString& type) {
    return QStringLiteral("การเชื่อมต่อฐานข้อมูล JHCIS ไม่ได้ผ่านไคลเอนต์ MariaDB/MySQL (%1)").arg(type);
}
inline QString journal_busy_text(const QString& lock_file) {
    return QStringLiteral(
               "มีการบันทึกข้อมูลลง JHCIS จากโฟลเดอร์นี้ทำงานอยู่แล้ว "
               "(%1 ถูกล็อก) รอให้เสร็จก่อนแล้วลองใหม่")
        .arg(lock_file);
}
inline QString file_not_written_text(const QString& path, const QString& why) {
    return QStringLiteral("ไม่สามารถเขียนไฟล์ %1 ได้: %2").arg(path, why);
}
inline QString log_not_written_text(const QString& path, const QString& why) {
    // The reason stands on a line of its own here, unlike file_not_written_text, which puts it
    // after a colon.
    return QStringLiteral("ไม่สามารถเขียนไฟล์บันทึก %1 ได้\n%2").arg(path, why);
}

}  // namespace meridan
