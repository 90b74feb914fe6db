/*
 * Turns pids into readable full names with queries on JHCIS, over one connection per call.
 * fetch_person_names reads the prename titles first, because the names are built with them, then
 * probes which name columns exist and queries the pids batch by batch. prename_text resolves a
 * code against those titles and falls back on the small built-in list. The result is filled as the
 * work goes on, so an early return or an exception hands back what was gathered up to then.
 */
#include "jhcis/person_names.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>

#include "common/user_error.h"
#include "jhcis/db_engine.h"
#include "jhcis/jhcis_texts.h"

namespace meridan {
namespace {

// Gives the names for an IN list, so 3 becomes ":c0,:c1,:c2". fetch_person_names binds the pids
// under the same names, counted from 0, so the two must change together.
QString placeholders(qsizetype count) {
    QStringList out;
    for (qsizetype i = 0; i < count; ++i) out << QStringLiteral(":c%1").arg(i);
    return out.join(u',');
}

bool is_code(const QString& s) {
    // The empty test is needed because std::all_of is true for an empty range. ASCII digits alone
    // count, so a text with Thai digits is treated as a title.
    return !s.isEmpty() &&
           std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

/// The code written with three digits, as the national list writes it ("3" is "003").
QString three_digits(const QString& code) {
    // Surplus leading zeros go first and the padding follows: "0003" and "3" both become "003",
    // while "1234" keeps its four digits.
    QString c = code;
    while (c.size() > 3 && c.startsWith(u'0')) c.remove(0, 1);
    return c.rightJustified(3, u'0');
}

/// The installation's prename titles; nothing when the table or its columns are not there.
QHash<QString, QString> read_titles(QSqlDatabase& db) {
    QHash<QString, QString> titles;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1, %2 FROM %3")
                    .arg(QLatin1String(JHCIS_TITLE_CODE), QLatin1String(JHCIS_TITLE_NAME),
                         QLatin1String(JHCIS_TITLE_TABLE))))
        return titles;
    while (q.next()) {
        const QString code = q.value(0).toString().trimmed();
        const QString title = q.value(1).toString().trimmed();
        // A code that occurs twice keeps the title of the later row, since insert replaces the
        // value.
        if (!code.isEmpty() && !title.isEmpty()) titles.insert(code, title);
    }
    return titles;
}

}  // namespace

std::optional<QString> national_prename_title(const QString& code) {
    static const QHash<QString, QString> catalogue = {
        {QStringLiteral("001"), QStringLiteral("เด็กชาย")},
        {QStringLiteral("002"), QStringLiteral("เด็กหญิง")},
        {QStringLiteral("003"), QStringLiteral("นาย")},
        {QStringLiteral("004"), QStringLiteral("นางสาว")},
        {QStringLiteral("005"), QStringLiteral("นาง")},
    };
    const QString c = code.trimmed();
    if (!is_code(c)) return std::nullopt;
    const auto it = catalogue.constFind(three_digits(c));
    if (it == catalogue.constEnd()) return std::nullopt;
    return *it;
}

QString prename_text(const QString& prename, const QHash<QString, QString>& titles) {
    const QString p = prename.trimmed();
    if (!is_code(p)) return p;
    // The code is tried as it was stored before its padded form, so for "3" an entry "3" wins over
    // "003".
    for (const QString& key : {p, three_digits(p)}) {
        const auto it = titles.constFind(key);
        if (it != titles.constEnd()) return *it;
    }
    return national_prename_title(p).value_or(QString());
}

PersonNames fetch_person_names(const DbEngine* engine, const QString& pcucode,
                               const QStringList& pids, int batch_size) {
    PersonNames out;
    if (pids.isEmpty()) return out;
    if (!engine) {
        out.failure = NOT_CONNECTED_TEXT;
        return out;
    }
    try {
        ScopedConnection conn(*engine, QStringLiteral("names"));
        out.titles = read_titles(conn.db());
        // Which of the name columns this installation has.
        QSqlQuery probe(conn.db());
        // LIMIT 0 returns no rows, yet the result still describes the table's columns.
        if (!probe.exec(QStringLiteral("SELECT * FROM person LIMIT 0"))) {
            out.failure = probe.lastError().text();
            return out;
        }
        const QSqlRecord record = probe.record();
        QStringList columns;
        for (const char* name : {"prename", "fname", "lname"}) {
            if (record.indexOf(QLatin1String(name)) >= 0) columns << QLatin1String(name);
        }
        if (columns.isEmpty()) {
            out.failure = NO_NAME_COLUMN_TEXT;

            return out;
        }
        // At least 1, because a step of 0 would keep the loop at the same start for ever. With
        // 4500 pids and a size of 2000 the batches hold 2000, 2000 and 500.
        const int size = std::max(1, batch_size);
        for (qsizetype start = 0; start < pids.size(); start += size) {
            const QStringList part = pids.mid(start, size);
            QSqlQuery q(conn.db());
            q.setForwardOnly(true);
            const QString sql =
                QStringLiteral(
                    "SELECT pid, %1 FROM person WHERE pcucodeperson = :unit AND pid IN (%2)")
                    .arg(columns.join(QStringLiteral(", ")), placeholders(part.size()));
            if (!q.prepare(sql)) {
                out.failure = q.lastError().text();
                return out;
            }
            q.bindValue(QStringLiteral(":unit"), pcucode);
            for (qsizetype i = 0; i < part.size(); ++i)
                q.bindValue(QStringLiteral(":c%1").arg(i), part[i]);
            if (!q.exec()) {
                out.failure = q.lastError().text();
                return out;
            }
            while (q.next()) {
                QStringList parts;
                for (int c = 0; c < columns.size(); ++c) {
                    // Column 0 of the result is the pid, so the name columns start at 1.
                    QString v = q.value(c + 1).toString().trimmed();
                    if (columns[c] == QLatin1String("prename")) v = prename_text(v, out.titles);
                    if (v.isEmpty()) continue;
                    parts << v;
                }
                // A person whose name parts are all empty gets no entry, so the pid is missing
                // from by_pid rather than mapped to an empty name.
                if (!parts.isEmpty())
                    out.by_pid.insert(q.value(0).toString().trimmed(), parts.join(u' '));
            }
        }
    } catch (const std::exception& e) {
        out.failure = error_text(e);
    }
    return out;
}

}  // namespace meridan
