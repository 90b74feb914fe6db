#include "jhcis/save_statement.h"

#include <mysql.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlDriver>
#include <QStringList>
#include <QTime>
#include <cstring>
#include <utility>
#include <vector>

#include "jhcis/jhcis_texts.h"

namespace meridan {

QString db_text(const QSqlError& error) {
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

RowFailure row_failure(const QSqlError& error) {
    return RowFailure{db_text(error), error.nativeErrorCode()};
}

bool connection_lost(const QString& code) {
    // CR_SERVER_GONE_ERROR, CR_SERVER_LOST, CR_SERVER_LOST_EXTENDED, and the server's own
    // ER_CONNECTION_KILLED when another client killed the connection.
    static const QStringList lost = {QStringLiteral("2006"), QStringLiteral("2013"),
                                     QStringLiteral("2055"), QStringLiteral("1927")};
    return lost.contains(code);
}

namespace {

/// The client handle under the Qt connection; throws RunFailure when there is none.
MYSQL* client_handle(const QSqlDatabase& db) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Qt 6 names the type after the struct behind the typedef; Qt 5 named it "MYSQL*".
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "MYSQL*") != 0 &&
                              qstrcmp(handle.typeName(), "st_mysql*") != 0)) {
        throw RunFailure{not_a_mysql_client_text(QString::fromLatin1(handle.typeName()))};
    }
    MYSQL* mysql = *static_cast<MYSQL* const*>(handle.constData());
    if (!mysql || !db.isOpen()) {
        throw RunFailure{no_connection_text()};
    }
    return mysql;
}

bool is_alnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

/// `sql` with every `:name` outside quotes turned into `?` (as Qt does for drivers without named
/// placeholders); `names` gets the positions of each name, `count` the number of placeholders.
QByteArray positional_sql(const QString& sql, QHash<QString, QList<int>>& names, int& count) {
    QString out;
    out.reserve(sql.size());
    QChar quote;
    count = 0;
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = sql[i];
        if (!quote.isNull()) {
            out += c;
            if (c == QLatin1Char('\\') && quote != QLatin1Char('`') && i + 1 < n) {
                out += sql[i + 1];
                i += 2;
                continue;
            }
            if (c == quote) quote = QChar();
            ++i;
        } else if (c == QLatin1Char(':') && (i == 0 || sql[i - 1] != QLatin1Char(':')) &&
                   i + 1 < n && is_alnum(sql[i + 1])) {
            qsizetype end = i + 2;
            while (end < n && is_alnum(sql[end])) ++end;
            names[sql.mid(i, end - i)] << count++;
            out += QLatin1Char('?');
            i = end;
        } else {
            if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) quote = c;
            if (c == QLatin1Char('?')) ++count;
            out += c;
            ++i;
        }
    }
    return out.toUtf8();
}

/// Null as Qt's SQL drivers take it: a null QVariant, and the null or invalid values of the types
/// that have one.
bool is_null_value(const QVariant& v) {
    if (v.isNull()) return true;
    switch (v.typeId()) {
        case QMetaType::QString:
            return static_cast<const QString*>(v.constData())->isNull();
        case QMetaType::QByteArray:
            return static_cast<const QByteArray*>(v.constData())->isNull();
        case QMetaType::QDateTime:
            return !v.toDateTime().isValid();
        case QMetaType::QDate:
            return v.toDate().isNull();
        case QMetaType::QTime:
            return !v.toTime().isValid();
        default:
            return false;
    }
}

/// One placeholder's value, kept alive until the statement has been sent.
struct Param {
    QByteArray bytes;
    long long integer = 0;
    double real = 0;
    unsigned long length = 0;
    my_bool is_null = 0;
    bool set = false;
};

/// One column of the result and the buffer it is fetched into.
struct Column {
    enum Kind { Integer, Unsigned, Real, Text, Binary } kind = Text;
    QByteArray buffer;
    long long integer = 0;
    double real = 0;
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool truncated = 0;
};

