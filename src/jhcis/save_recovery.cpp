/*
 * Settles the rows a broken-off save left in its journal by comparing their planned records with
 * the database. The load enters through recover_before_load, which opens a connection and the
 * journal; a caller that already holds both enters at recover_leftovers. There each record is
 * looked up, the row gets a verdict from the hits, and only a cut row leads to deletes, limited to
 * records marked non-transactional. Lookup and delete share one way of building their condition,
 * so both address a record by the same key. Clearing the journal comes last, because its lines are
 * what a later try works from.
 */
#include "jhcis/save_recovery.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include "jhcis/db_engine.h"
#include "jhcis/save_statement.h"

namespace meridan {
namespace {

QString quoted(const QString& name) {
    return QLatin1Char('`') + name + QLatin1Char('`');
}

/// "`a` <=> ? AND `b` <=> ?" with its values bound to `q` after preparing `sql_of(conditions)`.
template <class Sql>
void prepare_matching(QSqlQuery& q, const JournalRecord& record, Sql&& sql_of) {
    // Both loops walk record.key in the same order, so the nth `?` receives the nth value. With a
    // plain `=` a NULL key value would match no row, and an inserted record would pass for a
    // missing one.
    QStringList conditions;
    for (const auto& kv : record.key) conditions << quoted(kv.first) + QStringLiteral(" <=> ?");
    q.prepare(sql_of(conditions.join(QStringLiteral(" AND "))));
    int i = 0;
    for (const auto& kv : record.key) q.bindValue(i++, kv.second);
}

/// "visit (visitno 42, pcucode 12345)": a record as the log names it.
QString record_text(const JournalRecord& record) {
    QStringList values;
    for (const auto& kv : record.key) {
        // Left out of the log text only; when the key holds it, it still takes part in the
        // matching.
        if (kv.first == QLatin1String("dateupdate")) continue;
        values << kv.first + QLatin1Char(' ') +
                      (kv.second.isNull() ? QStringLiteral("NULL") : kv.second.toString());
    }
    return QStringLiteral("%1 (%2)").arg(record.table, values.join(QStringLiteral(", ")));
}

}  // namespace

JournalVerdict judge_journal_row(const JournalRow& row, const QList<bool>& present) {
    // An empty `present` counts 0 and so gives None. For three records, two hits give Cut, while
    // three give Whole if the row was planned and Unproven if not.
    const qsizetype there = std::count(present.begin(), present.end(), true);
    if (there == 0) return JournalVerdict::None;
    // The second comparison keeps a `present` list shorter than the records from passing as
    // complete.
    if (there == present.size() && there == row.records.size()) {
        return row.planned ? JournalVerdict::Whole : JournalVerdict::Unproven;
    }
    return JournalVerdict::Cut;
}

bool journal_record_exists(const QSqlDatabase& db, const JournalRecord& record) {
    QSqlQuery q(db);
    prepare_matching(q, record, [&](const QString& where) {
        return QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE %2)")
            .arg(quoted(record.table), where);
    });
    // SELECT EXISTS yields one row holding 0 or 1 even when nothing matches, so a missing row here
    // is a failure and not an absent record.
    if (!q.exec() || !q.next()) throw RunFailure{db_text(q.lastError())};
    return q.value(0).toInt() != 0;
}

bool delete_journal_record(const QSqlDatabase& db, const JournalRecord& record) {
    QSqlQuery q(db);
    prepare_matching(q, record, [&](const QString& where) {
        // LIMIT 1 takes a single row away even if several match the key.
        return QStringLiteral("DELETE FROM %1 WHERE %2 LIMIT 1").arg(quoted(record.table), where);
    });
    if (!q.exec()) throw RunFailure{db_text(q.lastError())};
    // Zero affected rows means the record was already gone, which is no error.
    return q.numRowsAffected() > 0;
}

QString server_identity(const QSqlDatabase& db) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT @@hostname, @@port, DATABASE()")) || !q.next()) {
        throw RunFailure{db_text(q.lastError())};
    }
    return QStringLiteral("%1:%2/%3")
        .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
}

