/*
 * Holds the Thai and English wording shown to users: fixed texts as constants, and texts with
 * values as small functions that fill numbered places. The callers decide which text applies;
 * nothing here checks a value. In the part about uploads the wording says what became of the data,
 * so a text that says it was not sent must not stand in for one that says its fate is unknown.
 */
#pragma once
// What the Export KTB tab and its command-line commands tell the user, each text once. The
// report's column names are not here: they are the report's own (claim_table.h).

#include <QString>

namespace meridan {

// ---- the tab ---------------------------------------------------------------------------------

inline const QString KTB_NAV_TEXT = QStringLiteral("📤  ส่งออกข้อมูลเคลม (KTB)");
inline QString ktb_header_text(const QString& hospcode) {
    return QStringLiteral(
               "ระบบส่งออกข้อมูลเคลม KTB เพื่อนำเข้าผลงาน Dashboard อบจ.เมริดาน (หน่วยบริการ: %1)")
        .arg(hospcode);
}
inline const QString KTB_ZIP_LABEL = QStringLiteral("ไฟล์ ZIP ข้อมูลเคลม:");
inline const QString BROWSE_BUTTON_TEXT = QStringLiteral("เลือกไฟล์...");
inline const QString KTB_SEND_TEXT = QStringLiteral("ยืนยันส่งข้อมูล (JSON)");
// Serves two places: the send button, and the status line once the upload worker has started.
inline const QString KTB_SENDING_TEXT = QStringLiteral("กำลังส่งข้อมูล...");
inline const QString KTB_SENT_TEXT = QStringLiteral("ส่งเรียบร้อย");
// Stands until the first table has been shown; from then on ktb_page_text replaces it.
inline const QString KTB_NO_PAGES_TEXT = QStringLiteral("หน้า 0 / 0");
// Pages count from 1: page 2 of 3 gives "หน้า 2/3".
inline QString ktb_page_text(int page, int pages) {
    return QStringLiteral("หน้า %1/%2").arg(page).arg(pages);
}

/// The status line, in the order a file goes through it.
inline const QString KTB_STATUS_WAITING = QStringLiteral("สถานะ: รอไฟล์");
inline const QString KTB_STATUS_PROCESSING = QStringLiteral("กำลังประมวลผล...");
inline QString ktb_status_ready(qsizetype rows) {
    return QStringLiteral("พร้อมส่ง (%1 รายการ)").arg(rows);
}
inline const QString KTB_STATUS_SENT = QStringLiteral("ส่งสำเร็จ");
inline const QString KTB_STATUS_REJECTED = QStringLiteral("ถูกปฏิเสธ");
inline const QString KTB_STATUS_FAILED = QStringLiteral("ล้มเหลว");

inline const QString NO_REPORT_TEXT = QStringLiteral("ไม่พบไฟล์ Excel/CSV");

// ---- the upload ------------------------------------------------------------------------------

inline QString send_failed_text(const QString& why) {
    return QStringLiteral("ส่งข้อมูลไม่สำเร็จ\n\n%1").arg(why);
}
// received is text, as UploadOutcome carries it, so it is shown just as it came, without number
// formatting.
inline QString upload_success_text_for(const QString& received) {
    return QStringLiteral("ส่งสำเร็จ!\nรับ: %1 รายการ").arg(received);
}
inline const QString UPLOAD_SUCCESS_TITLE = QStringLiteral("Success");
inline const QString UPLOAD_REJECTED_TITLE = QStringLiteral("Rejected");
inline const QString UPLOAD_FAILED_TITLE = QStringLiteral("Timeout");
/// The server's refusal when it gives no message of its own.
inline const QString UNKNOWN_REJECTION_TEXT = QStringLiteral("Unknown error");

/// Why an upload failed, by what is known of the server's side.
inline const QString UPLOAD_ANSWER_UNKNOWN_TEXT = QStringLiteral(
    "ส่งข้อมูลไปแล้ว แต่ไม่ได้รับคำตอบจากเซิร์ฟเวอร์ "
    "จึงไม่ทราบว่า อบจ. ได้รับข้อมูลไว้หรือไม่\n"
    "กรุณาตรวจสอบกับ อบจ. ก่อนส่งซ้ำ เพื่อไม่ให้ข้อมูลถูกส่งซ้ำซ้อน");
inline QString upload_status_failed_text(int status) {
    return QStringLiteral("เซิร์ฟเวอร์ขัดข้อง ส่งข้อมูลไม่สำเร็จ (สถานะ %1)").arg(status);
}
// Asks the user to check with the province before sending again, because a server that answered
// may already have taken the data.
inline const QString UPLOAD_ANSWER_UNREADABLE_TEXT = QStringLiteral(
    "เซิร์ฟเวอร์ตอบกลับ แต่อ่านคำตอบไม่ได้ "
    "จึงไม่ทราบว่า อบจ. ได้รับข้อมูลไว้หรือไม่\n"
    "กรุณาตรวจสอบกับ อบจ. ก่อนส่งซ้ำ");
inline QString upload_answer_not_json_text(int status) {
    return QStringLiteral("คำตอบของเซิร์ฟเวอร์อ่านไม่ได้ ส่งข้อมูลไม่สำเร็จ (สถานะ %1)").arg(status);
}
inline const QString UPLOAD_ANSWER_TOO_LARGE_TEXT = QStringLiteral(
    "เซิร์ฟเวอร์ตอบกลับ แต่คำตอบใหญ่เกินกว่าจะอ่านได้ "
    "จึงไม่ทราบว่า อบจ. ได้รับข้อมูลไว้หรือไม่\n"
    "กรุณาตรวจสอบกับ อบจ. ก่อนส่งซ้ำ");
// This text and the next two say that the data has not been sent, so they fit only failures before
// the body went out; used later, they would invite a second upload of the same claims.
inline const QString UPLOAD_TIMEOUT_TEXT =
    QStringLiteral("เซิร์ฟเวอร์ไม่ตอบสนองภายในเวลาที่กำหนด ข้อมูลยังไม่ถูกส่ง");
inline const QString UPLOAD_CERTIFICATE_TEXT =
    QStringLiteral("ใบรับรองความปลอดภัยของเซิร์ฟเวอร์ไม่ถูกต้อง ข้อมูลยังไม่ถูกส่ง");
inline const QString UPLOAD_UNREACHABLE_TEXT = QStringLiteral("เชื่อมต่อเซิร์ฟเวอร์ไม่ได้ ข้อมูลยังไม่ถูกส่ง");

// ---- reading and checking the report ---------------------------------------------------------

/// A column other than the ID column that holds citizen IDs, which would leave unhashed.
inline QString raw_citizen_ids_text(const QString& title, qsizetype ids, qsizetype filled,
                                    const QString& id_column) {
    // One arg call fills every place with the lowest number left, so the calls must follow the
    // numbering: title fills %1 in the Thai and the English part, id_column both places of %4.
    // With 48 IDs in 50 filled cells the text reads "48 จาก 50".
    return QStringLiteral(
               "ไม่ส่งรายงานนี้: คอลัมน์ \"%1\" มีเลขบัตรประชาชน %2 จาก %3 ช่องที่มีข้อมูล "
               "ซึ่งจะถูกส่งออกไปโดยไม่เข้ารหัส โปรแกรมเข้ารหัสเฉพาะคอลัมน์ \"%4\" "
               "กรุณาเปลี่ยนชื่อคอลัมน์นี้เป็น \"%4\" หรือลบคอลัมน์นี้ออกจากรายงาน "
               "(column \"%1\" holds citizen IDs that would leave unhashed)")
        .arg(title)
        .arg(ids)
        .arg(filled)
        .arg(id_column);
}

inline QString report_too_large_short_text(qint64 mb) {
    return QStringLiteral(
               "รายงานนี้มีข้อมูลที่จะส่งเกิน %1 MB ซึ่งเกินกว่าที่โปรแกรมส่งได้ "
               "(the report's upload would exceed %1 MB)")
        .arg(mb);
}
inline QString report_too_large_long_text(const QString& entry, const QString& zip_name,
                                          qint64 mb) {
    // Besides naming the entry and the ZIP, the long form says that the column title sent with
    // each cell counts too, which is why a fairly small file can exceed the limit.
    return QStringLiteral(
               "รายงาน \"%1\" ในไฟล์ \"%2\" มีข้อมูลที่จะส่งเกิน %3 MB "
               "(ข้อความของทุกช่องรวมกับชื่อคอลัมน์ที่แต่ละช่องส่งไปด้วย) ซึ่งเกินกว่าที่โปรแกรมส่งได้ "
               "รายงาน KTB ของหน่วยบริการมีไม่ถึงหนึ่งในสิบของขนาดนี้ ไฟล์อาจเสียหายหรือถูกดัดแปลง "
               "กรุณาขอไฟล์ใหม่ (the report's upload would exceed %3 MB)")
        .arg(entry, zip_name)
        .arg(mb);
}

/// The status line's text of a file that was turned away.
inline QString status_error_text(const QString& message) {
    // eject_file gives the status line this form and the error box the bare message.
    return QStringLiteral("Error: %1").arg(message);
}

/// The .xls reader runs in a process of its own; these say why it gave no table.

inline const QString XLS_REPLY_DAMAGED_REASON =
    QStringLiteral("ผลการอ่านจากตัวอ่านไฟล์ .xls ไม่ครบหรือเสียหาย");
inline QString xls_too_slow_reason(int seconds) {
    return QStringLiteral("ใช้เวลาอ่านเกิน %1 วินาที").arg(seconds);
}
// Takes the digits alone, as the prefix is added here: "C0000005" becomes "รหัส 0xC0000005".
inline QString xls_exception_cause(const QString& hex_code) {
    return QStringLiteral("รหัส 0x%1").arg(hex_code);
}
inline QString xls_signal_cause(int signal) {
    return QStringLiteral("สัญญาณ %1").arg(signal);
}
// cause is a short phrase such as the two functions above build: signal 11 gives "สัญญาณ 11",
// which then stands in the brackets.
inline QString xls_reader_crashed_reason(const QString& cause) {
    return QStringLiteral(
               "ไฟล์ .xls นี้ทำให้ตัวอ่านหยุดทำงานกลางคัน (%1) "
               "ไฟล์อาจเสียหายหรือถูกดัดแปลง")
        .arg(cause);
}
inline QString xls_reader_failed_reason(int exit_code) {
    return QStringLiteral("ตัวอ่านไฟล์ .xls จบการทำงานผิดปกติ (รหัส %1) ไฟล์อาจเสียหายหรือถูกดัดแปลง")
        .arg(exit_code);
}
inline QString xls_reader_not_started_reason(const QString& program, const QString& why) {
    // Both texts go in with one arg call, which fills the places in a single pass, so a "%2"
    // inside the program path stays as it is. With two chained calls, why would land there.
    return QStringLiteral("เปิดโปรแกรมอ่านไฟล์ .xls (%1) ไม่ได้: %2").arg(program, why);
}
inline QString xls_reply_too_large_reason(qint64 mb) {
    return QStringLiteral("ผลการอ่านใหญ่เกิน %1 MB").arg(mb);
}
// Already says by itself that the Excel file could not be read, unlike the reasons above, so it
// needs no such lead in front of it.
inline const QString XLS_OUT_OF_MEMORY_TEXT =
    QStringLiteral("อ่านไฟล์ Excel ไม่ได้: ไฟล์ .xls นี้ต้องใช้หน่วยความจำเกินขีดจำกัดของตัวอ่าน");

}  // namespace meridan
