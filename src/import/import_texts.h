/*
 * Supplies the tab's wording as shared constants, and as small functions that put counts, names
 * and error texts into numbered places. The functions keep no state and do not check their
 * arguments, so an empty one simply leaves a gap in the sentence. Some texts quote others, such as
 * a tip naming two buttons; a quoted constant has to stand above its user, because these objects
 * are initialised from top to bottom. Being inline, they can be included by several source files
 * and still be one object each.
 */
#pragma once
// What the Main Import tab tells the user, each text once; the command-line tool's claims
// commands use the same words from here.

#include <QString>

namespace meridan {

/// The place combo's two entries, by the code the save writes.
inline const QString PLACE_IN_UNIT_TEXT = QStringLiteral("1 ในสถานบริการ");
// The save form takes the combo's text whole, so rewording an entry also changes what the checks
// and the save job receive.
inline const QString PLACE_OUTSIDE_TEXT = QStringLiteral("2 นอกสถานบริการ");

/// The save's progress line.
inline QString save_progress_text(int done, int total) {
    // Also shown when the total is 0, as "0/0", while the bar then stays where it is.
    return QStringLiteral("บันทึก... %1/%2").arg(done).arg(total);
}

// ---- the panel -------------------------------------------------------------------------------

inline const QString IMPORT_NAV_TEXT = QStringLiteral("📂  นำเข้า Jhcis");
inline const QString PROVIDER_LABEL = QStringLiteral("ผู้ให้บริการ:");
inline const QString PLACE_LABEL = QStringLiteral("สถานที่:");
// The offline tip takes this label from here, but database_save_failed_text has the same words
// typed into its sentence and must be changed by hand along with it.
inline const QString REFRESH_BUTTON_TEXT = QStringLiteral("🔄 รีเฟรช");
inline const QString SETTINGS_BUTTON_TEXT = QStringLiteral("⚙️ ตั้งค่า");
inline const QString FILE_BUTTON_TEXT = QStringLiteral("📂 เลือกไฟล์ ZIP");

// These two carry a sign and a prefix, while RESULT_NORMAL_TEXT and RESULT_ABNORMAL_TEXT are the
// bare words, so one pair cannot be compared with the other.
inline const QString RESULT_NORMAL_ACTION = QStringLiteral("✅ ผล: ปกติ");
inline const QString RESULT_ABNORMAL_ACTION =
    QStringLiteral("⚠️ ผล: ผิดปกติ");
inline const QString SELECT_ALL_TEXT = QStringLiteral("เลือกทั้งหมด");
inline const QString EXPORT_BUTTON_TEXT = QStringLiteral("📑 บันทึก Excel");
inline const QString IMPORT_BUTTON_TEXT = QStringLiteral("💾 นำเข้า service Jhcis");
// The handlers for a finished, failed or reclassified save all put this on the button in place of
// SAVING_BUTTON_TEXT.
inline const QString SAVE_BUTTON_TEXT = QStringLiteral("💾 บันทึก (Save)");
inline const QString SAVING_BUTTON_TEXT = QStringLiteral("กำลังบันทึก...");

/// Why the file button is disabled: no connection check has ended yet, or the last one failed.
inline const QString FILE_BUTTON_WAITING_TIP =
    QStringLiteral("กำลังตรวจสอบการเชื่อมต่อฐานข้อมูล JHCIS...");
/// The tip after a failed check.
inline const QString FILE_BUTTON_OFFLINE_TIP =
    QStringLiteral("เชื่อมต่อ JHCIS ไม่ได้: กด \"%1\" หรือ \"%2\"")
        .arg(REFRESH_BUTTON_TEXT, SETTINGS_BUTTON_TEXT);

/// The loading line.
inline const QString READING_FILE_TEXT = QStringLiteral("กำลังอ่านไฟล์และตรวจสอบลึก...");
inline QString loaded_text(qsizetype rows) {
    return QStringLiteral("โหลดเสร็จ %1").arg(rows);
}
inline const QString DONE_TEXT = QStringLiteral("เสร็จสิ้น");
// Shown while the rows are read again after a save that wrote nothing; RECHECKED_TITLE then heads
// the box with the reason.
inline const QString RECHECKING_TEXT = QStringLiteral("กำลังตรวจสอบรายการกับ JHCIS ใหม่...");
inline const QString RECHECKED_TITLE = QStringLiteral("ตรวจสอบรายการใหม่");

// ---- the review table ------------------------------------------------------------------------

/// The status text of a row whose person or visits could not be looked up.
inline const QString UNCHECKED_STATUS_TEXT = QStringLiteral("❓ ตรวจสอบไม่ได้");
inline const QString STATUS_SAVED_TEXT = QStringLiteral("Saved");
// classify_claim works with the tags "dup", "add" and "no_person", not with these words, so
// rewording them leaves the classification as it is.
inline const QString STATUS_DUP_TEXT = QStringLiteral("⚠️ มี");
inline const QString STATUS_ADD_TEXT = QStringLiteral("เพิ่ม");
inline const QString STATUS_NO_PERSON_TEXT = QStringLiteral("No Person");
inline const QString RESULT_NORMAL_TEXT = QStringLiteral("ปกติ");
inline const QString RESULT_ABNORMAL_TEXT = QStringLiteral("ผิดปกติ");

// ---- the load --------------------------------------------------------------------------------

inline QString missing_column_text(const QString& title) {
    return QStringLiteral("ไม่พบคอลัมน์ '%1'").arg(title);
}
// Says that the rows were not checked because entries left from the previous save could not be
// settled. The journal's file name is typed into the sentence and has to follow a rename.
inline QString journal_recovery_failed_text(const QString& why) {
    return QStringLiteral(
               "ตรวจสอบรายการที่บันทึกค้างจากครั้งก่อน (save_journal.txt) "
               "ไม่สำเร็จ จึงยังไม่ตรวจสอบรายการ: %1")
        .arg(why);
}
inline const QString NO_VALID_DATE_TEXT = QStringLiteral("ไม่พบวันที่ที่ถูกต้อง");
inline const QString NO_SUPPORTED_ACTIVITY_TEXT = QStringLiteral("ไม่พบข้อมูลกิจกรรมที่รองรับในไฟล์");
inline const QString NO_EXCEL_TEXT = QStringLiteral("ไม่พบไฟล์ Excel");
// The total of 4 is typed into each of the four step texts, so adding or dropping a step means
// changing them all. The third is a function because it names the number of rows, which is known
// only after reading.
inline const QString LOAD_STEP_READ = QStringLiteral("⏳ 1/4: อ่าน Excel...");
inline const QString LOAD_STEP_DATA = QStringLiteral("⏳ 2/4: โหลดข้อมูล...");
inline QString load_step_check(qsizetype rows) {
    return QStringLiteral("⏳ 3/4: ตรวจสอบ %1 รายการ...").arg(rows);
}
inline const QString LOAD_STEP_SHOW = QStringLiteral("⏳ 4/4: เตรียมแสดงผล...");
inline QString bad_cell_reference_text(const QString& reference) {
    return QStringLiteral("ตำแหน่งเซลล์ในไฟล์ Excel ไม่ถูกต้อง: %1").arg(reference);
}

/// The title and lines of the box that tells which lookup failed.
inline const QString LOOKUP_FAILED_TITLE = QStringLiteral("ตรวจสอบกับ JHCIS ไม่ครบ");
// Persons and visits are looked up separately and each lookup can stop at its own failed batch,
// hence a line for each.
inline QString person_lookup_failed_text(const QString& why) {
    return QStringLiteral("ค้นหาบุคคล (person) ล้มเหลว: %1").arg(why);
}
inline QString visit_lookup_failed_text(const QString& why) {
    return QStringLiteral("ค้นหาบริการเดิม (visit) ล้มเหลว: %1").arg(why);
}
// Quotes the status exactly as the table shows it, so the user can find the rows. It also promises
// that they are not ticked, which whoever builds such rows must keep true.
inline QString unchecked_rows_text(qsizetype rows) {
    return QStringLiteral("%1 รายการตรวจสอบไม่ได้: แสดงเป็น \"%2\" และไม่ถูกเลือก")
        .arg(rows)
        .arg(UNCHECKED_STATUS_TEXT);
}
inline const QString CHECK_CONNECTION_AND_RELOAD_TEXT =
    QStringLiteral("กรุณาตรวจสอบการเชื่อมต่อฐานข้อมูล แล้วเลือกไฟล์ใหม่อีกครั้ง");

// ---- the checks before a save ----------------------------------------------------------------

inline const QString WARN_TITLE = QStringLiteral("เตือน");
inline const QString CHOOSE_PROVIDER_TEXT = QStringLiteral("เลือกผู้ให้บริการก่อน");
inline const QString NOTHING_CHOSEN_TEXT = QStringLiteral("ไม่มีรายการที่เลือก");
inline const QString INCOMPLETE_TITLE = QStringLiteral("ข้อมูลไม่ครบ");
// One text covers both fields: it asks for the lot and the expiry date together, whichever of them
// is empty.
inline const QString VACCINE_LOT_TEXT =
    QStringLiteral("รายการวัคซีนต้องระบุ Lot และ วันหมดอายุ (Exp) ให้ครบถ้วน");
inline const QString CHOOSE_PLACE_TEXT = QStringLiteral("เลือกสถานที่ก่อน");
// Quotes the provider as the combo showed it and asks for a choice from the list.
inline QString unknown_provider_text(const QString& provider) {
    return QStringLiteral(
               "ไม่พบผู้ให้บริการ \"%1\" ในรายชื่อ "
               "กรุณาเลือกผู้ให้บริการจากรายการ")
        .arg(provider);
}

/// A save that failed on the database, when the failure's own text is not Thai.
inline QString database_save_failed_text(const QString& error) {
    // Promises that saved rows are marked and the rest stay ticked, so that pressing save again
    // continues with the rest. This rests on mark_row_saved clearing the tick of reported rows
    // only.
    return QStringLiteral(
               "บันทึกข้อมูลลง JHCIS ไม่สำเร็จ: เชื่อมต่อฐานข้อมูลไม่ได้ การเชื่อมต่อขาดหาย "
               "หรือฐานข้อมูลปฏิเสธคำสั่ง\n"
               "รายการที่บันทึกแล้วถูกทำเครื่องหมาย ✅ ส่วนที่เหลือยังถูกเลือกไว้: "
               "ตรวจสอบการเชื่อมต่อ (🔄 รีเฟรช) แล้วกดบันทึกอีกครั้ง\n"
               "\n"
               "รายละเอียด Error: %1")
        .arg(error);
}

// ---- the review workbook ---------------------------------------------------------------------

inline const QString REVIEW_SHEET_NAME = QStringLiteral("รายการเคลม");
inline QString review_heading_text(const QString& hospcode) {
    return QStringLiteral("รายการตรวจสอบก่อนนำเข้า JHCIS หน่วยบริการ %1").arg(hospcode);
}
inline QString saved_at_text(const QString& at) {
    return QStringLiteral("บันทึกเมื่อ %1").arg(at);
}
// For a filtered table: 4 rows shown out of 20 gives both numbers after the search words, so a
// reader of the workbook can tell that it is not the full list.
inline QString review_search_text(const QString& search, int shown, qsizetype total) {
    return QStringLiteral("ค้นหา \"%1\": แสดง %2 จาก %3 รายการ").arg(search).arg(shown).arg(total);
}
// Needs one number only, as without a search the rows shown are the whole list.
inline QString review_all_text(int rows) {
    return QStringLiteral("ทั้งหมด %1 รายการ").arg(rows);
}
inline const QString NOTICE_TITLE = QStringLiteral("แจ้งเตือน");
inline const QString TABLE_EMPTY_TEXT = QStringLiteral("ยังไม่มีรายการในตาราง");
inline QString review_file_name(const QString& hospcode, const QString& stamp) {
    // Both values go in with one call, so a percent sign in the first is not taken for a place.
    // Unit "01234" and stamp "0900" give "รายการเคลม_01234_0900.xlsx". The stamp must hold only
    // characters a file name may have, so no colon or slash.
    return QStringLiteral("รายการเคลม_%1_%2.xlsx").arg(hospcode, stamp);
}

}  // namespace meridan