RecoveryReport recover_leftovers(const QSqlDatabase& db, SaveJournal& journal) {
    RecoveryReport report;
    if (journal.unreadable_lines() > 0) {
        report.log << QStringLiteral("save_journal.txt: %1 unreadable line(s) ignored")
                          .arg(journal.unreadable_lines());
    }
    if (journal.leftovers().isEmpty()) {
        if (journal.unreadable_lines() > 0) journal.forget_leftovers();
        return report;
    }
    // Every row is judged before anything is deleted, so that a failure half-way leaves the
    // journal whole for the next try, and a deletion never changes another row's verdict.
    struct Judged {
        // Points into the journal's leftovers, so these must not be forgotten until the last loop
        // has ended.
        const JournalRow* row;
        QList<bool> present;
        JournalVerdict verdict;
    };
    QList<Judged> judged;
    for (const JournalRow& row : journal.leftovers()) {
        QList<bool> present;
        for (const PlannedRecord& p : row.records) present << journal_record_exists(db, p.record);
        judged.push_back({&row, present, judge_journal_row(row, present)});
    }
    for (const Judged& j : judged) {
        QString message = QStringLiteral("Unfinished row %1 of an earlier save: ").arg(j.row->row);
        QStringList texts;
        for (const PlannedRecord& p : j.row->records) texts << record_text(p.record);
        switch (j.verdict) {
            case JournalVerdict::None:
                message += QStringLiteral("none of its records had reached the database");
                break;
            case JournalVerdict::Whole:
                message +=
                    QStringLiteral("all its records are in the database (it was saved); kept");
                break;
            case JournalVerdict::Unproven:
                message += QStringLiteral(
                               "kept %1: an older save_journal.txt cannot tell whether the row "
                               "ended; check this claim in JHCIS")
                               .arg(texts.join(QStringLiteral("; ")));
                break;
            case JournalVerdict::Cut: {
                QStringList removed;
                int absent = 0;
                for (qsizetype i = 0; i < j.row->records.size(); ++i) {
                    const PlannedRecord& p = j.row->records[i];
                    // records, present and texts share the index i. A record that is there but
                    // transactional, or whose delete finds no row, counts neither as absent nor as
                    // removed.
                    if (!j.present[i]) {
                        ++absent;
                    } else if (!p.transactional && delete_journal_record(db, p.record)) {
                        removed << texts[i];
                        report.removed_from.insert(p.record.table);
                    }
                }
                if (removed.isEmpty()) {
                    message += QStringLiteral("none of its records had reached the database");
                } else {
                    ++report.removed_rows;
                    message += QStringLiteral("removed ") + removed.join(QStringLiteral("; "));
                }
                // With three non-transactional records of which two were there, the line names the
                // two removed and adds "1 record(s)".
                if (absent > 0 && !removed.isEmpty()) {
                    message +=
                        QStringLiteral(" (%1 record(s) it was about to insert were not there)")
                            .arg(absent);
                }
                break;
            }
        }
        report.log << message;
    }
    // Reached only when no lookup or delete threw. After a failure half-way the next try judges
    // afresh, and records already deleted then simply count as absent.
    journal.forget_leftovers();
    return report;
}

std::optional<RecoveryReport> recover_before_load(const DbEngine& engine,
                                                  const QString& journal_path) {
    // QFileInfo gives size 0 for a missing file as well, so a load with nothing to recover opens
    // no connection.
    if (QFileInfo(journal_path).size() == 0) return std::nullopt;
    ScopedConnection connection(engine, QStringLiteral("journal"));
    // Asked before the journal is opened, since the journal needs the identity to pick out this
    // database's rows.
    const QString identity = server_identity(connection.db());
    // An optional lets the journal be built inside the try block and still live on after it.
    std::optional<SaveJournal> journal;
    try {
        journal.emplace(journal_path, identity);
    } catch (const JournalBusy&) {
        return std::nullopt;
    }
    if (journal->leftovers().isEmpty() && journal->unreadable_lines() == 0) return std::nullopt;
    return recover_leftovers(connection.db(), *journal);
}

}  // namespace meridan
