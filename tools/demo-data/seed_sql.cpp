/*
 * Turns a DemoData into one UTF-8 SQL script that fills a JHCIS demo database. The text grows in a
 * single string in the order it is to run: schema additions and the title table, then a
 * transaction with users, people, visits and the rows that hang on those visits. Each table in the
 * transaction has its own block with an Inserter that appends to the shared string and writes its
 * last rows when the block closes, so the braces set the order of the statements.
 */
#include <QStringList>

#include "demo_files.h"
#include "jhcis/activity_catalogue.h"
#include "jhcis/person_names.h"

namespace demo {
namespace {

// Makes a MySQL string literal, quotes included. Backslashes are doubled too, because MySQL by
// default reads one as an escape: a\b's becomes 'a\\b''s'.
QString q(const QString& s) {
    QString out = s;
    out.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("''"));
    return u'\'' + out + u'\'';
}
// An absent value becomes the bare word NULL and an empty string a quoted empty literal, so the
// two stay apart in the database.
QString q(const std::optional<QString>& s) {
    return s ? q(*s) : QStringLiteral("NULL");
}

/// Multi-row INSERTs in groups, so that the seed loads fast yet no statement grows huge.
class Inserter {
  public:
    Inserter(QString& out, QString head) : out_(out), head_(std::move(head)) {}
    // Writes the last, partly filled group: 450 rows come out as statements of 200, 200 and 50.
    ~Inserter() { flush(); }
    void row(const QStringList& values) {
        // Values are joined as they stand, so the caller quotes text with q() and passes one value
        // for each column of the head, in the same order.
        rows_ << u'(' + values.join(u',') + u')';
        if (rows_.size() == 200) flush();
    }

  private:
    void flush() {
        // Nothing is left when no row came or the count is a multiple of 200; VALUES without rows
        // would be a syntax error.
        if (rows_.isEmpty()) return;
        out_ += head_ + QStringLiteral(" VALUES\n") + rows_.join(QStringLiteral(",\n")) +
                QStringLiteral(";\n");
        rows_.clear();
    }
    QString& out_;
    QString head_;
    QStringList rows_;
};

}  // namespace

