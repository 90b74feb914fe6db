#pragma once
// The statements of a save run: prepared once per run, executed with each row's values, and the
// two kinds of failure they raise (the row's own, or the whole run's).

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <initializer_list>
#include <memory>

namespace meridan {

/// A statement of one row failed: the row is undone and counted, the run goes on.
struct RowFailure {
    QString text;
    QString code;  ///< the client's or server's error number, when there is one
    /// The run cannot go on after this row either (its journal cannot be written).
    bool stops_run = false;
};

/// The run cannot go on (no connection, a rollback that fails, ...).
struct RunFailure {
    QString text;
};

/// The database's own text of `error`, else Qt's.
QString db_text(const QSqlError& error);

/// A row failure from `error`, with its text and error number.
RowFailure row_failure(const QSqlError& error);

/// Whether `code` (an error number as the MySQL client gives it) means that the connection is gone
/// or the server stopped answering within the read time-out.
bool connection_lost(const QString& code);

/// A value for the placeholder that `name` (":visitno") names.
struct NamedValue {
    QString name;
    QVariant value;
};

/// A statement prepared once per run and executed with the values of each row.
///
/// It runs on the MariaDB client handle of the Qt connection `db` itself, beside the Qt queries
/// and transactions of that connection: Qt's driver resets a prepared statement on the server
/// before every execution, a round trip of its own for each statement of each row. Here a
/// statement is reset only after it failed. A result is read whole as soon as the statement has
/// run (it is one short row here), so the connection is free for the next command at once, also
/// when nobody reads the result.
///
/// Values: texts go as UTF-8 (the connection's character set is utf8), a null QVariant or null
/// QString as NULL, integers and doubles as numbers, dates and times as their own wall-clock text
/// ("yyyy-MM-dd HH:mm:ss"), never moved to another time zone. Placeholders are `?` or `:name`.
/// Must not outlive the connection.
class Statement {
  public:
    /// Throws RunFailure when the database refuses `sql`.
    Statement(const QSqlDatabase& db, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    /// Binds `values` to the placeholders in order and executes; returns the rows affected.
    qint64 exec(std::initializer_list<QVariant> values);

    /// Binds each value to the placeholder it names and executes; for statements with many
    /// columns, where an order is easy to get wrong.
    qint64 exec_named(std::initializer_list<NamedValue> values);

    /// Binds `values` to the placeholders in order and executes; for statements put together at
    /// run time.
    qint64 exec_values(const QVariantList& values);

    /// Executes and returns the columns of the first row (empty when there is none). Integers come
    /// as qint64 (quint64 when unsigned), NULL as a null QVariant, everything else as text.
    QVariantList first_row(const QVariantList& values);

    /// Executes and returns the first column of the first row (null when there is none).
    QVariant scalar(std::initializer_list<QVariant> values);

    qint64 count(std::initializer_list<QVariant> values) { return scalar(values).toLongLong(); }

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace meridan
