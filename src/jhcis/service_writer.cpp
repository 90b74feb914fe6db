#include "jhcis/service_writer.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/user_error.h"
#include "jhcis/activity_catalogue.h"
#include "jhcis/save_log.h"
#include "jhcis/save_statement.h"

namespace meridan {

QString no_connection_text() {
    return QStringLiteral("ยังไม่ได้เชื่อมต่อฐานข้อมูล JHCIS (No JHCIS connection)");
}

QString save_finished_text(int saved, int failed) {
    return QStringLiteral("สำเร็จ: %1\nล้มเหลว: %2\n").arg(saved).arg(failed);
}

namespace {

const char* const WRITTEN_TABLES[] = {"visit", "visitdiag", "visitepi", "visitdrug",
                                      "f43specialpp"};

/// A record the row inserted into a table that a rollback does not undo, with the values that
/// identify it again.
struct InsertedRecord {
    QString table;
    QList<std::pair<QString, QVariant>> key;
};

QString quoted(const QString& name) {
    return QLatin1Char('`') + name + QLatin1Char('`');
}

/// One run over the job: its connection, its prepared statements and its counters.
class Run {
  public:
    Run(const SaveJob& job, const SaveCallbacks& cb, QSqlDatabase db)
        : job_(job),
          cb_(cb),
          db_(std::move(db)),
          find_visit_(db_, QStringLiteral(
                               "SELECT visitno FROM visit WHERE pid = :pid AND visitdate LIKE :day "
                               "LIMIT 1")),
          max_visit_(db_, QStringLiteral("SELECT MAX(visitno) FROM visit")),
          insert_visit_(
              db_,
              QStringLiteral(
                  "INSERT INTO visit (visitno, pid, pcucode, pcucodeperson, visitdate, dateupdate, "
                  "username, flagservice, servicetype, timeservice, timestart, timeend, rightcode, "
                  "rightno, hosmain, hossub, weight, height, waist, pressure, money1, money2, "
                  "money3, symptoms, vitalcheck) VALUES (:visitno, :pid, :pcucode, "
                  ":pcucodeperson, :visitdate, :dateupdate, :username, :flagservice, "
                  ":servicetype, :timeservice, :timestart, :timeend, :rightcode, :rightno, "
                  ":hosmain, :hossub, :weight, :height, :waist, :pressure, :money1, :money2, "
                  ":money3, :symptoms, :vitalcheck)")),
          count_diag_(db_, QStringLiteral("SELECT COUNT(*) FROM visitdiag WHERE visitno = :visitno "
                                          "AND pcucode = :pcucode AND diagcode = :diagcode")),
          insert_diag_(db_, QStringLiteral("INSERT INTO visitdiag (visitno, pcucode, diagcode, "
                                           "dxtype, dateupdate, doctordiag, clinic, conti) VALUES "
                                           "(:visitno, :pcucode, :diagcode, :dxtype, :dateupdate, "
                                           ":doctordiag, :clinic, :conti)")),
          // The day is matched as a range so that a column holding a time of day still counts.
          count_epi_(db_, QStringLiteral("SELECT COUNT(*) FROM visitepi WHERE pid = :pid AND "
                                         "dateepi >= :day AND dateepi < :next_day AND "
                                         "vaccinecode = :vaccinecode")),
          insert_epi_(
              db_, QStringLiteral(
                       "INSERT INTO visitepi (pcucodeperson, pid, dateepi, vaccinecode, pcucode, "
                       "visitno, lotno, datevacineexpire, hosservice, dateupdate, flag18fileexpo, "
                       "costprice, realprice) VALUES (:pcucodeperson, :pid, :dateepi, "
                       ":vaccinecode, :pcucode, :visitno, :lotno, :datevacineexpire, :hosservice, "
                       ":dateupdate, :flag18fileexpo, :costprice, :realprice)")),
          count_drug_(db_, QStringLiteral("SELECT COUNT(*) FROM visitdrug WHERE visitno = :visitno "
                                          "AND drugcode = :drugcode")),
          insert_drug_(
              db_, QStringLiteral("INSERT INTO visitdrug (visitno, pcucode, drugcode, unit, "
                                  "costprice, realprice, dateupdate, doctor1, clinic) VALUES "
                                  "(:visitno, :pcucode, :drugcode, :unit, :costprice, :realprice, "
                                  ":dateupdate, :doctor1, :clinic)")),
          count_pp_(db_, QStringLiteral("SELECT COUNT(*) FROM f43specialpp WHERE pid = :pid AND "
                                        "dateserv >= :day AND dateserv < :next_day AND "
                                        "ppspecial = :ppspecial")),
          insert_pp_(db_, QStringLiteral(
                              "INSERT INTO f43specialpp (visitno, pcucode, dateserv, servplace, "
                              "ppspecial, pid, dateupdate, provider, pcucodeperson) VALUES "
                              "(:visitno, :pcucode, :dateserv, :servplace, :ppspecial, :pid, "
                              ":dateupdate, :provider, :pcucodeperson)")) {}

