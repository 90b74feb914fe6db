/*
 * Writes two ZIP exports of the demo unit in the pipe-separated 43-file layout and returns their
 * names. One list of visits is built first, along with the diagnosis and specialpp rows that carry
 * each visit's SEQ; the start of the current fiscal year then cuts all three lists into an earlier
 * and a later export. The random draws share one generator with a fixed seed, so their order is
 * part of the result: a draw added, removed or moved changes the values drawn after it. The
 * person, home and chronic tables come from the same people, which keeps PID and HID matching
 * across the files.
 */
#include <QDir>
#include <QHash>
#include <QStringList>

#include "demo_files.h"

namespace demo {
namespace {

QString ymd(const QDate& d) {
    return d.toString(QStringLiteral("yyyyMMdd"));
}

/// One 43-file data set: a header and pipe-separated lines.
struct Table {
    QString name;
    QStringList columns;
    // Cells are matched to columns by position alone, so a new column needs a cell at the same
    // place in each row.
    QList<QStringList> rows;
    // Cells are joined unescaped, so a value must not hold a pipe or a line break. The last line
    // ends in eol too, and a table without rows still gives its header line.
    QByteArray bytes(const QString& eol) const {
        QString out = columns.join(u'|') + eol;
        for (const QStringList& r : rows) out += r.join(u'|') + eol;
        return out.toUtf8();
    }
};

struct Visit {
    int pid;
    QDate day;
    // Ties the service, diagnosis and specialpp rows of one visit together.
    QString seq;
};

// Completed years: the year difference, less one while the birthday is still to come in that year.
// Born 1990-06-15, a person is 34 on 2025-06-14 and 35 the day after.
int age_on(const QDate& birth, const QDate& day) {
    int age = day.year() - birth.year();
    if (day.month() < birth.month() || (day.month() == birth.month() && day.day() < birth.day()))
        --age;
    return age;
}

}  // namespace

// Needs at least 118 people, because the hepatitis patients are taken from fixed places in the
// list, the last at index 40 + 7 * 11 = 117. The returned names are bare file names without `dir`,
// the earlier export first.
QStringList write_hdc43_zips(const DemoData& d, const QString& dir) {
    Rng rng(0x484443ULL);
    const QString hc = d.hospcode;
    // The fiscal year starts on 1 October and is named after the calendar year it ends in. For
    // 2025-03-10 y0 is 2025 and current_start 2024-10-01; for 2025-11-05 they are 2026 and
    // 2025-10-01.
    const int y0 = d.today.month() >= 10 ? d.today.year() + 1 : d.today.year();
    const QDate current_start(y0 - 1, 10, 1);
    const QString provider = hc + QStringLiteral("00001");

    // Makes no random draws, so it can be called for both exports without disturbing the other
    // tables. `updated` becomes D_UPDATE on every row, and `later` only switches on the two
    // discharges.
    auto person_table = [&](const QDate& updated, bool later) {
        Table t{QStringLiteral("person"),
                {QStringLiteral("HOSPCODE"), QStringLiteral("CID"), QStringLiteral("PID"),
                 QStringLiteral("HID"), QStringLiteral("PRENAME"), QStringLiteral("NAME"),
                 QStringLiteral("LNAME"), QStringLiteral("HN"), QStringLiteral("SEX"),
                 QStringLiteral("BIRTH"), QStringLiteral("MSTATUS"), QStringLiteral("NATION"),
                 QStringLiteral("RELIGION"), QStringLiteral("TYPEAREA"),
                 QStringLiteral("DISCHARGE"), QStringLiteral("DDISCHARGE"),
                 QStringLiteral("TELEPHONE"), QStringLiteral("MOBILE"), QStringLiteral("D_UPDATE")},
                {}};
        int i = 0;
        for (const Person& p : d.people) {
            QString discharge = p.discharge;
            QString ddischarge;
            // The later export knows of two people who moved away since.
            if (later && (i == 30 || i == 31)) {
                discharge = QStringLiteral("1");
                ddischarge = ymd(d.today.addDays(-20));
            }
            // The prename goes out as a code: women are split by their title, everyone else gets
            // 003 whatever the title says.
            const QString prename =
                p.sex == 2 ? (p.prename == QStringLiteral("นาง") ? QStringLiteral("005")
                                                                 : QStringLiteral("004"))
                           : QStringLiteral("003");
            // HN repeats the PID. Every ninth person, starting with the first, has the literal
            // text NULL as TELEPHONE while the others have an empty cell, so a reader of the file
            // meets both spellings of a missing value.
            t.rows << QStringList{hc,
                                  p.cid,
                                  QString::number(p.pid),
                                  QString::number(p.hid),
                                  prename,
                                  p.fname,
                                  p.lname,
                                  QString::number(p.pid),
                                  QString::number(p.sex),
                                  ymd(p.birth),
                                  QStringLiteral("2"),
                                  p.nation,
                                  QStringLiteral("01"),
                                  p.typearea,
                                  discharge,
                                  ddischarge,
                                  i % 9 == 0 ? QStringLiteral("NULL") : QString(),
                                  p.mobile,
                                  ymd(updated) + QStringLiteral("120000")};
            ++i;
        }
        return t;
    };

    QList<Visit> visits;
    QList<QStringList> diag_rows, pp_rows;
    int seq_no = 1;
    // The SEQ is the day as yyMMdd plus a running number padded to five digits: the first visit,
    // if on 2019-10-15, gets 19101500001. The number is never reset, so a SEQ stays unique across
    // both exports. The visit is handed back by value because `visits` may move its items when it
    // grows.
    auto new_visit = [&](int pid, const QDate& day) {
        Visit v{pid, day,
                QStringLiteral("%1%2")
                    .arg(day.toString(QStringLiteral("yyMMdd")))
                    .arg(seq_no++, 5, 10, QChar(u'0'))};
        visits << v;
        return v;
    };
    // The service day must stay at index 3 here and in `pp`, because `split` reads it back from
    // there.
    auto diag = [&](const Visit& v, const QString& code, const QString& type) {
        diag_rows << QStringList{hc,
                                 QString::number(v.pid),
                                 v.seq,
                                 ymd(v.day),
                                 type,
                                 code,
                                 QStringLiteral("00100"),
                                 provider,
                                 ymd(v.day) + QStringLiteral("150000")};
    };
    auto pp = [&](const Visit& v, const QString& code) {
        pp_rows << QStringList{hc,
                               QString::number(v.pid),
                               v.seq,
                               ymd(v.day),
                               QStringLiteral("1"),
                               code,
                               hc,
                               provider,
                               ymd(v.day) + QStringLiteral("150000")};
    };

    // Known hepatitis patients, diagnosed years ago: left out of the hepatitis targets.
    for (int i = 0; i < 8; ++i) {
        // Takes people 40, 51, 62 and so on up to 117; the first five get B181, the last three
        // B182. The chronic table below repeats this index formula and this split, so the two must
        // change together.
        const Person& p = d.people[40 + i * 11];
        // With current_start 2024-10-01 the visits fall between 2019-10-01 and 2020-07-27, which
        // puts them all in the earlier export.
        const Visit v = new_visit(p.pid, current_start.addYears(-5).addDays(rng.between(0, 300)));
        diag(v, i < 5 ? QStringLiteral("B181") : QStringLiteral("B182"), QStringLiteral("1"));
    }

    // Screenings of the current fiscal year and the five before it.
    for (int y = y0 - 5; y <= y0; ++y) {
        const QDate start(y - 1, 10, 1);
        // The current fiscal year is cut off at yesterday, so that no screening lies in the
        // future; past years run to 30 September.
        const QDate end = qMin(QDate(y, 9, 30), d.today.addDays(-1));
        const int span = int(start.daysTo(end));
        for (const Person& p : d.people) {
            if (p.nation != QLatin1String("099")) continue;
            // One day per person and fiscal year, shared by all screenings of that year. It is
            // drawn before the birth check, so a person who is skipped as not yet born still uses
            // up a draw.
            const QDate day = start.addDays(rng.between(0, span));
            if (day < p.birth) continue;
            const int age = age_on(p.birth, day);
            struct Screen {
                QString code;
                QString dx;
            };
            QList<Screen> screens;
            // Both age limits are included, and the age is that on the drawn day. The chance is
            // drawn only when the age fits, so changing a limit also shifts the draws of everyone
            // after.
            if (age >= 50 && age <= 70 && rng.chance(18)) {
                screens << Screen{
                    rng.chance(85) ? QStringLiteral("1B0060") : QStringLiteral("1B0061"),
                    QStringLiteral("Z121")};
            }
            if (p.sex == 2 && age >= 30 && age <= 60 && rng.chance(14)) {
                screens << Screen{QStringLiteral("1B0046"), QStringLiteral("Z124")};
            }
            // This goes by birth year and not by age, so the group stays the same in every fiscal
            // year of the loop.
            if (p.birth.year() <= 1992 && rng.chance(9)) {
                screens << Screen{
                    rng.chance(90) ? QStringLiteral("1B0101") : QStringLiteral("1B0100"),
                    QStringLiteral("Z115")};
            }
            // Drawn independently of the block above: one person can get both screenings in the
            // same year, each with Z115 as its diagnosis.
            if (p.birth.year() <= 1992 && rng.chance(7)) {
                screens << Screen{
                    rng.chance(90) ? QStringLiteral("1B0111") : QStringLiteral("1B0110"),
                    QStringLiteral("Z115")};
            }
            for (const Screen& s : screens) {
                // Each screening is a visit of its own, so two on the same day have different SEQ
                // values and their diagnoses cannot be mixed up.
                const Visit v = new_visit(p.pid, day);
                // A few screenings were keyed without a diagnosis: they do not count.
                if (!rng.chance(8)) diag(v, s.dx, QStringLiteral("1"));
                // Written even when the diagnosis was left out, so some specialpp rows have no
                // diagnosis row with the same SEQ.
                pp(v, s.code);
            }
        }
        // Ordinary visits, so that the files look like a unit's export.
        for (int i = 0; i < 120; ++i) {
            // Drawn from everybody, whatever the nation, and the same person can come up more than
            // once. These visits get a diagnosis but no specialpp row.
            const Person& p = d.people[rng.below(int(d.people.size()))];
            const Visit v = new_visit(p.pid, start.addDays(rng.between(0, span)));
            diag(v, rng.chance(50) ? QStringLiteral("I10") : QStringLiteral("J00"),
                 QStringLiteral("1"));
        }
    }

    // Fills the three tables for one export, replacing whatever they held. The rows keep the order
    // in which they were made, which runs by fiscal year and not by date.
    auto split = [&](bool later, Table& service, Table& dx, Table& spp) {
        service = Table{
            QStringLiteral("service"),
            {QStringLiteral("HOSPCODE"), QStringLiteral("PID"), QStringLiteral("HN"),
             QStringLiteral("SEQ"), QStringLiteral("DATE_SERV"), QStringLiteral("TIME_SERV"),
             QStringLiteral("LOCATION"), QStringLiteral("INTIME"), QStringLiteral("INSTYPE"),
             QStringLiteral("INSID"), QStringLiteral("MAIN"), QStringLiteral("TYPEIN"),
             QStringLiteral("SERVPLACE"), QStringLiteral("TYPEOUT"), QStringLiteral("PRICE"),
             QStringLiteral("PAYPRICE"), QStringLiteral("ACTUALPAY"), QStringLiteral("D_UPDATE")},
            {}};
        dx = Table{
            QStringLiteral("diagnosis_opd"),
            {QStringLiteral("HOSPCODE"), QStringLiteral("PID"), QStringLiteral("SEQ"),
             QStringLiteral("DATE_SERV"), QStringLiteral("DIAGTYPE"), QStringLiteral("DIAGCODE"),
             QStringLiteral("CLINIC"), QStringLiteral("PROVIDER"), QStringLiteral("D_UPDATE")},
            {}};
        spp = Table{
            QStringLiteral("specialpp"),
            {QStringLiteral("HOSPCODE"), QStringLiteral("PID"), QStringLiteral("SEQ"),
             QStringLiteral("DATE_SERV"), QStringLiteral("SERVPLACE"), QStringLiteral("PPSPECIAL"),
             QStringLiteral("PPSPLACE"), QStringLiteral("PROVIDER"), QStringLiteral("D_UPDATE")},
            {}};
        // The two halves meet without gap or overlap: with current_start 2024-10-01, a visit on
        // 2024-09-30 goes to the earlier export and one on 2024-10-01 to the later.
        auto in_part = [&](const QDate& day) {
            return later ? day >= current_start : day < current_start;
        };
        for (const Visit& v : visits) {
            if (!in_part(v.day)) continue;
            service.rows << QStringList{hc,
                                        QString::number(v.pid),
                                        QString::number(v.pid),
                                        v.seq,
                                        ymd(v.day),
                                        QStringLiteral("093000"),
                                        QStringLiteral("1"),
                                        QStringLiteral("1"),
                                        QStringLiteral("0100"),
                                        QString(),
                                        hc,
                                        QStringLiteral("1"),
                                        QStringLiteral("1"),
                                        QStringLiteral("1"),
                                        QStringLiteral("50.00"),
                                        QStringLiteral("0.00"),
                                        QStringLiteral("0.00"),
                                        ymd(v.day) + QStringLiteral("150000")};
        }
        for (const QStringList& r : diag_rows) {
            // Index 3 is DATE_SERV, written from the visit's own day, so a diagnosis lands in the
            // same export as its service row.
            if (in_part(QDate::fromString(r[3], QStringLiteral("yyyyMMdd")))) dx.rows << r;
        }
        for (const QStringList& r : pp_rows) {
            if (in_part(QDate::fromString(r[3], QStringLiteral("yyyyMMdd")))) spp.rows << r;
        }
    };

    Table home{QStringLiteral("home"),
               {QStringLiteral("HOSPCODE"), QStringLiteral("HID"), QStringLiteral("HOUSE"),
                QStringLiteral("VILLAGE"), QStringLiteral("TAMBON"), QStringLiteral("AMPUR"),
                QStringLiteral("CHANGWAT"), QStringLiteral("D_UPDATE")},
               {}};
    // One row for every house number from 501 up to that of the last person, so the list of people
    // must end with the highest hid for each HID to be found here.
    for (int hid = 501; hid <= d.people.last().hid; ++hid) {
        home.rows << QStringList{hc,
                                 QString::number(hid),
                                 QStringLiteral("%1/%2").arg(hid - 400).arg(rng.between(1, 9)),
                                 QStringLiteral("0%1").arg(rng.between(1, 9)),
                                 QStringLiteral("01"),
                                 QStringLiteral("01"),
                                 QStringLiteral("99"),
                                 ymd(current_start) + QStringLiteral("000000")};
    }
    Table chronic{QStringLiteral("chronic"),
                  {QStringLiteral("HOSPCODE"), QStringLiteral("PID"), QStringLiteral("DATE_DIAG"),
                   QStringLiteral("CHRONIC"), QStringLiteral("HOSP_DX"),
                   QStringLiteral("TYPEDISCH"), QStringLiteral("D_UPDATE")},
                  {}};
    for (int i = 0; i < 8; ++i) {
        const Person& p = d.people[40 + i * 11];
        chronic.rows << QStringList{hc,
                                    QString::number(p.pid),
                                    ymd(current_start.addYears(-5)),
                                    i < 5 ? QStringLiteral("B181") : QStringLiteral("B182"),
                                    hc,
                                    QStringLiteral("03"),
                                    ymd(current_start) + QStringLiteral("000000")};
    }

    QStringList names;
    {
        Table service, dx, spp;
        split(false, service, dx, spp);
        const QString name =
            QStringLiteral("F43_%1_%2.zip").arg(hc, ymd(current_start.addDays(-1)));
        // The earlier export is dated the last day of the previous fiscal year, in its name as
        // well as in the person rows. For 2025-03-10 and unit 03845 it is F43_03845_20240930.zip.
        const Table person = person_table(current_start.addDays(-1), false);
        write_zip(
            QDir(dir).filePath(name),
            {{QStringLiteral("person.txt"), person.bytes(QStringLiteral("\n"))},
             {QStringLiteral("home.txt"), home.bytes(QStringLiteral("\n"))},
             {QStringLiteral("service.txt"), service.bytes(QStringLiteral("\n"))},
             {QStringLiteral("diagnosis_opd.txt"), dx.bytes(QStringLiteral("\n"))},
             {QStringLiteral("specialpp.txt"), spp.bytes(QStringLiteral("\n"))},
             {QStringLiteral("chronic.txt"), chronic.bytes(QStringLiteral("\n"))},
             {QStringLiteral("export_info.xml"),
              QByteArrayLiteral("<?xml version=\"1.0\"?><export kind=\"43files\" demo=\"1\"/>\n")}},
            ZipCrypto::None);
        names << name;
    }
    {
        // The later export comes from another program version: a folder, upper-case names and CR
        // LF.
        Table service, dx, spp;
        split(true, service, dx, spp);
        const QString folder = QStringLiteral("F43_%1_%2/").arg(hc, ymd(d.today));
        const QString name = QStringLiteral("F43_%1_%2.zip").arg(hc, ymd(d.today));
        const QString crlf = QStringLiteral("\r\n");
        const Table person = person_table(d.today, true);
        // Carries no home or chronic table: those are found only in the earlier export, so a
        // reader needs both ZIPs to see the known patients.
        write_zip(QDir(dir).filePath(name),
                  {{folder + QStringLiteral("PERSON.TXT"), person.bytes(crlf)},
                   {folder + QStringLiteral("SERVICE.TXT"), service.bytes(crlf)},
                   {folder + QStringLiteral("DIAGNOSIS_OPD.TXT"), dx.bytes(crlf)},
                   {folder + QStringLiteral("SPECIALPP.TXT"), spp.bytes(crlf)}},
                  ZipCrypto::None);
        names << name;
    }
    return names;
}

}  // namespace demo