QByteArray seed_sql(const DemoData& d) {
    QString out;
    out += QStringLiteral("-- Demo data of health unit %1, made by meridan-demo-data for %2.\n")
               .arg(d.hospcode, d.today.toString(Qt::ISODate));
    // The script leaves here as UTF-8 and the session must read it so, or the Thai text would be
    // garbled.
    out += QStringLiteral("SET NAMES utf8;\n");
    // The name columns and the prename titles that a JHCIS installation has and the plain schema
    // leaves out, so that the outreach list shows full names in the demo. Before the transaction:
    // these statements would end it.
    out += QStringLiteral(
        "ALTER TABLE `person` ADD COLUMN `prename` varchar(3) DEFAULT NULL,"
        " ADD COLUMN `fname` varchar(50) DEFAULT NULL, ADD COLUMN `lname` varchar(50) DEFAULT "
        "NULL;\n");
    out += QStringLiteral(
               "CREATE TABLE `%1` (`%2` varchar(3) NOT NULL, `%3` varchar(50) DEFAULT NULL,"
               " PRIMARY KEY (`%2`)) ENGINE=InnoDB DEFAULT CHARSET=utf8;\n")
               .arg(QLatin1String(meridan::JHCIS_TITLE_TABLE),
                    QLatin1String(meridan::JHCIS_TITLE_CODE),
                    QLatin1String(meridan::JHCIS_TITLE_NAME));
    // JHCIS writes the short forms; the program's own list of the national codes has the words.
    const QList<std::pair<QString, QString>> titles = {
        {QStringLiteral("001"), QStringLiteral("ด.ช.")},
        {QStringLiteral("002"), QStringLiteral("ด.ญ.")},
        {QStringLiteral("003"), QStringLiteral("นาย")},
        {QStringLiteral("004"), QStringLiteral("นางสาว")},
        {QStringLiteral("005"), QStringLiteral("นาง")},
    };
    QStringList title_rows;
    for (const auto& [code, title] : titles) title_rows << u'(' + q(code) + u',' + q(title) + u')';
    out += QStringLiteral("INSERT INTO `%1` (`%2`,`%3`) VALUES %4;\n")
               .arg(QLatin1String(meridan::JHCIS_TITLE_TABLE),
                    QLatin1String(meridan::JHCIS_TITLE_CODE),
                    QLatin1String(meridan::JHCIS_TITLE_NAME), title_rows.join(u','));
    out += QStringLiteral("START TRANSACTION;\n");
    const QString hc = q(d.hospcode);
    // Already quoted, so rows take it without q(). With today at 2026-03-01 it is '2026-02-28
    // 17:00:00'.
    const QString stamp =
        q(d.today.addDays(-1).toString(Qt::ISODate) + QStringLiteral(" 17:00:00"));

    {
        Inserter ins(out,
                     QStringLiteral(
                         "INSERT INTO `user` (`username`,`fullname`,`markdelete`,`officertype`)"));
        for (const Provider& p : d.providers) {
            ins.row(
                {q(p.username), q(p.fullname), q(p.markdelete), QString::number(p.officertype)});
        }
    }
    {
        Inserter ins(
            out, QStringLiteral("INSERT INTO `person` (`pcucodeperson`,`pid`,`idcard`,`rightcode`,"
                                "`rightno`,`hosmain`,`hossub`,`prename`,`fname`,`lname`)"));
        for (const Person& p : d.people) {
            // Stays empty when the prename matches no short form, and the text then goes in
            // unchanged: นาย becomes 003, and a prename that is already 003 remains 003.
            QString code;
            for (const auto& [c, title] : titles) {
                if (title == p.prename) code = c;
            }
            const QString prename = code.isEmpty() ? p.prename : code;
            ins.row({hc, QString::number(p.pid), q(p.cid), q(p.rightcode), q(p.rightno), hc, hc,
                     q(prename), q(p.fname), q(p.lname)});
        }
    }
    // Spares a search through the people for each visit. The pointers lead into d.people, which is
    // const here and so does not move; of two people with one pid the later wins.
    QHash<int, const Person*> by_pid;
    for (const Person& p : d.people) by_pid.insert(p.pid, &p);
    {
        Inserter ins(
            out,
            QStringLiteral("INSERT INTO `visit` (`pcucode`,`visitno`,`visitdate`,`pcucodeperson`,"
                           "`pid`,`timeservice`,`timestart`,`timeend`,`symptoms`,`rightcode`,"
                           "`rightno`,`hosmain`,`hossub`,`username`,`flagservice`,`servicetype`,"
                           "`dateupdate`)"));
        for (const SeedVisit& v : d.visits) {
            // Each visit's pid has to exist in d.people: value() gives a null pointer for an
            // unknown one, and it is dereferenced right here.
            const Person& p = *by_pid.value(v.pid);
            // The end time is the start plus 600 seconds: 09:15:00 gives 09:25:00, and QTime wraps
            // at midnight, so 23:55:00 gives 00:05:00.
            ins.row({hc, QString::number(v.visitno), q(v.when.date().toString(Qt::ISODate)), hc,
                     QString::number(v.pid), q(QStringLiteral("1")),
                     q(v.when.time().toString(QStringLiteral("HH:mm:ss"))),
                     q(v.when.time().addSecs(600).toString(QStringLiteral("HH:mm:ss"))),
                     q(v.ppspecial.isEmpty() && v.vaccines.isEmpty()
                           ? QStringLiteral("มารับบริการตามนัด")
                           : QStringLiteral("รับบริการส่งเสริมป้องกัน")),
                     q(p.rightcode), q(p.rightno), hc, hc, q(v.username), q(QStringLiteral("03")),
                     q(QStringLiteral("1")), stamp});
        }
    }
    {
        Inserter ins(out,
                     QStringLiteral(
                         "INSERT INTO `visitdiag` (`pcucode`,`visitno`,`diagcode`,`conti`,`dxtype`,"
                         "`doctordiag`,`clinic`,`dateupdate`)"));
        for (const SeedVisit& v : d.visits) {
            ins.row({hc, QString::number(v.visitno), q(v.diagcode), q(QStringLiteral("0")),
                     q(QStringLiteral("01")), q(v.username), q(QStringLiteral("00100")), stamp});
        }
    }
    {
        Inserter ins(
            out,
            QStringLiteral("INSERT INTO `f43specialpp` (`pcucode`,`visitno`,`ppspecial`,`dateserv`,"
                           "`servplace`,`pcucodeperson`,`pid`,`provider`,`dateupdate`)"));
        for (const SeedVisit& v : d.visits) {
            for (const QString& code : v.ppspecial) {
                ins.row({hc, QString::number(v.visitno), q(code),
                         q(v.when.date().toString(Qt::ISODate)), q(QStringLiteral("1")), hc,
                         QString::number(v.pid), q(v.username), stamp});
            }
        }
    }
    {
        Inserter ins(
            out,
            QStringLiteral("INSERT INTO `visitepi` (`pcucodeperson`,`pid`,`dateepi`,`vaccinecode`,"
                           "`pcucode`,`visitno`,`lotno`,`datevacineexpire`,`hosservice`,"
                           "`flag18fileexpo`,`costprice`,`realprice`,`dateupdate`)"));
        for (const SeedVisit& v : d.visits) {
            for (const QString& code : v.vaccines) {
                // The expiry date is six months after today; addMonths() falls back to the last
                // day of a shorter month, so 31 August gives the end of February.
                ins.row({hc, QString::number(v.pid), q(v.when.date().toString(Qt::ISODate)),
                         q(code), hc, QString::number(v.visitno), q(QStringLiteral("FLU2569A")),
                         q(d.today.addMonths(6).toString(Qt::ISODate)), hc, q(QStringLiteral("0")),
                         QStringLiteral("0.00"), QStringLiteral("0.00"), stamp});
            }
        }
    }
    {
        Inserter ins(
            out, QStringLiteral("INSERT INTO `visitdrug` (`pcucode`,`visitno`,`drugcode`,`unit`,"
                                "`costprice`,`realprice`,`doctor1`,`clinic`,`dateupdate`)"));
        for (const SeedVisit& v : d.visits) {
            // The same test that chose the symptom text above: a plain appointment visit gets no
            // drug row.
            if (v.ppspecial.isEmpty() && v.vaccines.isEmpty()) continue;
            const meridan::DrugLine& drug = meridan::DRUG_CONST_PP();
            ins.row({hc, QString::number(v.visitno), q(drug.code), QString::number(drug.qty),
                     QString::number(drug.price, 'f', 2), QString::number(drug.total, 'f', 2),
                     q(v.username), q(QStringLiteral("00100")), stamp});
        }
    }
    // Each Inserter is gone by now, so its leftover rows stand before the COMMIT. One that lived
    // to the end of the function would flush after the return value was made, and those rows would
    // be lost.
    out += QStringLiteral("COMMIT;\n");
    return out.toUtf8();
}

}  // namespace demo
