/*
 * Builds the demo unit in memory: providers, people, their visits and the claim lines, each line
 * marked in expect with what should become of it. make_demo draws everything from one Rng with a
 * fixed seed, so adding, removing or reordering a draw can change whatever is drawn after it.
 * Providers and people come first because visits and claims refer to them by username, pid and
 * CID; a claim meant as a duplicate gets its visit in the same step. Dates are counted back from
 * the given day, and the claim lines are shuffled last.
 */
#include "demo_model.h"

#include <QHash>
#include <QSet>

#include "jhcis/activity_catalogue.h"

namespace demo {

// One SplitMix64 step: the state moves on by a fixed odd amount, and the shifts and
// multiplications mix it into the result. Unsigned overflow wraps, so the sequence is the same on
// every platform.
std::uint64_t Rng::next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Gives 0 to n - 1. For n of zero or less it returns 0 without a draw, so the sequence does not
// move on.
int Rng::below(int n) {
    return n <= 0 ? 0 : int(next() % std::uint64_t(n));
}
// Both ends are included: between(1, 8) is 1 + below(8), so 1 to 8. With hi below lo it returns
// lo.
int Rng::between(int lo, int hi) {
    return lo + below(hi - lo + 1);
}
bool Rng::chance(int percent) {
    return below(100) < percent;
}

QString make_cid(Rng& rng) {
    int digits[13];
    digits[0] = rng.between(1, 8);
    for (int i = 1; i < 12; ++i) digits[i] = rng.below(10);
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += digits[i] * (13 - i);
    // The check digit. The first twelve digits are weighted 13 down to 2: for 100000000000 the sum
    // is 13, 13 % 11 = 2 and 11 - 2 = 9, giving 1000000000009. The last % 10 brings the results 10
    // and 11 down to the single digits 0 and 1.
    digits[12] = (11 - sum % 11) % 10;
    QString s;
    for (int d : digits) s += QChar(u'0' + d);
    return s;
}

QStringList catalogue_activities() {
    // make_demo picks from this list by position, so reordering it changes which activity a claim
    // gets.
    const QStringList order = {
        QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ บี"),
        QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ ซี"),
        QStringLiteral("ค่าบริการเก็บตัวอย่าง HPV DNA"),
        QStringLiteral("ฉีดวัคซีนป้องกันโรคไข้หวัดใหญ่ตามฤดูกาล(7กลุ่มเสี่ยง)"),
    };
    // The demo must follow the program's own catalogue; a renamed entry should fail loudly here.
    for (const QString& a : order) {
        if (!meridan::ACTIVITY_CODE_MAP().contains(a))
            qFatal("activity missing from the catalogue");
    }
    return order;
}

namespace {

const QList<QString> MALE_NAMES = {
    QStringLiteral("สมชาย"), QStringLiteral("วิชัย"),  QStringLiteral("ประเสริฐ"),
    QStringLiteral("สุรชัย"),  QStringLiteral("อนุชา"), QStringLiteral("ธนากร"),
    QStringLiteral("กิตติ"),   QStringLiteral("บุญมี"),  QStringLiteral("สมศักดิ์"),
    QStringLiteral("ณัฐพล"),  QStringLiteral("ปิยะ"),  QStringLiteral("เอกชัย"),
    QStringLiteral("ชาตรี"),  QStringLiteral("วีระ"),  QStringLiteral("สมบัติ"),
    QStringLiteral("ทองดี")};
const QList<QString> FEMALE_NAMES = {
    QStringLiteral("มาลี"),   QStringLiteral("สุดา"),     QStringLiteral("ปราณี"),
    QStringLiteral("วันเพ็ญ"), QStringLiteral("สมใจ"),    QStringLiteral("อรุณี"),
    QStringLiteral("กัญญา"),  QStringLiteral("นภา"),     QStringLiteral("พรทิพย์"),
    QStringLiteral("รัตนา"),  QStringLiteral("จันทร์เพ็ญ"), QStringLiteral("บุษบา"),
    QStringLiteral("ศิริพร"),  QStringLiteral("ลำดวน"),   QStringLiteral("ทองใบ"),
    QStringLiteral("สายสุนีย์")};
const QList<QString> LAST_NAMES = {
    QStringLiteral("ใจดี"),    QStringLiteral("ศรีสุข"),    QStringLiteral("มีสุข"),
    QStringLiteral("รักษ์ดี"),   QStringLiteral("แก้วมณี"),   QStringLiteral("บุญมา"),
    QStringLiteral("ทองคำ"),  QStringLiteral("สุขสวัสดิ์"),  QStringLiteral("พรหมมา"),
    QStringLiteral("วงศ์ใหญ่"), QStringLiteral("จันทร์หอม"), QStringLiteral("เมืองแก้ว"),
    QStringLiteral("ศรีเมือง"), QStringLiteral("คำภา"),    QStringLiteral("นาคสวัสดิ์"),
    QStringLiteral("ปัญญาดี"),  QStringLiteral("อินทร์แก้ว"), QStringLiteral("สายทอง"),
    QStringLiteral("ดวงดี"),   QStringLiteral("เพชรรัตน์")};

QList<Provider> make_providers() {
    // full and mark are optional so that a missing value stays distinct from an empty text.
    auto p = [](const char* user, std::optional<QString> full, std::optional<QString> mark,
                int type) {
        return Provider{QString::fromLatin1(user), std::move(full), std::move(mark), type};
    };
    const std::optional<QString> none;
    return {
        p("admin", QStringLiteral("ผู้ดูแลระบบ"), none, 1),
        p("clerk01", QStringLiteral("นายธนา บันทึกดี"), none, 2),
        p("doctor01", QStringLiteral("นพ.วิชัย รักษ์ดี"), none, 3),
        p("nurse01", QStringLiteral("นางสาวมาลี ศรีสุข"), none, 4),
        p("nurse02", QStringLiteral("นางปราณี มีสุข"), none, 4),
        p("nurse03", none, none, 4),  // a provider without a full name in JHCIS
        p("phw01", QStringLiteral("นายสมชาย ใจดี"), none, 5),
        p("phw02", QStringLiteral("นางสาวกัญญา แก้วมณี"), none, 5),
        p("nurse_old", QStringLiteral("นางสุดา ย้ายแล้ว"), QStringLiteral("1"),
          4),  // deleted in JHCIS
        p("phw_old", QStringLiteral("นายบุญมี ลาออก"), QStringLiteral("1"), 5),
        p("student01", QStringLiteral("นักศึกษาฝึกงาน"), none, 9),
    };
}

QList<Person> make_people(Rng& rng, const QDate& today, int count) {
    QList<Person> people;
    QSet<QString> cids;
    for (int i = 0; i < count; ++i) {
        Person p;
        p.pid = 1001 + i;
        // Draws again until the CID is new, so that a claim's CID points to one person.
        do p.cid = make_cid(rng);
        while (cids.contains(p.cid));
        cids.insert(p.cid);
        p.sex = rng.chance(52) ? 2 : 1;
        // Mostly adults, so that every screening indicator has people to count.
        const int age = rng.chance(80) ? rng.between(25, 80) : rng.between(1, 24);
        // At most 364 days are taken off beyond the whole years, less than one more year, so the
        // completed age is still age.
        p.birth = today.addYears(-age).addDays(-rng.below(365));
        if (p.sex == 2) {
            p.fname = rng.pick(FEMALE_NAMES);
            p.prename = age < 15
                            ? QStringLiteral("ด.ญ.")
                            : (rng.chance(60) ? QStringLiteral("นาง") : QStringLiteral("นางสาว"));
        } else {
            p.fname = rng.pick(MALE_NAMES);
            p.prename = age < 15 ? QStringLiteral("ด.ช.") : QStringLiteral("นาย");
        }
        p.lname = rng.pick(LAST_NAMES);
        // The second draw is made only when the first fails, so about 85% get 1 and about 7.5%
        // each get 3 and 4.
        p.typearea = rng.chance(85) ? QStringLiteral("1")
                                    : (rng.chance(50) ? QStringLiteral("3") : QStringLiteral("4"));
        p.discharge = rng.chance(94) ? QStringLiteral("9") : QStringLiteral("1");
        p.nation = rng.chance(96) ? QStringLiteral("099") : QStringLiteral("048");
        // Integer division puts three people in a row under one hid: i = 0 to 2 give 501, i = 3
        // gives 502.
        p.hid = 501 + i / 3;
        p.rightcode = rng.chance(80) ? QStringLiteral("89") : QStringLiteral("71");
        p.rightno = p.cid;
        // The lower bound keeps eight digits after 08, so the number always has ten.
        p.mobile = QStringLiteral("08%1").arg(rng.between(10000000, 99999999));
        people << p;
    }
    return people;
}

}  // namespace

DemoData make_demo(const QString& hospcode, const QDate& today) {
    Rng rng(0x4d45524944414eULL);  // fixed: every demo lays out the same unit
    DemoData d;
    d.hospcode = hospcode;
    d.today = today;
    d.providers = make_providers();
    d.people = make_people(rng, today, 320);

    const QStringList acts = catalogue_activities();
    // These names must exist in make_providers. The accounts marked as deleted and the one without
    // a full name are left out, so no seeded visit is theirs.
    const QStringList staff = {QStringLiteral("doctor01"), QStringLiteral("nurse01"),
                               QStringLiteral("nurse02"), QStringLiteral("phw01"),
                               QStringLiteral("phw02")};
    const auto& catalogue = meridan::ACTIVITY_CODE_MAP();
    // One counter runs through all groups of visits, so numbers do not repeat: the routine visits
    // take 100001 to 100260 and the duplicates' visits go on from 100261.
    int visitno = 100001;

    // Routine visits of the last two years: history without any catalogue code.
    const QStringList routine_dx = {QStringLiteral("J00"),  QStringLiteral("I10"),
                                    QStringLiteral("E119"), QStringLiteral("M545"),
                                    QStringLiteral("K30"),  QStringLiteral("Z000")};
    for (int i = 0; i < 260; ++i) {
        SeedVisit v;
        v.visitno = visitno++;
        v.pid = d.people[rng.below(int(d.people.size()))].pid;
        v.when = QDateTime(today.addDays(-rng.between(1, 730)),
                           QTime(rng.between(8, 15), rng.below(60)));
        v.username = rng.pick(staff);
        v.diagcode = rng.pick(routine_dx);
        d.visits << v;
    }

    // Claimed services: served within the last ten weeks.
    auto claim_day = [&] { return today.addDays(-rng.between(3, 70)); };
    auto claim_time = [&] { return QTime(rng.between(8, 15), rng.below(60)); };
    QSet<QString> used;  // (pid, day, activity): no two claim lines collide by accident
    auto key = [](int pid, const QDate& day, const QString& act) {
        return QStringLiteral("%1|%2|%3").arg(pid).arg(day.toString(Qt::ISODate), act);
    };
    int next_person = 0;
    // Returns a reference into d.people, so that list must not grow or shrink while one is held.
    // next_person counts on across calls and groups and wraps by the remainder, so a person comes
    // up again only after a full round. At least one person must qualify, or the loop would not
    // end.
    auto take_person = [&]() -> const Person& {
        // Claims go to living residents, in people order, skipping a few.
        while (true) {
            const Person& p = d.people[next_person++ % d.people.size()];
            // 20 * 365 is 7300 days, a few short of twenty calendar years because leap days are
            // not counted.
            if (p.discharge == QLatin1String("9") && p.birth.daysTo(today) > 20 * 365) return p;
        }
    };
    // HPV sampling is 250 and the vaccine 80; what is left of the list, the two hepatitis tests,
    // is 60.
    auto amount_for = [](const QString& act) {
        return act.contains(QStringLiteral("HPV"))
                   ? 250.0
                   : (act.contains(QStringLiteral("วัคซีน")) ? 80.0 : 60.0);
    };

    // "dup": the service already stands in JHCIS on that day.
    for (int i = 0; i < 14; ++i) {
        const Person& p = take_person();
        const QString act = acts[i % acts.size()];
        const QDate day = claim_day();
        const meridan::ActivityEntry& e = catalogue[act];
        SeedVisit v;
        v.visitno = visitno++;
        v.pid = p.pid;
        v.when = QDateTime(day, claim_time());
        v.username = rng.pick(staff);
        // Diagnosis codes are stored without the dot, as in routine_dx: E11.9 would become E119.
        v.diagcode = QString(e.icd10).remove(u'.');
        if (e.type == QLatin1String("vaccine")) {
            v.vaccines << e.vaccine_code;
        } else {
            // The line is expected to be a duplicate whichever of the two result codes the visit
            // holds.
            v.ppspecial << (rng.chance(70) ? e.normal : e.abnormal);
        }
        d.visits << v;
        // Noted so that an "add" line cannot land on the same person, day and activity.
        used.insert(key(p.pid, day, act));
        ClaimLine c;
        c.cid = p.cid;
        c.name = p.full_name();
        c.when = QDateTime(day, QTime(0, 0));
        c.activity = act;
        c.amount = amount_for(act);
        c.expect = QStringLiteral("dup");
        // Odd lines store the CID as a number and even ones as text; i = 0, 5 and 10 also carry
        // the visit's time.
        c.cid_kind = i % 2 ? CidKind::NumberCell : CidKind::TextCell;
        c.date_kind = i % 5 == 0 ? DateKind::DateTimeCell : DateKind::DateCell;
        if (c.date_kind == DateKind::DateTimeCell) c.when.setTime(v.when.time());
        d.claims << c;
    }

    // "add": the person is known and the service is not there yet. A few have the same code on the
    // day before, which does not count.
    for (int i = 0; i < 46; ++i) {
        const Person& p = take_person();
        const QString act = acts[rng.below(int(acts.size()))];
        QDate day;
        do day = claim_day();
        while (used.contains(key(p.pid, day, act)));
        used.insert(key(p.pid, day, act));
        // True for i = 0, 12, 24 and 36. The earlier visit is not entered in used, which holds the
        // days of claim lines only.
        if (i % 12 == 0) {
            const meridan::ActivityEntry& e = catalogue[act];
            SeedVisit v;
            v.visitno = visitno++;
            v.pid = p.pid;
            v.when = QDateTime(day.addDays(-1), claim_time());
            v.username = rng.pick(staff);
            v.diagcode = QString(e.icd10).remove(u'.');
            if (e.type == QLatin1String("vaccine"))
                v.vaccines << e.vaccine_code;
            else
                v.ppspecial << e.normal;
            d.visits << v;
        }
        ClaimLine c;
        c.cid = p.cid;
        c.name = p.full_name();
        c.when = QDateTime(day, QTime(0, 0));
        c.activity = act;
        c.amount = amount_for(act);
        c.expect = QStringLiteral("add");
        // The CID kinds repeat every 8 lines and the date kinds every 9, so the pairs keep
        // shifting: i = 7 is padded text with a date cell, i = 15 padded text with a Thai date.
        switch (i % 8) {
            case 0:
            case 3:
            case 5:
                c.cid_kind = CidKind::NumberCell;
                break;
            case 7:
                c.cid_kind = CidKind::PaddedText;
                break;
            default:
                c.cid_kind = CidKind::TextCell;
        }
        switch (i % 9) {
            case 2:
                c.date_kind = DateKind::DateTimeCell;
                c.when.setTime(claim_time());
                break;
            case 4:
                c.date_kind = DateKind::IsoText;
                break;
            case 6:
                c.date_kind = DateKind::ThaiText;
                break;
            default:
                c.date_kind = DateKind::DateCell;
        }
        d.claims << c;
        // The copy keeps expect as "add", so 46 rounds give 47 lines.
        if (i == 20) d.claims << c;  // a line that the bank listed twice
    }

    // "no_person": citizens of other units, unknown to this JHCIS.
    QSet<QString> known;
    // Takes in everyone, discharged people too, so that a CID drawn below belongs to nobody in the
    // unit.
    for (const Person& p : d.people) known.insert(p.cid);
    for (int i = 0; i < 9; ++i) {
        ClaimLine c;
        do c.cid = make_cid(rng);
        while (known.contains(c.cid));
        c.name = (i % 2 ? rng.pick(FEMALE_NAMES) : rng.pick(MALE_NAMES)) + QStringLiteral(" ") +
                 rng.pick(LAST_NAMES);
        c.when = QDateTime(claim_day(), QTime(0, 0));
        c.activity = acts[i % acts.size()];
        c.amount = amount_for(c.activity);
        c.expect = QStringLiteral("no_person");
        c.cid_kind = i % 2 ? CidKind::NumberCell : CidKind::TextCell;
        d.claims << c;
    }

    // Lines the load leaves out without a word: no CID, no usable date, an activity it cannot
    // write.
    {
        ClaimLine c;
        c.cid_kind = CidKind::Empty;
        c.name = QStringLiteral("(ไม่มีเลขบัตร)");
        c.when = QDateTime(claim_day(), QTime(0, 0));
        c.activity = acts[0];
        c.amount = 60;
        c.expect = QStringLiteral("dropped");
        d.claims << c;
        const Person& p = take_person();
        c = ClaimLine{};
        c.cid = p.cid;
        c.name = p.full_name();
        c.date_kind = DateKind::Empty;
        c.activity = acts[1];
        c.amount = 60;
        c.expect = QStringLiteral("dropped");
        d.claims << c;
        const Person& q = take_person();
        // Here c is not reset: expect stays "dropped" from the line before, while date_kind has to
        // be put back from Empty.
        c.cid = q.cid;
        c.name = q.full_name();
        c.when = QDateTime(claim_day(), QTime(0, 0));
        c.date_kind = DateKind::DateCell;
        c.activity = QStringLiteral("บริการตรวจคัดกรองเบาหวานและความดันโลหิตสูง");
        c.amount = 40;
        d.claims << c;
        // Same person and day as the line before; the name differs from acts[3] only by that
        // space.
        c.activity = QStringLiteral("ฉีดวัคซีนป้องกันโรคไข้หวัดใหญ่ตามฤดูกาล (7กลุ่มเสี่ยง)");  // note the space
        c.amount = 80;
        d.claims << c;
    }

    // Sheet order: mixed, as a bank report would list them.
    for (int i = int(d.claims.size()) - 1; i > 0; --i) d.claims.swapItemsAt(i, rng.below(i + 1));
    return d;
}

}  // namespace demo
