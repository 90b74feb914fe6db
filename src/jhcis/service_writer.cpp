#include "jhcis/service_writer.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "common/user_error.h"
#include "jhcis/activity_catalogue.h"
#include "jhcis/save_journal.h"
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

QString quoted(const QString& name) {
    return QLatin1Char('`') + name + QLatin1Char('`');
}

/// Deletes the one record that `record` identifies (a value null in the record matches null).
/// Returns whether there was one; throws RunFailure when the delete fails.
bool delete_record(const QSqlDatabase& db, const JournalRecord& record) {
    QStringList conditions;
    for (const auto& kv : record.key) conditions << quoted(kv.first) + QStringLiteral(" <=> ?");
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 LIMIT 1")
                  .arg(quoted(record.table), conditions.join(QStringLiteral(" AND "))));
    int i = 0;
    for (const auto& kv : record.key) q.bindValue(i++, kv.second);
    if (!q.exec()) throw RunFailure{db_text(q.lastError())};
    return q.numRowsAffected() > 0;
}

/// "visit (visitno 42, pcucode 12345)": a record as the log names it.
QString record_text(const JournalRecord& record) {
    QStringList values;
    for (const auto& kv : record.key) {
        if (kv.first == QLatin1String("dateupdate")) continue;
        values << kv.first + QLatin1Char(' ') +
                      (kv.second.isNull() ? QStringLiteral("NULL") : kv.second.toString());
    }
    return QStringLiteral("%1 (%2)").arg(record.table, values.join(QStringLiteral(", ")));
}

// The existence tests, each a count that is 0 when the record is missing. A person without a
// unit code is written with null there, so the diagnosis test compares it null-safely (= would
// never find the row). The days are matched as ranges so that a column holding a time of day
// still counts.
const QString DIAG_TEST = QStringLiteral(
    "(SELECT COUNT(*) FROM visitdiag WHERE visitno = ? AND pcucode <=> ? AND diagcode = ?)");
const QString EPI_TEST = QStringLiteral(
    "(SELECT COUNT(*) FROM visitepi WHERE pid = ? AND dateepi >= ? AND dateepi < ? "
    "AND vaccinecode = ?)");
const QString DRUG_TEST =
    QStringLiteral("(SELECT COUNT(*) FROM visitdrug WHERE visitno = ? AND drugcode = ?)");
const QString PP_TEST = QStringLiteral(
    "(SELECT COUNT(*) FROM f43specialpp WHERE pid = ? AND dateserv >= ? AND "
    "dateserv < ? AND ppspecial = ?)");

/// The existence tests of one row, sent together as the columns of one query.
struct Checks {
    QStringList tests;
    QVariantList values;

    /// Adds a test with its values; returns its column.
    int add(const QString& test, std::initializer_list<QVariant> test_values) {
        tests << test;
        for (const QVariant& v : test_values) values << v;
        return int(tests.size()) - 1;
    }
    QString sql() const { return QStringLiteral("SELECT ") + tests.join(QStringLiteral(", ")); }
};

/// What the save's counts were when it ended, also when it failed as a whole.
struct Counts {
    int saved = 0;
    int failed = 0;
};

/// One run over the job: its connection, its prepared statements and its counters.
class Run {
  public:
    Run(const SaveJob& job, const SaveCallbacks& cb, QSqlDatabase db, Counts& counts,
        int read_timeout)
        : job_(job),
          cb_(cb),
          db_(std::move(db)),
          counts_(counts),
          read_timeout_(read_timeout),
          // The visit of the day and the largest number in one round trip: the number is read
          // again for each new visit, since other clients may have added visits meanwhile.
          find_visit_(db_, QStringLiteral(
                               "SELECT (SELECT visitno FROM visit WHERE pid = :pid AND visitdate "
                               "LIKE :day LIMIT 1), (SELECT MAX(visitno) FROM visit)")),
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
          insert_diag_(db_, QStringLiteral("INSERT INTO visitdiag (visitno, pcucode, diagcode, "
                                           "dxtype, dateupdate, doctordiag, clinic, conti) VALUES "
                                           "(:visitno, :pcucode, :diagcode, :dxtype, :dateupdate, "
                                           ":doctordiag, :clinic, :conti)")),
          insert_epi_(
              db_, QStringLiteral(
                       "INSERT INTO visitepi (pcucodeperson, pid, dateepi, vaccinecode, pcucode, "
                       "visitno, lotno, datevacineexpire, hosservice, dateupdate, flag18fileexpo, "
                       "costprice, realprice) VALUES (:pcucodeperson, :pid, :dateepi, "
                       ":vaccinecode, :pcucode, :visitno, :lotno, :datevacineexpire, :hosservice, "
                       ":dateupdate, :flag18fileexpo, :costprice, :realprice)")),
          insert_drug_(
              db_, QStringLiteral("INSERT INTO visitdrug (visitno, pcucode, drugcode, unit, "
                                  "costprice, realprice, dateupdate, doctor1, clinic) VALUES "
                                  "(:visitno, :pcucode, :drugcode, :unit, :costprice, :realprice, "
                                  ":dateupdate, :doctor1, :clinic)")),
          insert_pp_(db_, QStringLiteral(
                              "INSERT INTO f43specialpp (visitno, pcucode, dateserv, servplace, "
                              "ppspecial, pid, dateupdate, provider, pcucodeperson) VALUES "
                              "(:visitno, :pcucode, :dateserv, :servplace, :ppspecial, :pid, "
                              ":dateupdate, :provider, :pcucodeperson)")) {}

