/*
 * Writes the claim lines as an .xlsx file with libxlsxwriter and returns its bytes. The library
 * writes to a path, so the workbook is built in a temporary folder, closed, and read back before
 * the folder goes on return. Title lines come first, then the header, then one row per claim in
 * the order of d.claims. Each claim's cid_kind and date_kind choose how its CID and date are
 * stored, so one sheet can mix number, text, date and empty cells.
 */
#include <xlsxwriter.h>

#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

#include "demo_files.h"

namespace demo {
namespace {

lxw_datetime to_lxw(const QDateTime& t) {
    return lxw_datetime{t.date().year(), t.date().month(),  t.date().day(),
                        t.time().hour(), t.time().minute(), double(t.time().second())};
}

// Day and month are padded to two digits and the year is that of the Buddhist Era, 543 ahead: 5
// March 2024 gives 05/03/2567.
QString thai_date(const QDate& d) {
    return QStringLiteral("%1/%2/%3")
        .arg(d.day(), 2, 10, QChar(u'0'))
        .arg(d.month(), 2, 10, QChar(u'0'))
        .arg(d.year() + 543);
}

// Turns the library's returned error codes into exceptions, so that a failed write cannot pass
// unnoticed.
void check(lxw_error e, const char* what) {
    if (e != LXW_NO_ERROR) throw std::runtime_error(std::string(what) + ": " + lxw_strerror(e));
}

}  // namespace

QByteArray claims_workbook(const DemoData& d) {
    QTemporaryDir tmp;
    if (!tmp.isValid()) throw std::runtime_error("no temporary folder for the workbook");
    const QByteArray path = tmp.filePath(QStringLiteral("claims.xlsx")).toLocal8Bit();

    lxw_workbook* wb = workbook_new(path.constData());
    if (!wb) throw std::runtime_error("cannot create the claims workbook");
    lxw_worksheet* ws = workbook_add_worksheet(wb, "รายงาน");

    lxw_format* title = workbook_add_format(wb);
    format_set_bold(title);
    format_set_font_size(title, 14);
    lxw_format* head = workbook_add_format(wb);
    format_set_bold(head);
    format_set_bg_color(head, 0xDDEBF7);
    format_set_border(head, LXW_BORDER_THIN);
    lxw_format* cid_number = workbook_add_format(wb);
    // Format 0 shows all 13 digits; under the General format a spreadsheet shortens so long a
    // number to something like 1.23457E+12.
    format_set_num_format(cid_number, "0");
    lxw_format* day = workbook_add_format(wb);
    format_set_num_format(day, "dd/mm/yyyy");
    lxw_format* day_time = workbook_add_format(wb);
    format_set_num_format(day_time, "dd/mm/yyyy hh:mm");
    lxw_format* money = workbook_add_format(wb);
    format_set_num_format(money, "#,##0.00");

    auto text = [&](int r, int c, const QString& s, lxw_format* f = nullptr) {
        check(worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), s.toUtf8().constData(), f),
              "write text");
    };

    // Title lines above the table, as the bank's own report has them.
    text(0, 0, QStringLiteral("รายงานผลการเบิกจ่ายค่าบริการสร้างเสริมสุขภาพและป้องกันโรค (ข้อมูลตัวอย่าง)"),
         title);
    text(1, 0, QStringLiteral("หน่วยบริการ: %1 รพ.สต.ตัวอย่างเมริดาน").arg(d.hospcode));
    text(2, 0, QStringLiteral("ข้อมูล ณ วันที่ %1").arg(thai_date(d.today)));

    // Rows count from 0, so the header is the sheet's fifth row with a blank one above it, and the
    // first claim, at r = 5, is numbered 5 - 4 = 1.
    const int header = 4;
    const QStringList titles = {QStringLiteral("ลำดับ"),        QStringLiteral("หมายเลขบัตรประชาชน"),
                                QStringLiteral("ชื่อ - นามสกุล"), QStringLiteral("วันที่เข้ารับบริการ"),
                                QStringLiteral("กิจกรรม"),      QStringLiteral("จำนวนเงิน"),
                                QStringLiteral("สถานะ")};
    for (int c = 0; c < titles.size(); ++c) text(header, c, titles[c], head);

    int r = header + 1;
    for (const ClaimLine& line : d.claims) {
        check(worksheet_write_number(ws, lxw_row_t(r), 0, r - header, nullptr), "write number");
        switch (line.cid_kind) {
            case CidKind::NumberCell:
                // A 13-digit number is below 2^53, so the double holds it exactly.
                check(worksheet_write_number(ws, lxw_row_t(r), 1, line.cid.toDouble(), cid_number),
                      "write CID");
                break;
            case CidKind::TextCell:
                text(r, 1, line.cid);
                break;
            case CidKind::PaddedText:
                // One space on each side, which a reader has to trim before it compares the CID.
                text(r, 1, QStringLiteral(" %1 ").arg(line.cid));
                break;
            // The cell stays unwritten while the rest of the row is filled in.
            case CidKind::Empty:
                break;
        }
        text(r, 2, line.name);
        switch (line.date_kind) {
            case DateKind::DateCell: {
                lxw_datetime dt = to_lxw(line.when);
                // The cell's value takes the time of day from dt as well and the format merely
                // hides it, so a pure date needs line.when at midnight.
                check(worksheet_write_datetime(ws, lxw_row_t(r), 3, &dt, day), "write date");
                break;
            }
            case DateKind::DateTimeCell: {
                lxw_datetime dt = to_lxw(line.when);
                check(worksheet_write_datetime(ws, lxw_row_t(r), 3, &dt, day_time), "write date");
                break;
            }
            case DateKind::IsoText:
                text(r, 3, line.when.date().toString(Qt::ISODate));
                break;
            case DateKind::ThaiText:
                text(r, 3, thai_date(line.when.date()));
                break;
            case DateKind::Empty:
                break;
        }
        text(r, 4, line.activity);
        check(worksheet_write_number(ws, lxw_row_t(r), 5, line.amount, money), "write amount");
        text(r, 6, QStringLiteral("อนุมัติ"));
        ++r;
    }
    worksheet_set_column(ws, 0, 0, 7, nullptr);
    worksheet_set_column(ws, 1, 1, 18, nullptr);
    worksheet_set_column(ws, 2, 2, 28, nullptr);
    worksheet_set_column(ws, 3, 3, 18, nullptr);
    worksheet_set_column(ws, 4, 4, 48, nullptr);
    worksheet_set_column(ws, 5, 6, 12, nullptr);
    // The library puts the file together only now, so write errors can first show here. The call
    // also frees wb with its sheet and formats, which must not be used afterwards.
    check(workbook_close(wb), "close workbook");

    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read back the claims workbook");
    return f.readAll();
}

}  // namespace demo