    /// Goes through every chosen row; returns the counts saved and failed.
    std::pair<int, int> go() {
        next_visitno_ = read_max_visitno() + 1;
        find_non_transactional_tables();

        const int total = int(job_.rows.size());
        for (int k = 0; k < total; ++k) {
            if (cb_.progress) cb_.progress(k, total);
            save_row(job_.rows[k]);
        }
        return {saved_, failed_};
    }

  private:
    void log(const QString& message) {
        if (!save_log::append(job_.error_log, job_.clock(), message)) {
            std::fprintf(stderr, "error_log.txt: %s\n", qUtf8Printable(message));
        }
    }

    qint64 read_max_visitno() {
        QSqlQuery q(db_);
        if (!q.exec(QStringLiteral("SELECT MAX(visitno) FROM visit"))) {
            throw RunFailure{db_text(q.lastError())};
        }
        const qint64 max = q.next() ? q.value(0).toLongLong() : 0;
        return max;
    }

    /// A rollback undoes nothing on tables of an engine without transactions (MyISAM in older
    /// JHCIS installations); a failing row must then remove what it inserted there itself.
    void find_non_transactional_tables() {
        for (const char* t : WRITTEN_TABLES) non_transactional_.insert(QString::fromLatin1(t));
        QSqlQuery q(db_);
        q.prepare(QStringLiteral(
            "SELECT t.TABLE_NAME, e.TRANSACTIONS FROM information_schema.TABLES t "
            "LEFT JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
            "WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME IN (:t0, :t1, :t2, :t3, :t4)"));
        int i = 0;
        for (const char* t : WRITTEN_TABLES) q.bindValue(i++, QString::fromLatin1(t));
        // When the engines cannot be read every table is taken as non-transactional: the deletes
        // by key are then merely redundant.
        if (!q.exec()) return;
        while (q.next()) {
            if (q.value(1).toString().compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0) {
                non_transactional_.remove(q.value(0).toString().toLower());
            }
        }
    }

    void note_insert(const QString& table, QList<std::pair<QString, QVariant>> key) {
        if (non_transactional_.contains(table)) inserted_.push_back({table, std::move(key)});
    }

    /// Removes again the records of a failed row from non-transactional tables, newest first.
    QStringList undo_inserts() {
        QStringList tables;
        for (auto it = inserted_.rbegin(); it != inserted_.rend(); ++it) {
            QStringList conditions;
            for (const auto& kv : it->key)
                conditions << quoted(kv.first) + QStringLiteral(" <=> ?");
            QSqlQuery q(db_);
            q.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 LIMIT 1")
                          .arg(quoted(it->table), conditions.join(QStringLiteral(" AND "))));
            int i = 0;
            for (const auto& kv : it->key) q.bindValue(i++, kv.second);
            if (!q.exec()) {
                throw RunFailure{QStringLiteral("%1 (records of the failed row left in %2)")
                                     .arg(db_text(q.lastError()), it->table)};
            }
            if (!tables.contains(it->table)) tables.prepend(it->table);
        }
        inserted_.clear();
        return tables;
    }

