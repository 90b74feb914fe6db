#pragma once
// What the shell (the login screen, the main window's frame, the contact window and the update)
// tells the user, each text once; the command-line tool takes the login texts from here so that
// both say them in the same words.

#include <QString>

namespace meridan {

/// The status line of the server-status probe.
inline QString server_status_text(bool online) {
    return online ? QStringLiteral("● Server Status: Online")
                  : QStringLiteral("● Server Status: Offline");
}

/// The error box of a unit code that is not one of allowed_hospcodes.
inline const QString ACCESS_DENIED_TITLE = QStringLiteral("Access Denied");
inline const QString ACCESS_DENIED_TEXT = QStringLiteral("รหัสหน่วยบริการไม่ถูกต้อง");

// ---- the login screen ------------------------------------------------------------------------

inline const QString LOGIN_SUBTITLE =
    QStringLiteral("ระบบนำเข้า-ส่งออกข้อมูลเคลม กองสาธารณสุข อบจ.เมริดาน");
inline const QString LOGIN_WELCOME = QStringLiteral("Welcome Back");
inline const QString LOGIN_PROMPT = QStringLiteral("กรุณาระบุรหัสหน่วยบริการเพื่อเข้าใช้งาน");
inline const QString HOSPCODE_LABEL = QStringLiteral("HOSPCODE (5 หลัก)");
/// The unit code field's placeholder, with the first allowed code as the example.
inline QString hospcode_placeholder(const QString& example) {
    return QStringLiteral("เช่น %1").arg(example);
}
inline const QString LOGIN_BUTTON_TEXT = QStringLiteral("เข้าสู่ระบบ  ➔");
inline const QString APP_BRAND = QStringLiteral("MERIDAN HEALTH LINK");
inline const QString CHECKING_SERVER_TEXT = QStringLiteral("Checking Server Connection...");
inline const QString AUTHENTICATING_TEXT = QStringLiteral("● Authenticating...");
inline const QString SERVER_UNREACHABLE_TEXT = QStringLiteral("ไม่สามารถเชื่อมต่อ Server ได้");

// ---- the main window's frame -----------------------------------------------------------------

inline QString unit_label_text(const QString& hospcode) {
    return QStringLiteral("Unit: %1").arg(hospcode);
}
inline const QString DB_STATUS_HEAD = QStringLiteral("DB Jhcis Status:");
inline const QString DB_STATUS_WAITING = QStringLiteral("⚫ Waiting...");
inline const QString LOGOUT_BUTTON_TEXT = QStringLiteral("🔙 ออกจากระบบ");
inline const QString CONTACT_BUTTON_TEXT = QStringLiteral("📞 ติดต่อผู้พัฒนา");

// ---- the contact window ----------------------------------------------------------------------

inline const QString CONTACT_TITLE = QStringLiteral("ติดต่อผู้พัฒนา");
inline const QString CONTACT_IMAGE_UNREADABLE = QStringLiteral("ไม่สามารถโหลดรูปได้");
inline const QString CONTACT_IMAGE_MISSING = QStringLiteral("ไม่พบไฟล์ contact.png");

// ---- the update ------------------------------------------------------------------------------

inline const QString UPDATE_AVAILABLE_TITLE = QStringLiteral("Update Available");
inline QString update_question_text(const QString& version, const QString& changelog) {
    return QStringLiteral("พบเวอร์ชันใหม่: v%1\n%2\nต้องการอัปเดตเลยหรือไม่?").arg(version, changelog);
}
/// The console lines of an update check that failed.
inline QString update_status_failed_text(int status) {
    return QStringLiteral("อัปเดตล้มเหลว: เซิร์ฟเวอร์ตอบกลับ Status Code %1").arg(status);
}
inline QString update_check_failed_text(const QString& why) {
    return QStringLiteral("เกิดข้อผิดพลาดตอนเช็คอัปเดต: %1").arg(why);
}

inline const QString UPDATING_TITLE = QStringLiteral("Updating...");
inline const QString DOWNLOADING_TEXT = QStringLiteral("กำลังดาวน์โหลดเวอร์ชันใหม่...");
inline QString download_error_line(const QString& why) {
    return QStringLiteral("Download Error: %1").arg(why);
}
inline QString download_failed_text(const QString& why) {
    return QStringLiteral("ดาวน์โหลดล้มเหลว: %1").arg(why);
}
inline const QString DOWNLOAD_COMPLETE_TITLE = QStringLiteral("Download Complete");
inline const QString DOWNLOAD_COMPLETE_TEXT =
    QStringLiteral("ดาวน์โหลดเสร็จสิ้น กด OK เพื่อปิดโปรแกรมเดิมและติดตั้งเวอร์ชันใหม่");
inline QString installer_not_opened_text(const QString& why) {
    return QStringLiteral("ไม่สามารถเปิดตัวติดตั้งได้: %1").arg(why);
}

/// The download's refusals of a size.
inline const QString STATED_SIZE_INVALID_TEXT = QStringLiteral(
    "ขนาดตัวติดตั้ง (size) ในข้อมูลอัปเดตไม่ถูกต้อง "
    "(size is not a whole number of bytes above 0)");
inline QString stated_size_too_large_text(qint64 stated, const QString& limit, qint64 limit_bytes) {
    return QStringLiteral(
               "ข้อมูลอัปเดตระบุขนาดตัวติดตั้ง %1 ไบต์ เกินขีดจำกัด %2 "
               "จึงไม่ดาวน์โหลด (stated size above %3 bytes)")
        .arg(stated)
        .arg(limit)
        .arg(limit_bytes);
}
inline QString installer_above_stated_text(qint64 stated) {
    return QStringLiteral(
               "ตัวติดตั้งใหญ่กว่าขนาดที่ข้อมูลอัปเดตระบุไว้ (%1 ไบต์) "
               "จึงหยุดดาวน์โหลด (installer above the stated %1 bytes)")
        .arg(stated);
}
inline QString installer_above_limit_text(const QString& limit, qint64 limit_bytes) {
    return QStringLiteral(
               "ตัวติดตั้งใหญ่เกินขีดจำกัด %1 จึงหยุดดาวน์โหลด "
               "(installer above %2 bytes)")
        .arg(limit)
        .arg(limit_bytes);
}
inline QString installer_shorter_text(qint64 written, qint64 stated) {
    return QStringLiteral(
               "ตัวติดตั้งที่ได้รับมีขนาด %1 ไบต์ ไม่ตรงกับขนาดที่ข้อมูลอัปเดตระบุไว้ "
               "(%2 ไบต์) (installer shorter than stated)")
        .arg(written)
        .arg(stated);
}

/// The signature check's refusal, with its reason.
inline QString installer_refused_text(const QString& reason) {
    return QStringLiteral("ตัวติดตั้งไม่ผ่านการตรวจสอบความถูกต้อง จึงไม่ถูกเปิด: %1").arg(reason);
}
inline const QString NO_PUBLIC_KEY_REASON =
    QStringLiteral("ไม่ได้ตั้งค่ากุญแจสาธารณะ update_public_key ใน deployment.ini");
inline const QString BAD_PUBLIC_KEY_REASON =
    QStringLiteral("กุญแจสาธารณะ update_public_key ใน deployment.ini ไม่ถูกต้อง");
inline const QString NO_SIGNATURE_REASON =
    QStringLiteral("ข้อมูลอัปเดตไม่มีลายเซ็น (signature) ของตัวติดตั้ง");
inline const QString BAD_SIGNATURE_FORM_REASON =
    QStringLiteral("ลายเซ็น (signature) ในข้อมูลอัปเดตมีรูปแบบไม่ถูกต้อง");
inline QString file_unreadable_reason(const QString& why) {
    return QStringLiteral("อ่านไฟล์ไม่ได้: %1").arg(why);
}
inline QString file_too_large_reason(const QString& limit, qint64 limit_bytes) {
    return QStringLiteral("ไฟล์ใหญ่เกินขีดจำกัด %1 (file above %2 bytes)").arg(limit).arg(limit_bytes);
}
inline const QString SIGNATURE_MISMATCH_REASON = QStringLiteral("ลายเซ็นไม่ตรงกับไฟล์ที่ดาวน์โหลดมา");

}  // namespace meridan