Column::Kind column_kind(const MYSQL_FIELD& f) {
    switch (f.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
            return (f.flags & UNSIGNED_FLAG) ? Column::Unsigned : Column::Integer;
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
            return Column::Real;
        case MYSQL_TYPE_BIT:
        case MYSQL_TYPE_GEOMETRY:
            return Column::Binary;
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR:
            return f.charsetnr == 63 ? Column::Binary : Column::Text;  // 63: the binary set
        default:
            // Decimals, dates and times as the server writes them.
            return Column::Text;
    }
}

constexpr int FIRST_BUFFER = 256;

}  // namespace

struct Statement::Impl {
    MYSQL_STMT* stmt = nullptr;
    QHash<QString, QList<int>> names;
    std::vector<Param> params;
    std::vector<MYSQL_BIND> param_binds;
    std::vector<Column> columns;
    std::vector<MYSQL_BIND> result_binds;
    bool result_pending = false;

    /// The failure of the step just taken, with the database's text and number; resets the
    /// statement (the one round trip spent outside a normal execution) so that it serves again.
    [[noreturn]] void fail(const char* step) {
        QString text = QString::fromUtf8(mysql_stmt_error(stmt)).trimmed();
        if (text.isEmpty())
            text = QStringLiteral("Unable to %1 statement").arg(QLatin1String(step));
        const QString code = QString::number(mysql_stmt_errno(stmt));
        // A connection that is gone has nothing to reset, and one the server stopped answering
        // would make the reset wait the whole read time-out once more.
        if (!connection_lost(code)) mysql_stmt_reset(stmt);
        result_pending = false;
        throw RowFailure{text, code};
    }

    /// Takes the result's columns as the server describes them: after the prepare, and after
    /// each execution, since a placeholder's column takes the type of the value bound to it.
    void refresh_columns() {
        MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
        const unsigned n = meta ? mysql_num_fields(meta) : 0;
        const MYSQL_FIELD* fields = meta ? mysql_fetch_fields(meta) : nullptr;
        bool same = n == columns.size();
        for (unsigned i = 0; same && i < n; ++i) same = column_kind(fields[i]) == columns[i].kind;
        if (!same) {
            columns.assign(n, Column{});
            for (unsigned i = 0; i < n; ++i) {
                columns[i].kind = column_kind(fields[i]);
                if (columns[i].kind == Column::Text || columns[i].kind == Column::Binary) {
                    columns[i].buffer.resize(FIRST_BUFFER);
                }
            }
            bind_columns();
        }
        if (meta) mysql_free_result(meta);
    }

    void bind_columns() {
        result_binds.assign(columns.size(), MYSQL_BIND{});
        for (size_t i = 0; i < columns.size(); ++i) {
            Column& c = columns[i];
            MYSQL_BIND& b = result_binds[i];
            b.length = &c.length;
            b.is_null = &c.is_null;
            b.error = &c.truncated;
            switch (c.kind) {
                case Column::Integer:
                case Column::Unsigned:
                    b.buffer_type = MYSQL_TYPE_LONGLONG;
                    b.buffer = &c.integer;
                    b.is_unsigned = c.kind == Column::Unsigned;
                    break;
                case Column::Real:
                    b.buffer_type = MYSQL_TYPE_DOUBLE;
                    b.buffer = &c.real;
                    break;
                case Column::Text:
                case Column::Binary:
                    b.buffer_type = c.kind == Column::Text ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
                    b.buffer = c.buffer.data();
                    b.buffer_length = static_cast<unsigned long>(c.buffer.size());
                    break;
            }
        }
    }