    /// Goes through every chosen row, counting into the run's counts.
    void go() {
        journal_.emplace(save_journal_path(job_.error_log), server_identity());
        remove_leftovers();
        next_visitno_ = read_max_visitno() + 1;
        find_non_transactional_tables();

        const int total = int(job_.rows.size());
        for (int k = 0; k < total; ++k) {
            if (cb_.progress) cb_.progress(k, total);
            save_row(job_.rows[k]);
        }
    }

  private:
    void log(const QString& message) {
        if (!save_log::append(job_.error_log, job_.clock(), message)) {
            std::fprintf(stderr, "error_log.txt: %s\n", qUtf8Printable(message));
        }
    }

    /// The server and database as the server itself names them, so that a journal is applied to
    /// the database it was written for however the settings name the host.
    QString server_identity() {
        QSqlQuery q(db_);
        if (!q.exec(QStringLiteral("SELECT @@hostname, @@port, DATABASE()")) || !q.next()) {
            throw RunFailure{db_text(q.lastError())};
        }
        return QStringLiteral("%1:%2/%3")
            .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
    }

    /// Removes what a row of an earlier save put into tables without transactions and never
    /// finished (the program, the connection or the server died in the middle of it).
    void remove_leftovers() {
        if (journal_->unreadable_lines() > 0) {
            log(QStringLiteral("save_journal.txt: %1 unreadable line(s) ignored")
                    .arg(journal_->unreadable_lines()));
        }
        if (journal_->leftovers().isEmpty()) {
            if (journal_->unreadable_lines() > 0) journal_->forget_leftovers();
            return;
        }
        QMap<int, QStringList> removed;
        QMap<int, int> absent;
        for (const JournalEntry& e : journal_->leftovers()) {
            if (delete_record(db_, e.record)) {
                removed[e.row] << record_text(e.record);
            } else {
                ++absent[e.row];
                removed[e.row];
            }
        }
        for (auto it = removed.cbegin(); it != removed.cend(); ++it) {
            QString message =
                QStringLiteral("Unfinished row %1 of an earlier save: ").arg(it.key());
            if (it->isEmpty()) {
                message += QStringLiteral("none of its records had reached the database");
            } else {
                message += QStringLiteral("removed ") + it->join(QStringLiteral("; "));
                if (absent.value(it.key()) > 0) {
                    message +=
                        QStringLiteral(" (%1 record(s) it was about to insert were not there)")
                            .arg(absent.value(it.key()));
                }
            }
            log(message);
        }
        journal_->forget_leftovers();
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
    /// JHCIS installations); a failing row must then remove what it inserted there itself. Only
    /// tables known to roll back are spared that: when the engines cannot be read the save does
    /// not start, since deleting by key in tables that did roll back could hit another client's
    /// records.
    void find_non_transactional_tables() {
        const auto refuse = [](const QString& detail) {
            return RunFailure{QStringLiteral("อ่านชนิดตาราง (storage engine) ของฐานข้อมูล JHCIS "
                                             "ไม่ได้ จึงยังไม่เริ่มบันทึก: %1")
                                  .arg(detail)};
        };
        QSqlQuery q(db_);
        q.prepare(QStringLiteral(
            "SELECT t.TABLE_NAME, e.TRANSACTIONS FROM information_schema.TABLES t "
            "LEFT JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
            "WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME IN (:t0, :t1, :t2, :t3, :t4)"));
        int i = 0;
        for (const char* t : WRITTEN_TABLES) q.bindValue(i++, QString::fromLatin1(t));
        if (!q.exec()) throw refuse(db_text(q.lastError()));
        QHash<QString, QString> transactions;
        while (q.next())
            transactions.insert(q.value(0).toString().toLower(), q.value(1).toString());
        for (const char* t : WRITTEN_TABLES) {
            const QString table = QString::fromLatin1(t);
            const auto it = transactions.constFind(table);
            if (it == transactions.constEnd()) {
                throw refuse(QStringLiteral("ไม่พบตาราง %1").arg(table));
            }
            if (it->compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0) continue;
            if (it->compare(QLatin1String("NO"), Qt::CaseInsensitive) != 0) {
                throw refuse(QStringLiteral("ไม่ทราบชนิดของตาราง %1").arg(table));
            }
            non_transactional_.insert(table);
        }
    }

    /// Runs `exec`, the insert of `record`. In a table without transactions the record is first
    /// written to the journal, so that it can be removed again even when the connection dies
    /// before the row ends.
    template <class Exec>
    void insert(const JournalRecord& record, Exec&& exec) {
        const bool track = non_transactional_.contains(record.table);
        if (track) {
            try {
                journal_->intend(row_, record);
            } catch (const UserError& e) {
                throw RowFailure{e.text(), QString(), true};
            }
        }
        exec();
        if (track) inserted_.push_back(record);
    }

    /// Removes again the records of a failed row from non-transactional tables, newest first.
    QStringList undo_inserts() {
        QStringList tables;
        while (!inserted_.empty()) {
            const JournalRecord& r = inserted_.back();
            try {
                delete_record(db_, r);
            } catch (const RunFailure& f) {
                throw RunFailure{QStringLiteral("%1 (records of the failed row left in %2)")
                                     .arg(f.text, r.table)};
            }
            if (!tables.contains(r.table)) tables.prepend(r.table);
            inserted_.pop_back();
        }
        return tables;
    }

    void save_row(const SaveRow& row) {
        if (!row.person) {
            ++counts_.failed;
            log(QStringLiteral("Row %1 Skipped: No Person Data").arg(row.position));
            return;
        }
        inserted_.clear();
        row_ = row.position;
        bool begun = false;
        try {
            if (!db_.transaction()) throw row_failure(db_.lastError());
            begun = true;
            const auto cache_key = std::make_pair(row.person->pid, day_of(row));
            const qint64 visitno = write_row(row);
            if (!db_.commit()) throw row_failure(db_.lastError());
            inserted_.clear();
            ++counts_.saved;
            if (!visit_cache_.contains(cache_key)) visit_cache_.insert(cache_key, visitno);
            if (cb_.mark_saved) cb_.mark_saved(row.position);
            finish_journal_row();
        } catch (const RowFailure& failure) {
            fail_row(row, failure, begun);
        }
    }

    /// The journal forgets the row that has ended; if it cannot, the next save would remove the
    /// records of a row that is whole, so the run stops here.
    void finish_journal_row() {
        try {
            journal_->row_done();
        } catch (const UserError& e) {
            throw RunFailure{e.text()};
        }
    }

    /// Undoes a failed row: the rollback, and the removal of what it put into tables without
    /// transactions, also when the rollback failed. The run goes on when both worked and the
    /// connection still serves; otherwise it fails as a whole, and what could not be removed
    /// stays in the journal for the next save to remove.
    void fail_row(const SaveRow& row, const RowFailure& failure, bool begun) {
        QString rollback_error;
        QString rollback_code;
        if (begun && !db_.rollback()) {
            rollback_error = db_text(db_.lastError());
            rollback_code = db_.lastError().nativeErrorCode();
        }
        QString message = QStringLiteral("Row %1 Failed: %2").arg(row.position).arg(failure.text);
        QString undo_error;
        if (!inserted_.empty()) {
            try {
                const QStringList undone = undo_inserts();
                message +=
                    QStringLiteral(" (no transactions: inserted records removed again from %1)")
                        .arg(undone.join(QStringLiteral(", ")));
            } catch (const RunFailure& f) {
                undo_error = f.text;
            }
        }
        ++counts_.failed;
        log(message);
        if (undo_error.isEmpty()) finish_journal_row();
        if (rollback_error.isEmpty() && undo_error.isEmpty() && !failure.stops_run) return;

        QString text;
        if (connection_lost(failure.code) || connection_lost(rollback_code)) {
            text = QStringLiteral(
                       "การเชื่อมต่อฐานข้อมูล JHCIS ขาดหาย หรือเซิร์ฟเวอร์ไม่ตอบสนองภายใน %1 "
                       "วินาที ระหว่างบันทึกแถว %2: %3")
                       .arg(read_timeout_)
                       .arg(row.position)
                       .arg(failure.text);
        } else if (failure.stops_run) {
            text = failure.text;
        } else {
            text = QStringLiteral("ยกเลิกการบันทึกแถว %1 ไม่สำเร็จ: %2")
                       .arg(row.position)
                       .arg(rollback_error.isEmpty() ? undo_error : rollback_error);
        }
        if (journal_->row_open()) {
            text +=
                QStringLiteral("\nส่วนที่บันทึกไปแล้วของแถวนี้จะถูกลบเมื่อเริ่มบันทึกครั้งถัดไป (save_journal.txt)");
        }
        throw RunFailure{text};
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
        // The service's wall-clock time as text: a bound QDateTime is converted to UTC by newer
        // MySQL drivers, which would move a service at midnight in Thailand to the day before.
        const QString wall_clock = row.date_obj.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));

