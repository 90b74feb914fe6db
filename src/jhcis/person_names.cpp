/*
 * Looks up display names for a list of pids in the JHCIS `person` table. One connection serves the
 * whole call: a probe query finds the available name columns, then the pids are fetched batch by
 * batch into `by_pid`. Every error path fills `failure` and returns what has been gathered so far.
 */
#include "jhcis/person_names.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>

#include "common/user_error.h"
#include "jhcis/db_engine.h"

namespace meridan {
namespace {

// placeholders(3) gives ":c0,:c1,:c2". The binding loop in fetch_person_names() builds the same
// names, so the two must change together.
QString placeholders(qsizetype count) {
    QStringList out;
    for (qsizetype i = 0; i < count; ++i) out << QStringLiteral(":c%1").arg(i);
    return out.join(u',');
}

// An empty text is not a code; "003" is one, and a text with even a single letter is not.
bool is_code(const QString& s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c.isDigit(); });
}

}  // namespace

PersonNames fetch_person_names(const DbEngine* engine, const QString& pcucode,
                               const QStringList& pids, int batch_size) {
    PersonNames out;
    // Tested before the engine, so an empty list succeeds even without a connection.
    if (pids.isEmpty()) return out;
    if (!engine) {
        out.failure = QStringLiteral("ยังไม่ได้เชื่อมต่อฐานข้อมูล JHCIS");
        return out;
    }
    try {
        // Declared before the queries so that they are destroyed first; Qt wants no query left on
        // a connection when it is closed.
        ScopedConnection conn(*engine, QStringLiteral("names"));
        // Which of the name columns this installation has.
        QSqlQuery probe(conn.db());
        // LIMIT 0 returns no rows but still describes the columns.
        if (!probe.exec(QStringLiteral("SELECT * FROM person LIMIT 0"))) {
            out.failure = probe.lastError().text();
            return out;
        }
        const QSqlRecord record = probe.record();
        QStringList columns;
        // The order of this list is also the order of the parts in the finished name.
        for (const char* name : {"prename", "fname", "lname"}) {
            if (record.indexOf(QLatin1String(name)) >= 0) columns << QLatin1String(name);
        }
        if (columns.isEmpty()) {
            out.failure = QStringLiteral("ตาราง person ของ JHCIS ไม่มีคอลัมน์ชื่อ");
            return out;
        }
        // A batch size of 0 or less would keep the loop from advancing. With 4500 pids and a size
        // of 2000 the batches hold 2000, 2000 and 500.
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
                    // Column 0 is the pid, so name column c is at c + 1.
                    const QString v = q.value(c + 1).toString().trimmed();
                    if (v.isEmpty() || (columns[c] == QLatin1String("prename") && is_code(v)))
                        continue;
                    parts << v;
                }
                // A person with no usable name part gets no entry, so callers must expect pids
                // missing from `by_pid` even when `failure` is empty.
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
