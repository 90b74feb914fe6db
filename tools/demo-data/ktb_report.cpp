/*
 * Builds the bank's payment report as CSV text: heading lines, a title row, then numbered claim
 * lines for people of the demo unit. Each claim picks a person, an activity and an amount, and
 * `add` draws the day and appends the line. A few lines are irregular on purpose, with a blank
 * before the citizen ID, no ID at all or no content. The generator has its own fixed seed, so the
 * order of the draws must stay as it is for the same report to come out.
 */
#include <QLocale>
#include <QStringList>

#include "demo_files.h"

namespace demo {
namespace {

// Quotes a field only when it needs it, doubling the quotes inside: 1,500.00 goes out with quotes
// around it, 60.00 stays bare.
QString csv(const QString& s) {
    if (!s.contains(u',') && !s.contains(u'"') && !s.contains(u'\n')) return s;
    return u'"' + QString(s).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

// Buddhist Era year, 543 ahead: 2025-03-05 becomes 05/03/2568.
QString thai_date(const QDate& d) {
    return QStringLiteral("%1/%2/%3")
        .arg(d.day(), 2, 10, QChar(u'0'))
        .arg(d.month(), 2, 10, QChar(u'0'))
        .arg(d.year() + 543);
}

}  // namespace

QByteArray ktb_report_csv(const DemoData& d) {
    Rng rng(0x4b5442ULL);
    // Fixed to US English so that amounts get a comma for thousands and a point for decimals on
    // every machine.
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    QStringList lines;
    // Seven lines of report heading before the column titles.
    lines << csv(QStringLiteral("รายงานการจ่ายเงินค่าบริการสาธารณสุข (ข้อมูลตัวอย่าง)"))
          << csv(QStringLiteral("ธนาคารกรุงไทย จำกัด (มหาชน) - ระบบจ่ายตรงค่าบริการ"))
          << QStringLiteral("หน่วยบริการ,%1,รพ.สต.ตัวอย่างเมริดาน").arg(d.hospcode)
          << QStringLiteral("งวดการจ่าย,%1").arg(thai_date(d.today.addDays(-d.today.day() + 1)))
          << QStringLiteral("วันที่ออกรายงาน,%1").arg(thai_date(d.today))
          << QStringLiteral("จำนวนเงินเป็นบาท,") << QStringLiteral("-,-");
    lines << QStringLiteral(
        "ลำดับ,เลขที่ขอเบิกจ่าย,หมายเลขบัตรประชาชน,วันที่เข้ารับบริการ,กิจกรรม,จำนวนเงิน,"
        "สถานะการจ่าย,หมายเหตุ");

    const QStringList acts = catalogue_activities();
    int n = 0;
    auto add = [&](const QString& cid, const QString& act, double amount) {
        ++n;
        const QDate day = d.today.addDays(-rng.between(10, 120));
        lines
            << QStringList{QString::number(n),
                           QStringLiteral("KTB%1%2").arg(d.today.year() + 543).arg(700000 + n * 37),
                           cid,
                           thai_date(day),
                           csv(act),
                           csv(en.toString(amount, 'f', 2)),
                           n % 17 == 0 ? QStringLiteral("รอตรวจสอบ") : QStringLiteral("จ่ายแล้ว"),
                           QString()}
                   .join(u',');
    };
    for (int i = 0; i < 126; ++i) {
        const Person& p = d.people[(i * 7) % d.people.size()];
        const QString act = acts[rng.below(int(acts.size()))];
        // Amounts of a month's claims of one person and activity, some above a thousand.
        const double amount =
            (act.contains(QStringLiteral("HPV")) ? 250.0 : 60.0) * rng.between(1, 24);
        QString cid = p.cid;
        if (i == 5)
            cid =
                QStringLiteral(" %1").arg(d.people[0].cid);  // person of line 1 again, with a blank
        add(cid, act, amount);
        // Seven commas make eight empty cells, one per column; the line after i == 80 has no
        // commas at all. Neither takes a number.
        if (i == 40) lines << QStringLiteral(",,,,,,,");  // an empty line of the export
        if (i == 80) lines << QString();
    }
    add(QString(), acts[0], 1500.0);  // a claim whose citizen ID the bank left empty
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

}  // namespace demo