        qint64 n = 0;
        QString dx;
        qint64 found = 0;
        qint64 max = 0;
        const auto cached = visit_cache_.constFind({p.pid, day});
        if (cached == visit_cache_.constEnd()) {
            const QVariantList r = find_visit_.first_row({p.pid, day + QLatin1Char('%')});
            found = r.value(0).toLongLong();
            max = r.value(1).toLongLong();
        }
        if (cached != visit_cache_.constEnd()) {
            n = cached.value();
            dx = QStringLiteral("04");
        } else if (found != 0) {
            n = found;
            dx = QStringLiteral("04");
        } else {
            // Other clients may have added visits since the run began; never reuse their numbers.
            n = std::max(next_visitno_, max + 1);
            next_visitno_ = n + 1;
            dx = QStringLiteral("01");
            const JournalRecord visit_record{QStringLiteral("visit"),
                                             {{QStringLiteral("visitno"), QString::number(n)},
                                              {QStringLiteral("pcucode"), p.pcu},
                                              {QStringLiteral("pid"), p.pid},
                                              {QStringLiteral("dateupdate"), t},
                                              {QStringLiteral("username"), job_.provider}}};
            insert(visit_record, [&] {
                insert_visit_.exec_named({
                    {QStringLiteral(":visitno"), n},
                    {QStringLiteral(":pid"), p.pid},
                    {QStringLiteral(":pcucode"), p.pcu},
                    {QStringLiteral(":pcucodeperson"), p.pcu},
                    {QStringLiteral(":visitdate"), wall_clock},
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
            });
        }

        // Every existence test of the row in one query, before any of its inserts: the inserts go
        // to other tables than the tests that follow them, except a drug code listed twice.
        const QString pp_drug = DRUG_CONST_PP().code;
        const QString pp_code =
            row.result == QLatin1String("abnormal") ? entry.abnormal : entry.normal;
        const bool vaccine = entry.type == QLatin1String("vaccine");
        Checks checks;
        const int diag_test =
            entry.icd10.isEmpty() ? -1 : checks.add(DIAG_TEST, {n, p.pcu, entry.icd10});
        const int epi_test = vaccine && !entry.vaccine_code.isEmpty()
                                 ? checks.add(EPI_TEST, {p.pid, day, next_day, entry.vaccine_code})
                                 : -1;
        QList<int> drug_tests;
        if (vaccine) {
            for (const DrugLine& drug : entry.drugs)
                drug_tests << checks.add(DRUG_TEST, {n, drug.code});
        } else {
            drug_tests << checks.add(DRUG_TEST, {n, pp_drug});
        }
        const int pp_test = !vaccine && !pp_code.isEmpty()
                                ? checks.add(PP_TEST, {p.pid, day, next_day, pp_code})
                                : -1;
        const QList<qint64> found_counts = run_checks(checks);
        const auto absent = [&](int test) { return test >= 0 && found_counts.value(test) == 0; };

        if (absent(diag_test)) {
            insert({QStringLiteral("visitdiag"),
                    {{QStringLiteral("visitno"), QString::number(n)},
                     {QStringLiteral("pcucode"), p.pcu},
                     {QStringLiteral("diagcode"), entry.icd10},
                     {QStringLiteral("dateupdate"), t},
                     {QStringLiteral("doctordiag"), job_.provider}}},
                   [&] {
                       insert_diag_.exec({n, p.pcu, entry.icd10, dx, t, job_.provider,
                                          QStringLiteral("01"), QStringLiteral("0")});
                   });
        }

        if (vaccine) {
            if (absent(epi_test)) {
                insert(
                    {QStringLiteral("visitepi"),
                     {{QStringLiteral("pcucodeperson"), p.pcu},
                      {QStringLiteral("pid"), p.pid},
                      {QStringLiteral("dateepi"), day},
                      {QStringLiteral("vaccinecode"), entry.vaccine_code},
                      {QStringLiteral("visitno"), QString::number(n)},
                      {QStringLiteral("dateupdate"), t}}},
                    [&] {
                        insert_epi_.exec({p.pcu, p.pid, day, entry.vaccine_code, p.pcu, n, job_.lot,
                                          job_.exp, p.pcu, t, QStringLiteral("1"), 0, 0});
                    });
            }
            QSet<QString> written;
            for (int i = 0; i < entry.drugs.size(); ++i) {
                const DrugLine& drug = entry.drugs[i];
                if (absent(drug_tests[i]) && !written.contains(drug.code)) {
                    insert_drug(n, p, drug.code, drug.qty, drug.price, t);
                    written.insert(drug.code);
                }
            }
        } else {
            if (absent(drug_tests[0])) insert_drug(n, p, pp_drug, 1, 50, t);
            if (absent(pp_test)) {
                insert({QStringLiteral("f43specialpp"),
                        {{QStringLiteral("visitno"), QString::number(n)},
                         {QStringLiteral("pcucode"), p.pcu},
                         {QStringLiteral("ppspecial"), pp_code},
                         {QStringLiteral("pid"), p.pid},
                         {QStringLiteral("dateupdate"), t},
                         {QStringLiteral("provider"), job_.provider}}},
                       [&] {
                           insert_pp_.exec({n, p.pcu, wall_clock, job_.place, pp_code, p.pid, t,
                                            job_.provider, p.pcu});
                       });
            }
        }
        return n;
    }

    /// The counts of the row's tests, in the order they were added.
    QList<qint64> run_checks(const Checks& checks) {
        QList<qint64> counts;
        if (checks.tests.isEmpty()) return counts;
        const QString sql = checks.sql();
        auto it = checks_.find(sql);
        if (it == checks_.end()) {
            try {
                it = checks_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
            } catch (const RunFailure& f) {
                throw RowFailure{f.text, QString()};
            }
        }
        const QVariantList row = it->second->first_row(checks.values);
        for (int i = 0; i < checks.tests.size(); ++i) counts << row.value(i).toLongLong();
        return counts;
    }

    void insert_drug(qint64 n, const PersonRecord& p, const QString& code, const QVariant& unit,
                     const QVariant& price, const QString& t) {
        insert({QStringLiteral("visitdrug"),
                {{QStringLiteral("visitno"), QString::number(n)},
                 {QStringLiteral("pcucode"), p.pcu},
                 {QStringLiteral("drugcode"), code},
                 {QStringLiteral("dateupdate"), t},
                 {QStringLiteral("doctor1"), job_.provider}}},
               [&] {
                   insert_drug_.exec({n, p.pcu, code, unit, price, price, t, job_.provider,
                                      QStringLiteral("01")});
               });
    }

    const SaveJob& job_;
    const SaveCallbacks& cb_;
    QSqlDatabase db_;
    Counts& counts_;
    int read_timeout_ = 0;
    Statement find_visit_, insert_visit_, insert_diag_, insert_epi_, insert_drug_, insert_pp_;
    /// The existence tests of each shape of row, prepared when first needed.
    std::map<QString, std::unique_ptr<Statement>> checks_;

    qint64 next_visitno_ = 1;
    QHash<std::pair<QString, QString>, qint64> visit_cache_;
    QSet<QString> non_transactional_;
    std::vector<JournalRecord> inserted_;
    std::optional<SaveJournal> journal_;
    int row_ = 0;  ///< position of the row being written
};

}  // namespace

void save_process(const SaveJob& job, const std::shared_ptr<const DbEngine>& engine,
                  const SaveCallbacks& callbacks) {
    Counts counts;
    const auto critical = [&](const QString& text) {
        if (!save_log::append(job.error_log, job.clock(),
                              QStringLiteral("CRITICAL ERROR: ") + text)) {
            std::fprintf(stderr, "error_log.txt: CRITICAL ERROR: %s\n", qUtf8Printable(text));
        }
        if (callbacks.failed) callbacks.failed(text, counts.saved, counts.failed);
    };
    if (!engine) {
        critical(no_connection_text());
        return;
    }
    QString failure;
    bool ok = false;
    try {
        // Released at the end of this block whatever happened, after the run's statements.
        ScopedConnection connection(*engine, QStringLiteral("save"));
        Run run(job, callbacks, connection.db(), counts, engine->settings().read_timeout);
        run.go();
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
        callbacks.finished(counts.saved, counts.failed);
    }
}

}  // namespace meridan
