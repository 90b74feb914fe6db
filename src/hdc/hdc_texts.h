#pragma once
// What the HDC tab tells the user, each text once; the command-line tool's HDC commands use the
// same words from here.

#include <QString>

namespace meridan {

/// The heading of one ZIP of an import run.
inline QString hdc_file_heading_text(int k, int n, const QString& file_name) {
    return QStringLiteral("[ไฟล์ %1/%2]: %3").arg(k).arg(n).arg(file_name);
}
/// The progress of one table of that ZIP.
inline QString hdc_importing_table_text(int k, int n, const QString& table) {
    return QStringLiteral("ไฟล์ %1/%2 -> กำลังนำเข้าแฟ้ม: %3").arg(k).arg(n).arg(table);
}

}  // namespace meridan
