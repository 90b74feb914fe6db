#include "import/person_lookup.h"

#include <QSqlError>
#include <QSqlQuery>
#include <exception>

#include "common/user_error.h"
#include "jhcis/db_engine.h"

namespace meridan {

namespace {

/// Runs `fn` on each batch in order until one fails (returns false or throws); the failure
/// records where the lookup stopped.
template <class Fn>
std::optional<LookupFailure> for_each_batch(const QStringList& cids, const LookupOptions& options,
                                            Fn&& fn) {
    // A batch size of zero or less would keep `start` from moving forward, so it is raised to 1.
    const int size = std::max(1, options.batch_size);
    int batch = 0;
    // With 4500 CIDs and a size of 2000 the batches start at 0, 2000 and 4000, the last holding
    // 500. A failure in the second gives first_unchecked 2000, so the whole batch counts as
    // unchecked.
    for (qsizetype start = 0; start < cids.size(); start += size, ++batch) {
        QString error;
        try {
            if (fn(batch, cids.mid(start, size), error)) continue;
        } catch (const std::exception& e) {
            error = error_text(e);
        }
        return LookupFailure{start, error};
    }
    return std::nullopt;
}

// Gives a failed query a text even when the driver reports none, so that LookupFailure::error is
// not left blank.
QString query_error(const QSqlQuery& q) {
    const QString text = q.lastError().text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// The names must match those of placeholder_list: value i goes to ":c" followed by i, counted from
// 0 again in each batch.
void bind_cids(QSqlQuery& query, const QStringList& batch) {
    for (qsizetype i = 0; i < batch.size(); ++i) {
        query.bindValue(QStringLiteral(":c%1").arg(i), batch[i]);
    }
}

/// One batch's query: `sql` holds "%1" where the batch's CID placeholders go, `bind` adds the
/// other values, `take` reads a row (false with `error` set when the row is unusable). False with
/// the error's text when the query cannot be prepared or run, or its rows are cut short.
template <class Bind, class Take>
bool run_batch_query(const QSqlDatabase& db, const QString& sql, const QStringList& cids,
                     Bind&& bind, Take&& take, QString& error) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The IN list is sized to this batch, so a shorter last batch gets fewer placeholders and none
    // stays unbound.
    if (!q.prepare(sql.arg(placeholder_list(static_cast<int>(cids.size()))))) {
        error = query_error(q);
        return false;
    }
    bind_cids(q, cids);
    bind(q);
    if (!q.exec()) {
        error = query_error(q);
        return false;
    }
    while (q.next()) {
        // `take` has set the error itself here; the query's own error would say nothing about an
        // unusable row.
        if (!take(q, error)) return false;
    }
    // next() returns false both at the end of the rows and when fetching breaks off, so only the
    // last error tells a complete batch from one cut short.
    if (q.lastError().isValid()) {
        error = query_error(q);
        return false;
    }
    return true;
}

/// One lookup of `cids` in batches over one connection, opened with the first batch so that a
/// server that cannot be reached stops the lookup at its first CID. `take` reads a row into the
/// batch's own map; a batch counts only when all its rows came, so the rows of a batch cut short
/// stay out of the result.
template <class Map, class Bind, class Take>
LookupResult<Map> batched_lookup(const DbEngine* engine, const QStringList& cids,
                                 const LookupOptions& options, const QString& sql, Bind&& bind,
                                 Take&& take) {
    LookupResult<Map> out;
    if (!engine || cids.isEmpty()) return out;
    std::optional<ScopedConnection> conn;
    out.failure =
        for_each_batch(cids, options, [&](int batch, const QStringList& part, QString& error) {
            if (!conn) conn.emplace(*engine, QStringLiteral("lookup"));
            if (options.before_batch) options.before_batch(batch, conn->db());
            Map found;
            const bool ok = run_batch_query(
                conn->db(), sql, part, bind,
                [&](const QSqlQuery& q, QString& row_error) { return take(q, found, row_error); },
                error);
            if (!ok) return false;
            out.map.insert(found);
            return true;
        });
    return out;
}

}  // namespace

// A count of 3 gives ":c0,:c1,:c2". Six characters per entry is just a reserve; longer numbers
// make the string grow.
QString placeholder_list(int count) {
    QString out;
    out.reserve(count * 6);
    for (int i = 0; i < count; ++i) {
        if (i) out += u',';
        out += QStringLiteral(":c%1").arg(i);
    }
    return out;
}

LookupResult<PersonCache> fetch_person_cache(const DbEngine* engine, const QStringList& cids,
                                             const LookupOptions& options) {
    return batched_lookup<PersonCache>(
        engine, cids, options,
        QStringLiteral("SELECT idcard, pid, pcucodeperson, rightcode, rightno, hosmain, "
                       "hossub FROM person WHERE idcard IN (%1)"),
        [](QSqlQuery&) {},
        [](const QSqlQuery& q, PersonCache& found, QString&) {
            found.insert(q.value(0).toString(),
                         PersonRecord{q.value(1).toString(), q.value(2), q.value(3), q.value(4),
                                      q.value(5), q.value(6)});
            return true;
        });
}

LookupResult<VisitDetailsCache> fetch_visit_details_range(const DbEngine* engine,
                                                          const QStringList& cids,
                                                          const QDateTime& earliest,
                                                          const QDateTime& latest,
                                                          const LookupOptions& options) {
    const QDateTime d1 = earliest.addDays(-1);
    const QDateTime d2 = latest.addDays(1);
    return batched_lookup<VisitDetailsCache>(
        engine, cids, options,
        QStringLiteral("SELECT p.pid, v.visitdate, pp.ppspecial, ep.vaccinecode\n"
                       "FROM person p\n"
                       "JOIN visit v ON p.pid=v.pid\n"
                       "LEFT JOIN f43specialpp pp ON v.visitno=pp.visitno\n"
                       "LEFT JOIN visitepi ep ON v.visitno=ep.visitno\n"
                       "WHERE p.idcard IN (%1) AND v.visitdate BETWEEN :d1 AND :d2"),
        [&](QSqlQuery& q) {
            q.bindValue(QStringLiteral(":d1"), d1);
            q.bindValue(QStringLiteral(":d2"), d2);
        },
        [](const QSqlQuery& q, VisitDetailsCache& found, QString& row_error) {
            const QVariant visitdate = q.value(1);
            QDate day;
            if (visitdate.metaType().id() == QMetaType::QDate) {
                day = visitdate.toDate();
            } else if (visitdate.metaType().id() == QMetaType::QDateTime) {
                day = visitdate.toDateTime().date();
            }
            if (visitdate.isNull() || !day.isValid()) {
                row_error =
                    QStringLiteral("visit date is not a date: %1").arg(visitdate.toString());
                return false;
            }
            QSet<QString>& codes =
                found[{q.value(0).toString(), day.toString(QStringLiteral("yyyy-MM-dd"))}];
            for (const int column : {2, 3}) {
                const QVariant v = q.value(column);
                if (v.isNull()) continue;
                const QString code = v.toString().trimmed();
                if (!v.toString().isEmpty()) codes.insert(code);
            }
            return true;
        });
}

Classification classify_claim(const QString& cid, const QString& day,
                              const QStringList& check_codes, const PersonCache& persons,
                              const VisitDetailsCache& visits) {
    const auto person = persons.constFind(cid);
    if (person == persons.constEnd()) return {QStringLiteral("no_person"), false};
    // `day` has to be written as yyyy-MM-dd, like the keys: "2024-05-03" finds that day's visits,
    // while another form finds none and the claim comes out as "add".
    const auto found = visits.constFind({person->pid, day});
    if (found != visits.constEnd()) {
        // One matching code is enough. The comparison is exact and the stored codes were trimmed,
        // so a check code with blanks around it would not match.
        for (const QString& code : check_codes) {
            if (found->contains(code)) return {QStringLiteral("dup"), false};
        }
    }
    return {QStringLiteral("add"), true};
}

}  // namespace meridan
