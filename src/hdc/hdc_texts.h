/*
 * Supplies the Thai messages, labels, headings and file names of the HDC work as ready QStrings.
 * Fixed texts are inline constants, and texts with values are inline functions that fill numbered
 * markers, so the header can be included in several source files without duplicate definitions.
 * Nothing here keeps changing state, checks its arguments or shows anything; callers pass in
 * values and place the result. Some texts are built to be joined: suffixes bring their own leading
 * space or separator, and short reasons are passed as arguments to longer messages.
 */
#pragma once
// What the HDC tab tells the user, each text once; the command-line tool's HDC commands use the
// same words from here.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cstddef>

namespace meridan {

/// The heading of one ZIP of an import run.
inline QString hdc_file_heading_text(int k, int n, const QString& file_name) {
    // Each arg() call fills the lowest marker left. The file name goes in last, so a "%1" inside
    // it is not taken for a marker.
    return QStringLiteral("[ไฟล์ %1/%2]: %3").arg(k).arg(n).arg(file_name);
}
/// The progress of one table of that ZIP.
inline QString hdc_importing_table_text(int k, int n, const QString& table) {
    return QStringLiteral("ไฟล์ %1/%2 -> กำลังนำเข้าแฟ้ม: %3").arg(k).arg(n).arg(table);
}

// ---- a whole run: import, indicators, upload -------------------------------------------------

/// The status shown while a run waits for the store's turn.
inline const QString STORE_TURN_WAIT_TEXT =
    QStringLiteral("รอการประมวลผลที่ยังทำงานอยู่ให้เสร็จก่อน (คลังข้อมูล 43 แฟ้มใช้ได้ครั้งละหนึ่งงาน)...");
inline QString unpacking_text(int files) {
    return QStringLiteral("กำลังแตกไฟล์และนำเข้า Local DB (รวม %1 ไฟล์)...").arg(files);
}
// Shows a 24-hour time without a date. An invalid QTime formats as an empty string, leaving the
// label with nothing after it.
inline QString run_started_text(const QTime& at) {
    return QStringLiteral("เริ่มการทำงาน: %1").arg(at.toString(QStringLiteral("HH:mm:ss")));
}
// Tells the user that the figures come from all the data gathered in the store, not just from the
// ZIPs of this run.
inline QString calculating_text(std::size_t indicators) {
    return QStringLiteral("กำลังคำนวณ %1 ตัวชี้วัดจากข้อมูลสะสมทั้งหมด...").arg(indicators);
}
// Starts with a line break, which sets it apart from whatever text it is appended to.
inline const QString RUNNING_CONDITIONS_TEXT =
    QStringLiteral("\nกำลังรันเงื่อนไขประชากรและผลงาน (ประมวลผลจากข้อมูลสะสมทั้งหมด)...");
// For a report that was sent but got no answer. It says that receipt is unknown and asks the user
// to check before processing and sending again, so it must not be swapped with
// kpi_upload_failed_text(), which says the sending failed and gives no such warning against a
// double report.
inline QString kpi_answer_lost_text(const QString& detail) {
    return QStringLiteral(
               "ส่งข้อมูล KPI ไปแล้ว แต่ไม่ได้รับคำตอบจากเซิร์ฟเวอร์ "
               "จึงไม่ทราบว่า อบจ. ได้รับรายงานไว้หรือไม่ "
               "กรุณาตรวจสอบกับ อบจ. ก่อนประมวลผลและส่งซ้ำ (%1)")
        .arg(detail);
}
// Leaves receipt as uncertain as kpi_answer_lost_text() does, but the cause differs: an answer
// came and was too large to read.
inline QString kpi_answer_too_large_text(const QString& detail) {
    return QStringLiteral(
               "ส่งข้อมูล KPI ไปแล้ว แต่คำตอบของเซิร์ฟเวอร์ใหญ่เกินกว่าจะอ่านได้ "
               "จึงไม่ทราบว่า อบจ. ได้รับรายงานไว้หรือไม่ "
               "กรุณาตรวจสอบกับ อบจ. ก่อนประมวลผลและส่งซ้ำ (%1)")
        .arg(detail);
}
inline QString kpi_server_status_text(int status) {
    return QStringLiteral("เซิร์ฟเวอร์ตอบกลับด้วยสถานะ %1").arg(status);
}
// The status helps to tell the cases apart: 502 points to a gateway's error page, 200 to a normal
// answer in the wrong form.
inline QString server_not_json_text(int status) {
    return QStringLiteral("คำตอบของเซิร์ฟเวอร์ไม่ใช่ JSON (สถานะ %1)").arg(status);
}
// This text and the next two are bare reasons without advice or closing punctuation, so they fit
// the first marker of kpi_upload_failed_text().
inline const QString SERVER_TIMEOUT_TEXT = QStringLiteral("เซิร์ฟเวอร์ไม่ตอบกลับภายในเวลาที่กำหนด");
inline const QString SERVER_CERTIFICATE_TEXT =
    QStringLiteral("ใบรับรองความปลอดภัยของเซิร์ฟเวอร์ไม่ถูกต้อง");
inline const QString KPI_SERVER_UNREACHABLE_TEXT = QStringLiteral("เชื่อมต่อเซิร์ฟเวอร์ไม่ได้");
// The two-argument arg() fills both markers in one pass, so a "%2" inside the reason stays as it
// is. Two chained calls would replace it with the detail.
inline QString kpi_upload_failed_text(const QString& why, const QString& detail) {
    return QStringLiteral("ส่งข้อมูล KPI ไม่สำเร็จ: %1 (%2)").arg(why, detail);
}
// Adds the quotes that other_unit_report_text() leaves out around its first marker. A unit code
// can then appear in quotes there, while NO_UNIT_IN_REPORT_TEXT appears without them and cannot be
// read as a code.
inline QString quoted_unit_text(const QString& hospcode) {
    return QStringLiteral("\"%1\"").arg(hospcode);
}
inline const QString NO_UNIT_IN_REPORT_TEXT = QStringLiteral("(ว่าง)");
// Explains why a report was held back: the unit code in it differs from the unit that is logged
// in. The last part names the cause, a first row in the store that belongs to another unit. found
// is expected with its quotes already on; hospcode gets them here.
inline QString other_unit_report_text(const QString& found, const QString& hospcode) {
    return QStringLiteral(
               "ไม่ส่งรายงาน: รายงานที่คำนวณได้ระบุรหัสหน่วยบริการ %1 "
               "แต่หน่วยบริการที่เข้าสู่ระบบคือ \"%2\" "
               "(ข้อมูลแถวแรกในคลังข้อมูล 43 แฟ้มเป็นของหน่วยบริการอื่น)")
        .arg(found, hospcode);
}
/// The text of the error box that ends a failed run: "พบปัญหา:", a line break, then `error`.
inline QString run_failure_text(const QString& error) {
    return QStringLiteral("พบปัญหา:\n%1").arg(error);
}
inline const QString UPLOADING_TEXT = QStringLiteral("กำลังส่งข้อมูล API ไปยัง อบจ...");
// The server's answer is shown word for word, after a line break of its own.
inline QString server_response_text(const QString& answer) {
    return QStringLiteral("\n[Server Response] %1").arg(answer);
}
inline const QString RUN_DONE_TEXT = QStringLiteral("เสร็จสิ้น!");

// ---- reading the 43 files --------------------------------------------------------------------

inline QString not_utf8_zero_byte_text(const QString& entry, qint64 line) {
    // Names UTF-16 as the likely cause and tells the user to save the file as UTF-8. The line
    // number is where the record began, so with line breaks inside quoted fields the zero byte
    // itself may sit further down.
    return QStringLiteral(
               "แฟ้ม %1 ไม่ใช่ข้อความ UTF-8 ที่ถูกต้อง (บรรทัด %2 มีไบต์ศูนย์ เป็นลักษณะของ UTF-16 "
               "ให้บันทึกแฟ้มเป็น UTF-8)")
        .arg(entry)
        .arg(line);
}
// For bytes that break the encoding without a zero byte among them; the reader tests for zero
// bytes first.
inline QString not_utf8_text(const QString& entry, qint64 line) {
    return QStringLiteral("แฟ้ม %1 ไม่ใช่ข้อความ UTF-8 ที่ถูกต้อง (บรรทัด %2)").arg(entry).arg(line);
}
// mb is the bound and not the length found. The reader passes 16 MiB shifted right by 20 bits, so
// the text says "more than 16 MB".
inline QString line_too_long_text(const QString& entry, qint64 line, qint64 mb) {
    return QStringLiteral("แฟ้ม %1: บรรทัด %2 ยาวเกินกว่าที่โปรแกรมอ่านได้ (เกิน %3 MB ต่อบรรทัด)")
        .arg(entry)
        .arg(line)
        .arg(mb);
}
// line is where the quote was opened, which is the place to correct, and not the end of the file
// where the reader notices. In a large file an unclosed quote may run into the line limit first
// and give line_too_long_text() instead.
inline QString unclosed_quote_text(const QString& entry, qint64 line) {
    return QStringLiteral("แฟ้ม %1: เครื่องหมายคำพูด (\") ไม่ได้ปิด (บรรทัด %2)").arg(entry).arg(line);
}
// columns is the bound, 1,000, and not the number found. The reader raises this for a header; data
// lines that are too wide are skipped without a message.
inline QString too_many_columns_text(const QString& entry, qint64 columns) {
    return QStringLiteral("แฟ้ม %1: หัวตารางมีคอลัมน์มากเกินกว่าที่โปรแกรมรับได้ (เกิน %2 คอลัมน์)")
        .arg(entry)
        .arg(columns);
}

// ---- the indicators' run ---------------------------------------------------------------------

/// An SQLite failure of the store, with SQLite's own words.
inline QString store_error_text(const QString& what) {
    return QStringLiteral("ฐานข้อมูล local_hdc.db ผิดพลาด: %1").arg(what);
}
inline const QString CLEANSING_TEXT =
    QStringLiteral("กำลังดึงและทำความสะอาดข้อมูล (Data Cleansing)...");
// screened arrives as finished text, so its number format is up to the caller.
inline QString year_done_text(const QString& b_year, const QString& screened) {
    return QStringLiteral("✅ ปี %1 คำนวณเสร็จสิ้น (%2)").arg(b_year, screened);
}

// ---- the outreach lists ----------------------------------------------------------------------

inline const QString WORKLIST_TITLE = QStringLiteral("รายชื่อกลุ่มเป้าหมายที่ยังไม่ได้คัดกรอง");
// Promises the user which values the search looks at: name, PID, HN, HID or village. A change to
// what the search matches has to change this text too.
inline const QString WORKLIST_SEARCH_PLACEHOLDER = QStringLiteral("ชื่อ, PID, HN, HID หรือหมู่บ้าน");
inline const QString EXPORT_PAGE_TEXT = QStringLiteral("💾 บันทึกหน้านี้ (.xlsx)");
inline QString export_all_pages_text(std::size_t pages) {
    return QStringLiteral("💾 บันทึกทั้ง %1 หน้า (.xlsx)").arg(pages);
}
// The bare title and the counted form below share their words, so a new wording has to go into
// both.
inline const QString NOT_COUNTED_TAB_TEXT = QStringLiteral("ผลงานที่ไม่ถูกนับ");
inline QString not_counted_tab_text(qsizetype rows) {
    return QStringLiteral("ผลงานที่ไม่ถูกนับ (%1)").arg(rows);
}
// Tells the user that the list holds personal data, is for use inside the unit and is not sent
// anywhere. Code that sends the list out would make this untrue.
inline const QString WORKLIST_PRIVACY_TEXT =
    QStringLiteral("รายชื่อนี้มีข้อมูลส่วนบุคคล ใช้ภายในหน่วยบริการเท่านั้น (ไม่มีการส่งรายชื่อออกไปที่ใด)");
inline QString worklist_heading_text(const QString& b_year, const QString& hospcode) {
    return QStringLiteral("รายชื่อกลุ่มเป้าหมายที่ยังไม่ได้คัดกรอง ปีงบประมาณ %1 หน่วยบริการ %2")
        .arg(b_year, hospcode);
}
// Gives the reason for missing villages, so that they are not taken for an error in the data.
inline const QString NO_HOME_FILE_NOTE = QStringLiteral("คลังข้อมูลยังไม่มีแฟ้ม HOME จึงไม่แสดงหมู่บ้าน");
inline QString search_matches_suffix(int rows) {
    return QStringLiteral(" · ตรงกับคำค้น %1 ราย").arg(rows);
}
// The parts go in unchanged, so they have to be free of characters that a file name cannot hold,
// such as a slash.
inline QString worklist_page_file_name(const QString& indicator, const QString& hospcode,
                                       const QString& b_year) {
    return QStringLiteral("รายชื่อยังไม่คัดกรอง_%1_%2_%3.xlsx").arg(indicator, hospcode, b_year);
}
// Carries no indicator, which keeps it from clashing with the name of a single page's file for the
// same unit and year.
inline QString worklist_file_name(const QString& hospcode, const QString& b_year) {
    return QStringLiteral("รายชื่อยังไม่คัดกรอง_%1_%2.xlsx").arg(hospcode, b_year);
}

inline const QString MALE_TEXT = QStringLiteral("ชาย");
inline const QString FEMALE_TEXT = QStringLiteral("หญิง");
// Asks for another try, since the data read before and after the change may not belong together.
inline const QString STORE_CHANGED_TEXT =
    QStringLiteral("ฐานข้อมูล local_hdc.db เปลี่ยนระหว่างการอ่าน กรุณาลองใหม่");
// A notice and not a stop: the rows whose full names could not be read still appear, with the
// shortened names from the store.
inline QString jhcis_names_failed_text(const QString& failure) {
    return QStringLiteral("อ่านชื่อเต็มจาก JHCIS ไม่สำเร็จ (%1) รายที่อ่านไม่ได้แสดงชื่อแบบย่อตามคลังข้อมูล")
        .arg(failure);
}
/// The list's columns; a page whose span starts somewhere adds LAST_SCREENING_HEADING.
inline const QStringList WORKLIST_HEADINGS = {
    QStringLiteral("ลำดับ"),    QStringLiteral("PID"), QStringLiteral("HN"),
    QStringLiteral("ชื่อ-สกุล"),  QStringLiteral("เพศ"), QStringLiteral("วันเกิด"),
    QStringLiteral("อายุ (ปี)"), QStringLiteral("HID"), QStringLiteral("หมู่บ้าน"),
    QStringLiteral("TYPEAREA")};
// Kept out of WORKLIST_HEADINGS because those ten columns are on each page. Code that fills the
// rows must add its cell under the same condition as this heading.
inline const QString LAST_SCREENING_HEADING = QStringLiteral("คัดกรองครั้งล่าสุด");
// listed counts the people still to be screened, not those done: 12 and 100 read as 12 of 100 not
// yet screened.
inline QString not_screened_count_text(std::size_t listed, long long target) {
    return QStringLiteral("ยังไม่ได้คัดกรอง %1 จาก %2 ราย").arg(listed).arg(target);
}
// The two groups stay apart because the second lies outside the target. Their sum can exceed the
// target, so it must not be used for coverage.
inline QString screened_numbers_text(long long in_target, long long outside_target) {
    return QStringLiteral("คัดกรองแล้วในกลุ่มเป้าหมาย %1 ราย, คัดกรองแล้วนอกกลุ่มเป้าหมาย %2 ราย")
        .arg(in_target)
        .arg(outside_target);
}
// Begins with a space and stands in brackets, ready to follow a count. It tells the user that
// target rows of other units were left out of that count.
inline QString other_unit_rows_suffix(long long rows) {
    return QStringLiteral(" (ไม่รวมแถวกลุ่มเป้าหมายของหน่วยบริการอื่นในคลังข้อมูล %1 แถว)").arg(rows);
}
// One of three wordings for the years in which a screening counts: all years in the store, this
// budget year alone, or this year with some before it.
inline const QString ALL_YEARS_WINDOW_TEXT = QStringLiteral("นับการคัดกรองทุกปีที่มีในคลังข้อมูล");
inline QString this_year_window_text(const QString& b_year) {
    return QStringLiteral("นับการคัดกรองในปีงบประมาณนี้ (%1)").arg(b_year);
}
// first_b_year is not derived here, so the caller has to keep it equal to b_year minus back. With
// 2, 2566 and "2568" the text gives two earlier years and the span 2566-2568, three years in all.
// A back of 0 belongs to this_year_window_text().
inline QString years_window_text(int back, int first_b_year, const QString& b_year) {
    return QStringLiteral("นับการคัดกรองในปีงบประมาณนี้และ %1 ปีงบประมาณก่อนหน้า (%2-%3)")
        .arg(back)
        .arg(first_b_year)
        .arg(b_year);
}
inline QString worklist_sheet_heading_text(const QString& indicator, const QString& b_year,
                                           const QString& hospcode) {
    return QStringLiteral("รายชื่อกลุ่มเป้าหมายที่ยังไม่ได้คัดกรอง: %1 ปีงบประมาณ %2 หน่วยบริการ %3")
        .arg(indicator, b_year, hospcode);
}
// Marks a list narrowed by a search, so that it is not mistaken for the full one.
inline QString search_only_text(const QString& search, std::size_t shown) {
    return QStringLiteral("เฉพาะรายที่ตรงกับคำค้น \"%1\": %2 ราย").arg(search).arg(shown);
}
// Formats the time itself, down to the second, while computed_at_text() takes text that is already
// formatted.
inline QString list_computed_at_text(const QDateTime& at) {
    return QStringLiteral("รายชื่อคำนวณเมื่อ %1")
        .arg(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

// ---- results and the not-counted view --------------------------------------------------------

/// The rows of each indicator in the results table and workbook.
inline const QString MEASURE_TARGET_TEXT = QStringLiteral("เป้าหมาย (คน)");
inline const QString MEASURE_SCREENED_TEXT = QStringLiteral("คัดกรองแล้ว (คน)");
inline const QString MEASURE_PERCENT_TEXT = QStringLiteral("ร้อยละ");

/// The results workbook.
inline QString results_sheet_name(std::size_t indicators) {
    // Excel allows 31 characters in a sheet name and bars some, such as the slash and the colon. A
    // longer wording has to stay within that.
    return QStringLiteral("ผล %1 ตัวชี้วัด").arg(indicators);
}
inline QString results_heading_text(std::size_t indicators, const QString& hospcode) {
    return QStringLiteral("ผลการคัดกรอง %1 ตัวชี้วัดจากข้อมูล 43 แฟ้ม หน่วยบริการ %2")
        .arg(indicators)
        .arg(hospcode);
}
inline QString report_unit_text(const QString& hospcode) {
    return QStringLiteral("รหัสหน่วยบริการในรายงาน: %1").arg(hospcode);
}
// Says "none" for a missing unit code, where NO_UNIT_IN_REPORT_TEXT says "empty".
inline const QString NO_UNIT_CODE_TEXT = QStringLiteral("(ไม่มี)");
inline QString computed_at_text(const QString& at) {
    return QStringLiteral("คำนวณเมื่อ %1").arg(at);
}
inline const QString INDICATOR_HEADING = QStringLiteral("ตัวชี้วัด");
inline const QString MEASURE_HEADING = QStringLiteral("รายการ");
inline QString budget_year_heading(const QString& b_year) {
    return QStringLiteral("ปีงบ %1").arg(b_year);
}

inline const QString NO_RESULTS_YET_TEXT = QStringLiteral("ยังไม่มีผลการประมวลผล");
// The pieces of a literal are joined with nothing between them, so the space at the end of the
// first piece is what separates the two parts.
inline const QString NOT_COUNTED_ABOUT_TEXT = QStringLiteral(
    "ผลงานคัดกรองของหน่วยบริการในปีงบประมาณนี้ที่ตัวชี้วัดไม่นับ "
    "พร้อมเหตุผลของแต่ละรายการ");
/// Follows a page's count while a search is on.
inline QString search_found_suffix(const QString& search, int found) {
    return QStringLiteral(" (ค้นหา \"%1\" พบ %2 รายการ)").arg(search).arg(found);
}
inline QString not_counted_page_file_name(const QString& indicator, const QString& hospcode,
                                          const QString& b_year) {
    // Follows the pattern of the outreach list's files, with the indicator in the name for one
    // page and left out in not_counted_file_name().
    return QStringLiteral("ผลงานที่ไม่ถูกนับ_%1_%2_%3.xlsx").arg(indicator, hospcode, b_year);
}
inline QString not_counted_file_name(const QString& hospcode, const QString& b_year) {
    return QStringLiteral("ผลงานที่ไม่ถูกนับ_%1_%2.xlsx").arg(hospcode, b_year);
}

/// How a reason quotes a stored value that has none, or an empty one.
inline const QString NO_VALUE_TEXT = QStringLiteral("ไม่มีค่า");
// Kept apart from NO_VALUE_TEXT so that a reason can show whether a field held an empty string or
// nothing at all.
inline const QString EMPTY_VALUE_TEXT = QStringLiteral("ว่าง");
inline const QString UNKNOWN_AGE_TEXT = QStringLiteral("?");
/// The reasons a screening row is not counted; a row with several joins them with "; ".
inline QString no_person_reason(const QString& pid) {
    // Like the reasons below, it ends without punctuation, so the joined "; " stays a clear break,
    // and it quotes the value at fault so that the user can look it up.
    return QStringLiteral("ไม่พบบุคคล PID %1 ในแฟ้ม PERSON").arg(pid);
}
// Gives both PID and SEQ because one person can have several visits, and the diagnosis is missing
// from this one.
inline QString no_diagnosis_reason(const QString& pid, const QString& seq) {
    return QStringLiteral(
               "การรับบริการครั้งนี้ (PID %1, SEQ %2) ไม่มีรหัสวินิจฉัยในแฟ้ม DIAGNOSIS_OPD "
               "(ยังไม่ได้ลงรหัสวินิจฉัยของครั้งนั้น)")
        .arg(pid, seq);
}
// The code is passed as text, which lets NO_VALUE_TEXT or EMPTY_VALUE_TEXT take its place.
inline QString not_thai_reason(const QString& nation) {
    return QStringLiteral("ไม่ใช่สัญชาติไทย (NATION %1)").arg(nation);
}
inline QString not_woman_reason(const QString& sex) {
    return QStringLiteral("นับเฉพาะเพศหญิง (SEX %1)").arg(sex);
}
// birth is the stored text as it stands, since a value that is no valid date cannot be formatted
// as one.
inline QString no_birth_date_reason(const QString& birth) {
    return QStringLiteral("วันเกิด %1 ไม่ใช่วันที่ที่ถูกต้อง จึงคิดอายุในวันรับบริการไม่ได้").arg(birth);
}
// age is text so that UNKNOWN_AGE_TEXT fits too. Both ends of the range read as included: for
// 30-70, an age of 29 gives this reason while 30 and 70 must not.
inline QString age_outside_reason(const QString& age, int low, int high) {
    return QStringLiteral("อายุในวันรับบริการ %1 ปี ไม่อยู่ในช่วง %2-%3 ปี").arg(age).arg(low).arg(high);
}
// Counts screening rows, not people, so its numbers are not comparable with those of the outreach
// list.
inline QString left_out_count_text(std::size_t left_out, long long rows) {
    return QStringLiteral("ไม่ถูกนับ %1 จาก %2 รายการ").arg(left_out).arg(rows);
}
// Rows and people differ when someone was screened more than once: 120 rows may stand for 100
// people. The other 20 are what counted_again_suffix() explains.
inline QString counted_numbers_text(long long counted, long long persons) {
    return QStringLiteral("นับได้ %1 รายการ เป็น %2 ราย").arg(counted).arg(persons);
}
// Says outright that repeats are not errors, since the user would otherwise look for something to
// correct.
inline QString counted_again_suffix(long long rows) {
    return QStringLiteral(" (%1 รายการเป็นการคัดกรองซ้ำของคนที่นับแล้ว ไม่ใช่ข้อผิดพลาด)").arg(rows);
}
// Opens with a semicolon because it continues a sentence that is already there.
inline QString other_unit_work_suffix(long long rows) {
    return QStringLiteral("; ไม่แสดงผลงานของหน่วยบริการอื่นในคลังข้อมูล %1 รายการ").arg(rows);
}
// The first marker appears twice and one arg() call fills both places. year_before has to be the
// year before b_year: "2568" and 2567 give 1 October 2567 to 30 September 2568.
inline QString not_counted_year_text(const QString& b_year, int year_before) {
    return QStringLiteral("ผลงานที่ลงวันที่ในปีงบประมาณ %1 (1 ต.ค. %2 ถึง 30 ก.ย. %1)")
        .arg(b_year)
        .arg(year_before);
}
inline const QStringList NOT_COUNTED_HEADINGS = {
    QStringLiteral("ลำดับ"),      QStringLiteral("วันที่รับบริการ"),
    QStringLiteral("รหัสบริการ"),  QStringLiteral("PID"),
    QStringLiteral("SEQ"),       QStringLiteral("HN"),
    QStringLiteral("ชื่อ-สกุล"),    QStringLiteral("เพศ"),
    QStringLiteral("วันเกิด"),     QStringLiteral("อายุในวันรับบริการ (ปี)"),
    QStringLiteral("เหตุที่ไม่ถูกนับ")};
// The fixed part takes 10 of the 31 characters that Excel allows in a sheet name, which leaves 21
// for the indicator.
inline QString not_counted_sheet_name(const QString& indicator) {
    return QStringLiteral("ไม่ถูกนับ %1").arg(indicator);
}
inline QString not_counted_sheet_heading_text(const QString& indicator, const QString& b_year,
                                              const QString& hospcode) {
    return QStringLiteral("ผลงานที่ไม่ถูกนับ: %1 ปีงบประมาณ %2 หน่วยบริการ %3")
        .arg(indicator, b_year, hospcode);
}
// Counts rows, while search_only_text() uses the Thai counter for people. The two are not
// interchangeable.
inline QString search_rows_only_text(const QString& search, std::size_t shown) {
    return QStringLiteral("เฉพาะที่ค้นหา \"%1\": %2 รายการ").arg(search).arg(shown);
}

// ---- the tab's panel -------------------------------------------------------------------------

inline QString hdc_panel_title_text(std::size_t indicators, const QString& hospcode) {
    return QStringLiteral("ระบบคำนวณ %1 ตัวชี้วัดจากข้อมูล 43 แฟ้ม (HDC) (หน่วยบริการ: %2)")
        .arg(indicators)
        .arg(hospcode);
}
inline const QString HDC_TAB_TEXT = QStringLiteral("📊  ประมวลผล 43 แฟ้ม");
inline const QString ZIP_FILES_LABEL = QStringLiteral("ไฟล์ ZIP 43 แฟ้ม:");
inline const QString NO_FILES_CHOSEN_TEXT = QStringLiteral("ยังไม่ได้เลือกไฟล์");
inline const QString BROWSE_ZIP_TEXT = QStringLiteral("เลือกไฟล์ ZIP...");
inline const QString WORKLIST_BUTTON_TEXT = QStringLiteral("📋 รายชื่อที่ยังไม่ได้คัดกรอง");
inline const QString PROCESS_BUTTON_TEXT = QStringLiteral("▶ เริ่มประมวลผล");
inline const QString WAITING_FOR_ZIPS_TEXT =
    QStringLiteral("รอรับไฟล์ ZIP 43 แฟ้ม (เลือกได้หลายไฟล์พร้อมกัน)...");
inline const QString RESULTS_BY_YEAR_TEXT =
    QStringLiteral("ผลการคัดกรองตามปีงบประมาณ (คำนวณจากข้อมูลสะสมทั้งหมด)");
inline const QString EXPORT_RESULTS_TEXT = QStringLiteral("💾 บันทึกผลเป็น Excel");
inline const QString CHOOSE_ZIPS_TITLE = QStringLiteral("เลือกไฟล์ ZIP 43 แฟ้ม");
// Qt's file dialog reads the pattern from the brackets, so a translation may change the words
// before them but must keep "(*.zip)".
inline const QString HDC_ZIP_FILTER = QStringLiteral("Zip files (*.zip)");
// Ends in a colon and a space so that the file names can follow directly.
inline QString chosen_files_text(qsizetype files) {
    return QStringLiteral("เลือกแล้ว %1 ไฟล์: ").arg(files);
}
inline const QString SUCCESS_TITLE = QStringLiteral("สำเร็จ");
inline const QString WARNING_TITLE = QStringLiteral("แจ้งเตือน");
inline const QString RUN_SUCCEEDED_TEXT =
    QStringLiteral("ประมวลผลและอัปเดตข้อมูล 43 แฟ้มสะสมสำเร็จแล้ว!");
inline const QString RUN_STOPPED_TEXT = QStringLiteral("หยุดทำงานเนื่องจากข้อผิดพลาด");
// After a failed run the table, the chart and the Excel export can still hold older results. at is
// the time of the run they came from, not of the one that failed.
inline QString earlier_results_note(const QString& at) {
    return QStringLiteral(
               "ผลที่แสดงอยู่ในตาราง กราฟ และที่บันทึกเป็น Excel ได้ "
               "เป็นผลจากการประมวลผลเมื่อ %1 ไม่ใช่ของการประมวลผลครั้งนี้")
        .arg(at);
}
inline QString results_from_text(const QString& at) {
    return QStringLiteral("ผลจากการประมวลผลเมื่อ %1").arg(at);
}
// This suffix and the next open with the same dot, ready to follow results_from_text(). The second
// says that receipt is unconfirmed, which is not the same as a failed upload.
inline const QString SENT_SUFFIX = QStringLiteral(" · ส่งถึง อบจ. แล้ว");
inline const QString UNCONFIRMED_SUFFIX = QStringLiteral(" · ยังไม่ได้รับการยืนยันว่าส่งถึง อบจ.");
// at is the time of the failed run here, while results_from_text() takes the time of the results
// on show. Mixing them up would date old results as new.
inline QString failed_run_suffix(const QString& at) {
    return QStringLiteral(" · ⚠ การประมวลผลเมื่อ %1 ไม่สำเร็จ ผลนี้เป็นของครั้งก่อน").arg(at);
}
inline QString export_results_tip(const QString& at) {
    return QStringLiteral("บันทึกผลจากการประมวลผลเมื่อ %1").arg(at);
}
// The number is filled first and the two texts together after it. day comes already formatted and
// must suit a file name, so a form with slashes will not do.
inline QString results_file_name(std::size_t indicators, const QString& hospcode,
                                 const QString& day) {
    return QStringLiteral("ผล%1ตัวชี้วัด_%2_%3.xlsx").arg(indicators).arg(hospcode, day);
}
inline const QString EMPTY_STORE_TEXT =
    QStringLiteral("ยังไม่มีข้อมูลในคลัง local_hdc.db\nกรุณานำเข้าไฟล์ ZIP 43 แฟ้มก่อน");

// ---- the store and its import -------------------------------------------------------------------

inline const QString STORE_CLOSED_TEXT = QStringLiteral("ฐานข้อมูล local_hdc.db ถูกปิดแล้ว");
// SQLite reaches a table's hidden row number by any of these three names, but a real column of the
// same name hides it. With all three taken there is no name left to sort the rows by.
inline const QString STORE_ROWID_NAMES_TAKEN_TEXT = QStringLiteral(
    "ฐานข้อมูล local_hdc.db: ตารางที่มีคอลัมน์ชื่อ rowid, _rowid_ และ oid ครบทั้งสามชื่อ จัดลำดับแถวไม่ได้");
// Filling both markers at once matters here, as a path may itself contain a percent sign and a
// digit.
inline QString store_open_failed_text(const QString& path, const QString& why) {
    return QStringLiteral("เปิดฐานข้อมูล %1 ไม่ได้: %2").arg(path, why);
}
inline QString sidecar_error_text(const QString& why) {
    return QStringLiteral("ไฟล์ดัชนีของฐานข้อมูล local_hdc.db ผิดพลาด: %1").arg(why);
}
inline QString file_open_failed_text(const QString& file, const QString& why) {
    return QStringLiteral("เปิดไฟล์ %1 ไม่ได้: %2").arg(file, why);
}
// Lack of space in the temporary folder is offered as a possible cause; the actual reason follows
// in brackets.
inline QString spill_failed_text(const QString& path, const QString& why) {
    return QStringLiteral("ใช้แฟ้มชั่วคราวระหว่างรวมข้อมูลไม่ได้ (พื้นที่ว่างในโฟลเดอร์ชั่วคราวอาจไม่พอ): %1 (%2)")
        .arg(path, why);
}
inline const QString MERGED_ROW_GONE_TEXT =
    QStringLiteral("ฐานข้อมูล local_hdc.db ผิดพลาด: แถวที่เพิ่งเขียนหายไประหว่างรวมข้อมูล");
// The 2000 is SQLite's default limit on columns in a table. The reader's bound of 1,000 applies to
// one file, but a table that gains new columns from several files can still fill up.
inline QString table_columns_full_text(const QString& table) {
    return QStringLiteral("ตาราง %1 มีคอลัมน์ครบ 2000 คอลัมน์แล้ว เพิ่มคอลัมน์ใหม่ของแฟ้มนี้ไม่ได้").arg(table);
}
inline QString zip_open_failed_text(const QString& zip_name, const QString& reason) {
    return QStringLiteral("เปิดไฟล์ ZIP ไม่ได้: %1 (%2)").arg(zip_name, reason);
}
// Has its own wording because the cause is known, a missing password, so no technical reason is
// added as in entry_unreadable_text().
inline QString entry_encrypted_text(const QString& entry, const QString& zip_name) {
    return QStringLiteral("แฟ้ม %1 ใน %2 ถูกเข้ารหัสไว้ อ่านไม่ได้เพราะไม่มีรหัสผ่าน").arg(entry, zip_name);
}
inline QString entry_unreadable_text(const QString& entry, const QString& zip_name,
                                     const QString& reason) {
    // Entry and ZIP names come from outside the program, so all three values are filled in a
    // single pass and markers inside them are left alone.
    return QStringLiteral("อ่านแฟ้ม %1 ใน %2 ไม่ได้ (%3)").arg(entry, zip_name, reason);
}

}  // namespace meridan