    void set(int index, const QVariant& v) {
        Param& p = params[size_t(index)];
        MYSQL_BIND& b = param_binds[size_t(index)];
        b = MYSQL_BIND{};
        p.set = true;
        p.is_null = 0;
        b.is_null = &p.is_null;
        b.length = &p.length;
        if (is_null_value(v)) {
            p.is_null = 1;
            b.buffer_type = MYSQL_TYPE_NULL;
            return;
        }
        const auto text = [&](QByteArray bytes, enum_field_types type) {
            p.bytes = std::move(bytes);
            p.length = static_cast<unsigned long>(p.bytes.size());
            b.buffer_type = type;
            b.buffer = const_cast<char*>(p.bytes.constData());  // only read
            b.buffer_length = p.length;
        };
        switch (v.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::Short:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::SChar:
                p.integer = v.toLongLong();
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &p.integer;
                break;
            case QMetaType::UInt:
            case QMetaType::UShort:
            case QMetaType::ULong:
            case QMetaType::ULongLong:
            case QMetaType::UChar: {
                const qulonglong u = v.toULongLong();
                std::memcpy(&p.integer, &u, sizeof u);
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &p.integer;
                b.is_unsigned = 1;
                break;
            }
            case QMetaType::Double:
            case QMetaType::Float:
                p.real = v.toDouble();
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &p.real;
                break;
            case QMetaType::QByteArray:
                text(v.toByteArray(), MYSQL_TYPE_BLOB);
                break;
            // The wall-clock text as it stands: no time zone of the client or the server moves it.
            case QMetaType::QDateTime:
                text(v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1(),
                     MYSQL_TYPE_STRING);
                break;
            case QMetaType::QDate:
                text(v.toDate().toString(QStringLiteral("yyyy-MM-dd")).toLatin1(),
                     MYSQL_TYPE_STRING);
                break;
            case QMetaType::QTime:
                text(v.toTime().toString(QStringLiteral("HH:mm:ss")).toLatin1(), MYSQL_TYPE_STRING);
                break;
            default:
                text(v.toString().toUtf8(), MYSQL_TYPE_STRING);
                break;
        }
    }

    void start_binding() {
        for (Param& p : params) p.set = false;
    }

    qint64 run() {
        for (size_t i = 0; i < params.size(); ++i) {
            if (!params[i].set) {
                const QString name = [&] {
                    for (auto it = names.cbegin(); it != names.cend(); ++it) {
                        if (it->contains(int(i))) return it.key();
                    }
                    return QStringLiteral("?%1").arg(i + 1);
                }();
                throw RunFailure{QStringLiteral("no value for the placeholder %1").arg(name)};
            }
        }
        if (result_pending) {
            // The earlier result was not read to its end; its rows are here already, so nothing
            // needs to go to the server for it.
            mysql_stmt_free_result(stmt);
            result_pending = false;
        }
        if (!params.empty() && mysql_stmt_bind_param(stmt, param_binds.data())) fail("bind");
        if (mysql_stmt_execute(stmt)) fail("execute");
        if (mysql_stmt_field_count(stmt) > 0) {
            refresh_columns();
            if (mysql_stmt_bind_result(stmt, result_binds.data())) fail("bind the result of");
            if (mysql_stmt_store_result(stmt)) fail("store the result of");
            result_pending = true;
        }
        return qint64(mysql_stmt_affected_rows(stmt));
    }

