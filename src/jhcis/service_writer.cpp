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
#include "jhcis/jhcis_texts.h"
#include "jhcis/save_journal.h"
#include "jhcis/save_log.h"
#include "jhcis/save_pause.h"
#include "jhcis/save_recovery.h"
#include "jhcis/save_statement.h"

namespace meridan {

namespace {

const char* const WRITTEN_TABLES[] = {"visit", "visitdiag", "visitepi", "visitdrug",
                                      "f43specialpp"};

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

/// The run removed an earlier save's unfinished row before writing anything.
struct Reclassify {};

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
        try {
            journal_.emplace(save_journal_path(job_.error_log), server_identity(db_));
        } catch (const UserError& e) {
            throw RunFailure{e.text()};
        }
        if (remove_leftovers()) throw Reclassify{};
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

    /// Deals with what a row of an earlier save left unfinished, before anything of this run
    /// is written (see save_recovery.h). Returns whether the rows of this run may have been
    /// classified wrongly: a row is "dup" by the special-prevention and vaccination records on
    /// the person's visits of its day, so only a removal from those tables can change that.
    bool remove_leftovers() {
        const RecoveryReport report = recover_leftovers(db_, *journal_);
        for (const QString& line : report.log) log(line);
        return report.removed_from.contains(QStringLiteral("f43specialpp")) ||
               report.removed_from.contains(QStringLiteral("visitepi"));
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
            return RunFailure{storage_engine_unreadable_text(detail)};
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
                throw refuse(table_missing_text(table));
            }
            if (it->compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0) continue;
            if (it->compare(QLatin1String("NO"), Qt::CaseInsensitive) != 0) {
                throw refuse(table_kind_unknown_text(table));
            }
            non_transactional_.insert(table);
        }
    }

    /// An insert of a row's plan: the record it writes, and the statement that writes it.
    struct PlannedInsert {
        JournalRecord record;
        std::function<void()> exec;
    };

    /// Writes the row's plan to the journal when any of its records goes to a table without
    /// transactions (a rollback undoes all the others), then runs the inserts in order.
    ///
    /// One sync a row, that of its plan: an insert that outlives a power cut while the plan does
    /// not would leave a part of a claim nobody removes, and it may hold the record that makes
    /// the claim look saved. Rows cannot share it, since a row's plan (its visit number, what its
    /// tests find) depends on what the rows before it wrote. The clearing after a commit needs
    /// none: a plan that comes back is found whole and kept. The clearing after an undo needs
    /// none either: its records are gone, and a plan that comes back finds none of them.
    void run_inserts(const std::vector<PlannedInsert>& inserts) {
        QList<PlannedRecord> plan;
        bool needs_journal = false;
        for (const PlannedInsert& i : inserts) {
            const bool transactional = !non_transactional_.contains(i.record.table);
            needs_journal = needs_journal || !transactional;
            plan.push_back({i.record, transactional});
        }
        if (needs_journal) {
            try {
                journal_->plan(row_, plan);
            } catch (const UserError& e) {
                throw RowFailure{e.text(), QString(), true};
            }
            save_pause_point("plan_synced");
        }
        for (const PlannedInsert& i : inserts) {
            i.exec();
            if (non_transactional_.contains(i.record.table)) inserted_.push_back(i.record);
            save_pause_point("inserted");
        }
    }

    /// Removes again the records of a failed row from non-transactional tables, newest first.
    QStringList undo_inserts() {
        QStringList tables;
        while (!inserted_.empty()) {
            const JournalRecord& r = inserted_.back();
            try {
                delete_journal_record(db_, r);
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
            save_pause_point("before_truncate");
            finish_journal_row();
            save_pause_point("truncated");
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
        // After a lost connection nothing more is tried: the other rows would only fail in turn,
        // and what the journal holds of this one stays there for the next save.
        const bool lost = connection_lost(failure.code) || connection_lost(rollback_code) ||
                          names_lost_connection(failure.text) ||
                          names_lost_connection(rollback_error) ||
                          names_lost_connection(undo_error) || !connection_answers();
        if (undo_error.isEmpty() && !lost) finish_journal_row();
        if (rollback_error.isEmpty() && undo_error.isEmpty() && !failure.stops_run && !lost) return;

        QString text;
        if (lost) {
            text = connection_lost_text(read_timeout_, row.position, failure.text);
        } else if (failure.stops_run) {
            text = failure.text;
        } else {
            text = row_rollback_failed_text(row.position,
                                            rollback_error.isEmpty() ? undo_error : rollback_error);
        }
        if (journal_->row_open()) {
            text += ROW_UNDONE_NEXT_TIME_TEXT;
        }
        throw RunFailure{text};
    }

    /// The driver's words for a connection that is gone, for failures that come without the
    /// client's error number (a statement prepared on a dead connection, say).
    static bool names_lost_connection(const QString& text) {
        return text.contains(QLatin1String("server has gone away"), Qt::CaseInsensitive) ||
               text.contains(QLatin1String("lost connection"), Qt::CaseInsensitive) ||
               text.contains(QLatin1String("Can't connect"), Qt::CaseInsensitive);
    }

    /// Whether the connection still serves after a failed row: one short round trip.
    bool connection_answers() {
        QSqlQuery q(db_);
        return q.exec(QStringLiteral("SELECT 1")) && q.next();
    }

    static QString day_of(const SaveRow& row) {
        return row.date_obj.toString(QStringLiteral("yyyy-MM-dd"));
    }

    /// Writes one row inside its transaction; returns the visit number it used. Everything the
    /// row will insert is known before its first insert (the plan the journal needs): the visit
    /// number, and the existence tests, which look at other tables than the visit.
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
        bool new_visit = false;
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
            new_visit = true;
        }

        std::vector<PlannedInsert> inserts;
        if (new_visit) {
            inserts.push_back(
                {{QStringLiteral("visit"),
                  {{QStringLiteral("visitno"), QString::number(n)},
                   {QStringLiteral("pcucode"), p.pcu},
                   {QStringLiteral("pid"), p.pid},
                   {QStringLiteral("dateupdate"), t},
                   {QStringLiteral("username"), job_.provider}}},
                 [&, n] {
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
                 }});
        }

        // Every existence test of the row in one query, before any of its inserts: the inserts go
        // to other tables than the tests, except a drug code listed twice. A new visit's number
        // is larger than any in JHCIS, so its tests find nothing there, as they would after it.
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
            inserts.push_back({{QStringLiteral("visitdiag"),
                                {{QStringLiteral("visitno"), QString::number(n)},
                                 {QStringLiteral("pcucode"), p.pcu},
                                 {QStringLiteral("diagcode"), entry.icd10},
                                 {QStringLiteral("dateupdate"), t},
                                 {QStringLiteral("doctordiag"), job_.provider}}},
                               [&, n] {
                                   insert_diag_.exec({n, p.pcu, entry.icd10, dx, t, job_.provider,
                                                      QStringLiteral("01"), QStringLiteral("0")});
                               }});
        }

        if (vaccine) {
            if (absent(epi_test)) {
                inserts.push_back({{QStringLiteral("visitepi"),
                                    {{QStringLiteral("pcucodeperson"), p.pcu},
                                     {QStringLiteral("pid"), p.pid},
                                     {QStringLiteral("dateepi"), day},
                                     {QStringLiteral("vaccinecode"), entry.vaccine_code},
                                     {QStringLiteral("visitno"), QString::number(n)},
                                     {QStringLiteral("dateupdate"), t}}},
                                   [&, n] {
                                       insert_epi_.exec({p.pcu, p.pid, day, entry.vaccine_code,
                                                         p.pcu, n, job_.lot, job_.exp, p.pcu, t,
                                                         QStringLiteral("1"), 0, 0});
                                   }});
            }
            QSet<QString> written;
            for (int i = 0; i < entry.drugs.size(); ++i) {
                const DrugLine& drug = entry.drugs[i];
                if (absent(drug_tests[i]) && !written.contains(drug.code)) {
                    inserts.push_back(drug_insert(n, p, drug.code, drug.qty, drug.price, t));
                    written.insert(drug.code);
                }
            }
        } else {
            if (absent(drug_tests[0])) inserts.push_back(drug_insert(n, p, pp_drug, 1, 50, t));
            if (absent(pp_test)) {
                inserts.push_back({{QStringLiteral("f43specialpp"),
                                    {{QStringLiteral("visitno"), QString::number(n)},
                                     {QStringLiteral("pcucode"), p.pcu},
                                     {QStringLiteral("ppspecial"), pp_code},
                                     {QStringLiteral("pid"), p.pid},
                                     {QStringLiteral("dateupdate"), t},
                                     {QStringLiteral("provider"), job_.provider}}},
                                   [&, n, pp_code] {
                                       insert_pp_.exec({n, p.pcu, wall_clock, job_.place, pp_code,
                                                        p.pid, t, job_.provider, p.pcu});
                                   }});
            }
        }
        run_inserts(inserts);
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

    PlannedInsert drug_insert(qint64 n, const PersonRecord& p, const QString& code,
                              const QVariant& unit, const QVariant& price, const QString& t) {
        return {{QStringLiteral("visitdrug"),
                 {{QStringLiteral("visitno"), QString::number(n)},
                  {QStringLiteral("pcucode"), p.pcu},
                  {QStringLiteral("drugcode"), code},
                  {QStringLiteral("dateupdate"), t},
                  {QStringLiteral("doctor1"), job_.provider}}},
                [this, n, &p, code, unit, price, t] {
                    insert_drug_.exec({n, p.pcu, code, unit, price, price, t, job_.provider,
                                       QStringLiteral("01")});
                }};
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
    } catch (const Reclassify&) {
        const QString text = leftovers_removed_text();
        if (callbacks.reclassify) {
            if (!save_log::append(job.error_log, job.clock(), text)) {
                std::fprintf(stderr, "error_log.txt: %s\n", qUtf8Printable(text));
            }
            callbacks.reclassify(text);
            return;
        }
        failure = text;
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
