#pragma once
// What the command-line tool itself prints or fails with, each text once. The texts it shares with
// a window live in that window's module (login_texts.h, import_texts.h, hdc_texts.h, ...).

#include <QDir>
#include <QString>

namespace meridan {

inline QString password_file_unreadable_text(const QString& path, const QString& why) {
    return QStringLiteral("อ่านไฟล์รหัสผ่าน %1 ไม่ได้: %2").arg(QDir::toNativeSeparators(path), why);
}

/// The configuration file is missing or has no database section.
inline QString missing_config_text(const QString& path) {
    return QStringLiteral("ไม่พบไฟล์ %1 หรือไม่มีส่วน [MYSQL] ในไฟล์").arg(QDir::toNativeSeparators(path));
}
/// Follows missing_config_text where the check goes on without the database.
inline const QString CHECK_WITHOUT_JHCIS_SUFFIX = QStringLiteral(": ตรวจสอบโดยไม่มี JHCIS");

inline QString see_error_log_text(const QString& path) {
    return QStringLiteral("ดูรายละเอียดใน %1").arg(QDir::toNativeSeparators(path));
}

inline QString store_not_found_text(const QString& path) {
    return QStringLiteral("ไม่พบไฟล์ฐานข้อมูล %1").arg(path);
}

inline QString file_written_text(const QString& path) {
    return QStringLiteral("บันทึกไฟล์แล้ว: %1").arg(path);
}

}  // namespace meridan
