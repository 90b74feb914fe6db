#pragma once
// What the shared pieces (ZIP reading, workbook saving, the protected-ZIP intake) tell the user,
// each text once, so that a changed message is changed in one place. Texts of one module that
// another module shows too live here as well.

#include <QDir>
#include <QString>

namespace meridan {

// ---- sizes -----------------------------------------------------------------------------------

/// A size in bytes, where no larger unit fits.
inline QString bytes_text(qint64 bytes) {
    return QStringLiteral("%1 ไบต์").arg(bytes);
}

// ---- failures --------------------------------------------------------------------------------

/// The text of a failure that is no std::exception, which no code of ours throws on purpose.
inline QString unknown_failure_text() {
    return QStringLiteral("เกิดข้อผิดพลาดที่ไม่ทราบสาเหตุ (unknown failure)");
}

/// Box titles shared by many boxes.
inline const QString ERROR_TITLE = QStringLiteral("Error");
inline const QString ERROR_TITLE_TH = QStringLiteral("ข้อผิดพลาด");
inline const QString SECURITY_ALERT_TITLE = QStringLiteral("Security Alert");

/// The label before a search field (the review table, the outreach lists).
inline const QString SEARCH_LABEL = QStringLiteral("🔍 ค้นหา:");

// ---- ZIP archives ----------------------------------------------------------------------------

inline const QString ZIP_DAMAGED_TEXT = QStringLiteral("ไฟล์ ZIP เสียหายหรือเปิดไม่ได้");

/// The archive cannot be opened at all; `reason` is the reader's own words.
inline QString zip_open_error_text(const QString& reason) {
    return QStringLiteral("ไฟล์ ZIP เสียหายหรือเปิดไม่ได้ (%1)").arg(reason);
}

inline QString zip_too_large_text(const QString& entry, const QString& limit) {
    return QStringLiteral("ไฟล์ %1 ใน ZIP ใหญ่เกินกว่าที่โปรแกรมอ่านได้ (เกิน %2)").arg(entry, limit);
}
inline QString zip_too_large_reason(const QString& limit) {
    return QStringLiteral("ใหญ่เกิน %1").arg(limit);
}

inline QString zip_dictionary_text(const QString& entry, const QString& stated,
                                   const QString& limit) {
    return QStringLiteral(
               "ไฟล์ %1 ใน ZIP บีบอัดด้วย LZMA/XZ โดยระบุพจนานุกรม %2 "
               "ซึ่งเกิน %3 ที่โปรแกรมรับได้ จึงไม่อ่านไฟล์นี้")
        .arg(entry, stated, limit);
}
inline QString zip_dictionary_reason(const QString& stated, const QString& limit) {
    return QStringLiteral("พจนานุกรม LZMA/XZ %1 เกิน %2").arg(stated, limit);
}
/// Stands for the dictionary size where the structure that tells it is damaged.
inline const QString ZIP_DICTIONARY_UNKNOWN_SIZE = QStringLiteral("ที่อ่านขนาดไม่ได้");

inline QString zip_no_entry_text(int number) {
    return QStringLiteral("ไม่มีแฟ้มลำดับที่ %1 ใน ZIP").arg(number);
}
inline const QString ZIP_CHANGED_REASON = QStringLiteral("ไฟล์ ZIP ถูกเปลี่ยนหลังจากเปิด");
inline QString zip_read_error_text(const QString& entry, const QString& why) {
    return QStringLiteral("อ่านไฟล์ %1 ใน ZIP ไม่ได้: %2").arg(entry, why);
}

// ---- the protected-ZIP intake ----------------------------------------------------------------

/// The refusal texts of the two callers of the intake (a file without encryption).
inline const QString REFUSAL_TEXT_IMPORT =
    QStringLiteral("ไฟล์นี้ไม่มีการล็อครหัสผ่าน!\n\nระบบไม่อนุญาตให้นำเข้าไฟล์ที่ไม่ปลอดภัย");
inline const QString REFUSAL_TEXT_KTB = QStringLiteral("ไฟล์นี้ไม่มีรหัสผ่าน (ไม่อนุญาตให้นำเข้า)");

inline QString other_unit_text(const QString& login_code, const QString& file_code) {
    return QStringLiteral(
               "ไม่อนุญาตให้นำเข้าไฟล์ข้ามหน่วยบริการ!\n\nหน่วยบริการที่ Login: %1\n"
               "รหัสไฟล์ที่ระบุ: %2")
        .arg(login_code, file_code);
}
inline const QString WRONG_PASSWORD_TITLE = QStringLiteral("ผิดพลาด");
inline const QString WRONG_PASSWORD_TEXT = QStringLiteral("รหัสผ่านไม่ถูกต้อง!");
inline const QString ZIP_FILES_FILTER = QStringLiteral("ZIP files (*.zip)");
inline const QString PASSWORD_REQUIRED_TITLE = QStringLiteral("Password Required");
inline const QString ZIP_PASSWORD_PROMPT = QStringLiteral("ไฟล์นี้ล็อกรหัสผ่าน\nกรุณากรอกรหัสผ่าน ZIP:");

// ---- workbooks -------------------------------------------------------------------------------

inline const QString SAVE_EXCEL_TITLE = QStringLiteral("บันทึกเป็นไฟล์ Excel");
inline const QString EXCEL_FILES_FILTER = QStringLiteral("Excel files (*.xlsx)");
inline const QString SAVED_TITLE = QStringLiteral("บันทึกแล้ว");
inline QString saved_file_text(const QString& path) {
    return QStringLiteral("บันทึกไฟล์แล้ว:\n%1").arg(QDir::toNativeSeparators(path));
}
inline QString workbook_save_failed_text(const QString& path, const QString& why) {
    return QStringLiteral("บันทึกไฟล์ %1 ไม่สำเร็จ: %2").arg(QDir::toNativeSeparators(path), why);
}
inline QString bad_sheet_name_text(const QString& name) {
    return QStringLiteral("ชื่อแผ่นงานซ้ำหรือไม่ถูกต้อง: %1").arg(name);
}
/// The notice on every workbook that holds personal data.
inline const QString PERSONAL_DATA_NOTICE =
    QStringLiteral("ไฟล์นี้มีข้อมูลส่วนบุคคล ใช้ภายในหน่วยบริการเท่านั้น ห้ามส่งต่อหรือเผยแพร่");
/// A workbook that could not be read, with the reader's reason.
inline QString excel_unreadable_text(const QString& reason) {
    return QStringLiteral("อ่านไฟล์ Excel ไม่ได้: %1").arg(reason);
}
inline const QString IS_A_FOLDER_REASON = QStringLiteral("เป็นโฟลเดอร์");
inline const QString CANNOT_CREATE_FILE_REASON = QStringLiteral("สร้างไฟล์ไม่ได้");

}  // namespace meridan