    /// The next row of the stored result into `row`; false when there is none.
    bool fetch(QVariantList& row) {
        const int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA) return false;
        if (rc == 1) fail("fetch from");
        bool rebind = false;
        row.clear();
        for (size_t i = 0; i < columns.size(); ++i) {
            Column& c = columns[i];
            if (c.is_null) {
                row << QVariant();
                continue;
            }
            switch (c.kind) {
                case Column::Integer:
                    row << QVariant(qint64(c.integer));
                    break;
                case Column::Unsigned: {
                    qulonglong u = 0;
                    std::memcpy(&u, &c.integer, sizeof u);
                    row << QVariant(u);
                    break;
                }
                case Column::Real:
                    row << QVariant(c.real);
                    break;
                case Column::Text:
                case Column::Binary:
                    if (c.length > unsigned(c.buffer.size())) {
                        // Longer than the buffer: fetched again whole into a larger one, which
                        // the later rows use too.
                        c.buffer.resize(qsizetype(c.length));
                        MYSQL_BIND b = result_binds[i];
                        b.buffer = c.buffer.data();
                        b.buffer_length = c.length;
                        if (mysql_stmt_fetch_column(stmt, &b, unsigned(i), 0)) fail("fetch from");
                        rebind = true;
                    }
                    if (c.kind == Column::Text) {
                        row << QString::fromUtf8(c.buffer.constData(), qsizetype(c.length));
                    } else {
                        row << QByteArray(c.buffer.constData(), qsizetype(c.length));
                    }
                    break;
            }
        }
        if (rebind) {
            bind_columns();
            if (mysql_stmt_bind_result(stmt, result_binds.data())) fail("bind the result of");
        }
        return true;
    }

    void finish_result() {
        if (!result_pending) return;
        mysql_stmt_free_result(stmt);
        result_pending = false;
    }
};

Statement::Statement(const QSqlDatabase& db, const QString& sql) : d_(std::make_unique<Impl>()) {
    MYSQL* mysql = client_handle(db);
    int count = 0;
    const QByteArray text = positional_sql(sql, d_->names, count);
    d_->stmt = mysql_stmt_init(mysql);
    if (!d_->stmt) throw RunFailure{QString::fromUtf8(mysql_error(mysql)).trimmed()};
    if (mysql_stmt_prepare(d_->stmt, text.constData(), static_cast<unsigned long>(text.size()))) {
        const QString error = QString::fromUtf8(mysql_stmt_error(d_->stmt)).trimmed();
        mysql_stmt_close(d_->stmt);
        d_->stmt = nullptr;
        throw RunFailure{error};
    }
    const unsigned long params = mysql_stmt_param_count(d_->stmt);
    if (!d_->names.isEmpty() && params != unsigned(count)) {
        mysql_stmt_close(d_->stmt);
        d_->stmt = nullptr;
        throw RunFailure{QStringLiteral("the statement has %1 placeholders, the server counts %2")
                             .arg(count)
                             .arg(params)};
    }
    d_->params.resize(params);
    d_->param_binds.resize(params);
    d_->refresh_columns();
}

Statement::~Statement() {
    // Tells the server to drop the statement; no answer is awaited. After the connection was
    // closed the library has already let go of the statement and this only frees it.
    if (d_->stmt) mysql_stmt_close(d_->stmt);
}

qint64 Statement::exec(std::initializer_list<QVariant> values) {
    return exec_values(QVariantList(values));
}

qint64 Statement::exec_named(std::initializer_list<NamedValue> values) {
    d_->start_binding();
    for (const NamedValue& v : values) {
        const auto it = d_->names.constFind(v.name);
        if (it == d_->names.constEnd()) {
            throw RunFailure{QStringLiteral("the statement has no placeholder %1").arg(v.name)};
        }
        for (int index : *it) d_->set(index, v.value);
    }
    return d_->run();
}

qint64 Statement::exec_values(const QVariantList& values) {
    if (size_t(values.size()) != d_->params.size()) {
        throw RunFailure{QStringLiteral("the statement takes %1 values, not %2")
                             .arg(d_->params.size())
                             .arg(values.size())};
    }
    d_->start_binding();
    for (int i = 0; i < values.size(); ++i) d_->set(i, values[i]);
    return d_->run();
}

QVariantList Statement::first_row(const QVariantList& values) {
    exec_values(values);
    QVariantList row;
    if (!d_->columns.empty() && !d_->fetch(row)) row.clear();
    d_->finish_result();
    return row;
}

QVariant Statement::scalar(std::initializer_list<QVariant> values) {
    const QVariantList row = first_row(QVariantList(values));
    return row.value(0);
}

}  // namespace meridan