    void save_row(const SaveRow& row) {
        if (!row.person) {
            ++failed_;
            log(QStringLiteral("Row %1 Skipped: No Person Data").arg(row.position));
            return;
        }
        inserted_.clear();
        bool begun = false;
        try {
            if (!db_.transaction()) throw RowFailure{db_text(db_.lastError())};
            begun = true;
            const auto cache_key = std::make_pair(row.person->pid, day_of(row));
            const qint64 visitno = write_row(row);
            if (!db_.commit()) throw RowFailure{db_text(db_.lastError())};
            ++saved_;
            if (!visit_cache_.contains(cache_key)) visit_cache_.insert(cache_key, visitno);
            if (cb_.mark_saved) cb_.mark_saved(row.position);
        } catch (const RowFailure& failure) {
            if (begun && !db_.rollback()) {
                log(QStringLiteral("Row %1 Failed: %2").arg(row.position).arg(failure.text));
                throw RunFailure{db_text(db_.lastError())};
            }
            QString message =
                QStringLiteral("Row %1 Failed: %2").arg(row.position).arg(failure.text);
            if (!inserted_.empty()) {
                const QStringList undone = undo_inserts();
                message +=
                    QStringLiteral(" (no transactions: inserted records removed again from %1)")
                        .arg(undone.join(QStringLiteral(", ")));
            }
            ++failed_;
            log(message);
        }
    }

    static QString day_of(const SaveRow& row) {
        return row.date_obj.toString(QStringLiteral("yyyy-MM-dd"));
    }

    /// Writes one row inside its transaction; returns the visit number it used.
    qint64 write_row(const SaveRow& row) {
        const PersonRecord& p = *row.person;
        const QString day = day_of(row);
        const QString next_day =
            row.date_obj.date().addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
        const QDateTime now = job_.clock();
        const QString t = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const ActivityEntry entry = ACTIVITY_CODE_MAP().value(row.act);

        qint64 n = 0;
        QString dx;
        if (auto it = visit_cache_.constFind({p.pid, day}); it != visit_cache_.constEnd()) {
            n = it.value();
            dx = QStringLiteral("04");
        } else if (const qint64 found =
                       find_visit_.scalar({p.pid, day + QLatin1Char('%')}).toLongLong();
                   found != 0) {
            n = found;
            dx = QStringLiteral("04");
        } else {
            // Other clients may have added visits since the run began; never reuse their numbers.
            n = std::max(next_visitno_, max_visit_.scalar({}).toLongLong() + 1);
            next_visitno_ = n + 1;
            dx = QStringLiteral("01");
            insert_visit_.exec_named({
                {QStringLiteral(":visitno"), n},
                {QStringLiteral(":pid"), p.pid},
                {QStringLiteral(":pcucode"), p.pcu},
                {QStringLiteral(":pcucodeperson"), p.pcu},
                {QStringLiteral(":visitdate"), row.date_obj},
                {QStringLiteral(":dateupdate"), t},
                {QStringLiteral(":username"), job_.provider},
                {QStringLiteral(":flagservice"), QStringLiteral("03")},
                {QStringLiteral(":servicetype"), job_.place},
                {QStringLiteral(":timeservice"), QStringLiteral("1")},
                {QStringLiteral(":timestart"),
                 now.addSecs(-15 * 60).toString(QStringLiteral("HH:mm:ss"))},
                {QStringLiteral(":timeend"), now.toString(QStringLiteral("HH:mm:ss"))},
                {QStringLiteral(":rightcode"), p.right},
                {QStringLiteral(":rightno"), p.rightno},
                {QStringLiteral(":hosmain"), p.hm},
                {QStringLiteral(":hossub"), p.hs},
                {QStringLiteral(":weight"), 0},
                {QStringLiteral(":height"), 0},
                {QStringLiteral(":waist"), 0},
                {QStringLiteral(":pressure"), QStringLiteral("")},
                {QStringLiteral(":money1"), 50},
                {QStringLiteral(":money2"), 0},
                {QStringLiteral(":money3"), 50},
                {QStringLiteral(":symptoms"), row.act},
                {QStringLiteral(":vitalcheck"), QStringLiteral("1")},
            });
            note_insert(QStringLiteral("visit"),
                        {{QStringLiteral("visitno"), n}, {QStringLiteral("pcucode"), p.pcu}});
        }

        if (!entry.icd10.isEmpty() && count_diag_.count({n, p.pcu, entry.icd10}) == 0) {
            insert_diag_.exec({n, p.pcu, entry.icd10, dx, t, job_.provider, QStringLiteral("01"),
                               QStringLiteral("0")});
            note_insert(QStringLiteral("visitdiag"), {{QStringLiteral("visitno"), n},
                                                      {QStringLiteral("pcucode"), p.pcu},
                                                      {QStringLiteral("diagcode"), entry.icd10},
                                                      {QStringLiteral("dateupdate"), t}});
        }

        if (entry.type == QLatin1String("vaccine")) {
            if (!entry.vaccine_code.isEmpty() &&
                count_epi_.count({p.pid, day, next_day, entry.vaccine_code}) == 0) {
                insert_epi_.exec({p.pcu, p.pid, day, entry.vaccine_code, p.pcu, n, job_.lot,
                                  job_.exp, p.pcu, t, QStringLiteral("1"), 0, 0});
                note_insert(QStringLiteral("visitepi"),
                            {{QStringLiteral("pcucodeperson"), p.pcu},
                             {QStringLiteral("pid"), p.pid},
                             {QStringLiteral("dateepi"), day},
                             {QStringLiteral("vaccinecode"), entry.vaccine_code},
                             {QStringLiteral("dateupdate"), t}});
            }
            for (const DrugLine& drug : entry.drugs) {
                if (count_drug_.count({n, drug.code}) == 0)
                    insert_drug(n, p, drug.code, drug.qty, drug.price, t);
            }
        } else {
            const QString pp_drug = DRUG_CONST_PP().code;
            if (count_drug_.count({n, pp_drug}) == 0) insert_drug(n, p, pp_drug, 1, 50, t);
            const QString code =
                row.result == QLatin1String("abnormal") ? entry.abnormal : entry.normal;
            if (!code.isEmpty() && count_pp_.count({p.pid, day, next_day, code}) == 0) {
                insert_pp_.exec(
                    {n, p.pcu, row.date_obj, job_.place, code, p.pid, t, job_.provider, p.pcu});
                note_insert(QStringLiteral("f43specialpp"), {{QStringLiteral("visitno"), n},
                                                             {QStringLiteral("pcucode"), p.pcu},
                                                             {QStringLiteral("ppspecial"), code},
                                                             {QStringLiteral("pid"), p.pid},
                                                             {QStringLiteral("dateupdate"), t}});
            }
        }
        return n;
    }

    void insert_drug(qint64 n, const PersonRecord& p, const QString& code, const QVariant& unit,
                     const QVariant& price, const QString& t) {
        insert_drug_.exec(
            {n, p.pcu, code, unit, price, price, t, job_.provider, QStringLiteral("01")});
        note_insert(QStringLiteral("visitdrug"), {{QStringLiteral("visitno"), n},
                                                  {QStringLiteral("pcucode"), p.pcu},
                                                  {QStringLiteral("drugcode"), code},
                                                  {QStringLiteral("dateupdate"), t}});
    }

    const SaveJob& job_;
    const SaveCallbacks& cb_;
    QSqlDatabase db_;
    Statement find_visit_, max_visit_, insert_visit_, count_diag_, insert_diag_, count_epi_,
        insert_epi_, count_drug_, insert_drug_, count_pp_, insert_pp_;

    qint64 next_visitno_ = 1;
    QHash<std::pair<QString, QString>, qint64> visit_cache_;
    QSet<QString> non_transactional_;
    std::vector<InsertedRecord> inserted_;
    int saved_ = 0;
    int failed_ = 0;
};

}  // namespace

void save_process(const SaveJob& job, const std::shared_ptr<const DbEngine>& engine,
                  const SaveCallbacks& callbacks) {
    const auto critical = [&](const QString& text) {
        if (!save_log::append(job.error_log, job.clock(),
                              QStringLiteral("CRITICAL ERROR: ") + text)) {
            std::fprintf(stderr, "error_log.txt: CRITICAL ERROR: %s\n", qUtf8Printable(text));
        }
        if (callbacks.failed) callbacks.failed(text);
    };
    if (!engine) {
        critical(no_connection_text());
        return;
    }
    QString failure;
    bool ok = false;
    std::pair<int, int> counts;
    try {
        // Released at the end of this block whatever happened, after the run's statements.
        ScopedConnection connection(*engine, QStringLiteral("save"));
        Run run(job, callbacks, connection.db());
        counts = run.go();
        ok = true;
    } catch (const RunFailure& f) {
        failure = f.text;
    } catch (const RowFailure& f) {
        failure = f.text;
    } catch (const std::exception& e) {
        failure = error_text(e);
    }
    if (!ok) {
        critical(failure);
    } else if (callbacks.finished) {
        callbacks.finished(counts.first, counts.second);
    }
}

}  // namespace meridan
