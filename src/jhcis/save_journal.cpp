/*
 * Keeps a row's plan on disk as a line of JSON while the row is being written, and reads back what
 * earlier runs left. The constructor takes the lock, parses the file and sorts its rows into those
 * of this database and those of others. plan() appends a line after base_size_, and row_done()
 * cuts the file back to that size, so earlier content stays as it was. forget_leftovers() rewrites
 * the file and moves base_size_, so it belongs between rows: called between plan() and row_done()
 * it would drop the open plan.
 */
#include "jhcis/save_journal.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/private_file.h"
#include "common/user_error.h"
#include "jhcis/jhcis_texts.h"
#include "jhcis/save_pause.h"

namespace meridan {
namespace {

/// The columns that identify each record the writer inserts: its key and the writer's own values
/// (time of writing, provider), so that a removal never matches another client's record.
const QHash<QString, QSet<QString>>& identifying_columns() {
    // Table and column names cannot be bound as SQL parameters, so names read from a file are
    // checked against this list. A column that the writer adds to a key must be added here too, or
    // parse_record refuses the record and its whole line counts as unreadable.
    static const QHash<QString, QSet<QString>> columns = {
        {QStringLiteral("visit"),
         {QStringLiteral("visitno"), QStringLiteral("pcucode"), QStringLiteral("pid"),
          QStringLiteral("dateupdate"), QStringLiteral("username")}},
        {QStringLiteral("visitdiag"),
         {QStringLiteral("visitno"), QStringLiteral("pcucode"), QStringLiteral("diagcode"),
          QStringLiteral("dateupdate"), QStringLiteral("doctordiag")}},
        {QStringLiteral("visitepi"),
         {QStringLiteral("pcucodeperson"), QStringLiteral("pid"), QStringLiteral("dateepi"),
          QStringLiteral("vaccinecode"), QStringLiteral("visitno"), QStringLiteral("dateupdate")}},
        {QStringLiteral("visitdrug"),
         {QStringLiteral("visitno"), QStringLiteral("pcucode"), QStringLiteral("drugcode"),
          QStringLiteral("dateupdate"), QStringLiteral("doctor1")}},
        {QStringLiteral("f43specialpp"),
         {QStringLiteral("visitno"), QStringLiteral("pcucode"), QStringLiteral("ppspecial"),
          QStringLiteral("pid"), QStringLiteral("dateupdate"), QStringLiteral("provider")}},
    };
    return columns;
}

// One bad pair refuses the whole record, since a key with a part left out could match more records
// than the one meant.
std::optional<JournalRecord> parse_record(const QJsonValue& table, const QJsonValue& key) {
    if (!table.isString() || !key.isArray()) return std::nullopt;
    JournalRecord record;
    record.table = table.toString();
    QSet<QString> seen;
    for (const QJsonValue& pair : key.toArray()) {
        const QJsonArray kv = pair.toArray();
        // An item that is not an array turns into an empty one above and is refused here by its
        // size.
        if (kv.size() != 2 || !kv[0].isString()) return std::nullopt;
        const QString column = kv[0].toString();
        if (!journal_column_allowed(record.table, column) || seen.contains(column)) {
            return std::nullopt;
        }
        seen.insert(column);
        QVariant value;
        if (kv[1].isString()) {
            value = kv[1].toString();
            if (!value.toString().isValidUtf16()) return std::nullopt;
        } else if (!kv[1].isNull()) {
            return std::nullopt;
        }
        record.key.push_back({column, value});
    }
    if (record.key.isEmpty()) return std::nullopt;
    return record;
}

/// A line of either format as a row: a whole plan, or one record of an older journal.
std::optional<JournalRow> parse_line(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue db = o.value(QLatin1String("db"));
    const QJsonValue row = o.value(QLatin1String("row"));
    if (!db.isString() || !row.isDouble()) return std::nullopt;
    JournalRow r;
    r.database = db.toString();
    if (!r.database.isValidUtf16()) return std::nullopt;
    const double n = row.toDouble();
    // The range is tested before the cast, as converting a double that int cannot hold is
    // undefined behaviour. The last test refuses fractions: 2.5 becomes 2 and differs.
    if (n < 0 || n > 1e9 || n != double(int(n))) return std::nullopt;
    r.row = int(n);
    const QJsonValue plan = o.value(QLatin1String("plan"));
    // Lines of the older journal have no "plan" and carry their one record at the top level.
    if (plan.isUndefined()) {
        const auto record =
            parse_record(o.value(QLatin1String("table")), o.value(QLatin1String("key")));
        if (!record) return std::nullopt;
        r.planned = false;
        r.records.push_back({*record, false});
        return r;
    }
    if (!plan.isArray() || plan.toArray().isEmpty()) return std::nullopt;
    // One unreadable record rejects the line, because a plan with a record missing could make a
    // cut row look complete.
    for (const QJsonValue& item : plan.toArray()) {
        const QJsonObject p = item.toObject();
        const QJsonValue tx = p.value(QLatin1String("tx"));
        const auto record =
            parse_record(p.value(QLatin1String("table")), p.value(QLatin1String("key")));
        if (!record || !tx.isBool()) return std::nullopt;
        r.records.push_back({*record, tx.toBool()});
    }
    return r;
}

QJsonArray key_json(const JournalRecord& record) {
    QJsonArray key;
    for (const auto& [column, value] : record.key) {
        // Values go back as texts; the database compares them with its columns as it compared
        // the bound values of the insert.
        key.append(QJsonArray{
            column, value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toString())});
    }
    return key;
}

}  // namespace

bool journal_column_allowed(const QString& table, const QString& column) {
    const auto it = identifying_columns().constFind(table);
    return it != identifying_columns().constEnd() && it->contains(column);
}

JournalContent parse_journal(const QByteArray& bytes) {
    JournalContent content;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty()) continue;
        std::optional<JournalRow> r = parse_line(line);
        if (!r) {
            ++content.unreadable;
            continue;
        }
        // The older journal's lines of one row follow each other: together they are what the row
        // had begun.
        JournalRow* last = content.rows.isEmpty() ? nullptr : &content.rows.last();
        // Three older lines for rows 7, 7 and 8 of one database give two rows, with two records
        // and one. Whole plans are not merged, even when their row numbers are equal.
        if (!r->planned && last && !last->planned && last->database == r->database &&
            last->row == r->row) {
            last->records += r->records;
        } else {
            content.rows.push_back(std::move(*r));
        }
    }
    return content;
}

QByteArray journal_line(const JournalRow& row) {
    // Older rows go back out in their own format, one line for each record, and parse_journal
    // joins those lines again. A row thus keeps planned == false when forget_leftovers() rewrites
    // it.
    if (!row.planned) {
        QByteArray lines;
        for (const PlannedRecord& p : row.records)
            lines += older_journal_line(row.database, row.row, p.record);
        return lines;
    }
    QJsonArray plan;
    for (const PlannedRecord& p : row.records) {
        plan.append(QJsonObject{{QStringLiteral("table"), p.record.table},
                                {QStringLiteral("key"), key_json(p.record)},
                                {QStringLiteral("tx"), p.transactional}});
    }
    const QJsonObject o{{QStringLiteral("db"), row.database},
                        {QStringLiteral("row"), row.row},
                        {QStringLiteral("plan"), plan}};
    // JSON escapes line breaks inside strings and the compact form adds none, so the one raw '\n'
    // is the line end added here and parse_journal can split on it.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray older_journal_line(const QString& database, int row, const JournalRecord& record) {
    const QJsonObject o{{QStringLiteral("db"), database},
                        {QStringLiteral("row"), row},
                        {QStringLiteral("table"), record.table},
                        {QStringLiteral("key"), key_json(record)}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

bool sync_to_disk(QFile& file, QString* why) {
    // Qt's own buffer has to be emptied first; the system call below covers only what has reached
    // the system.
    if (!file.flush()) {
        if (why) *why = file.errorString();
        return false;
    }
#ifdef Q_OS_WIN
    // The handle belongs to the file's descriptor and must not be closed here.
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
        if (why) *why = QStringLiteral("FlushFileBuffers: error %1").arg(GetLastError());
        return false;
    }
#else
    if (::fsync(file.handle()) != 0) {
        if (why)
            *why = QStringLiteral("fsync: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
#endif
    return true;
}

namespace {

// The lock file names this computer and the program that saves; like the journal it is its
// owner's only, from its creation on. QLockFile creates it under the umask, which is therefore
// narrowed for that moment (another thread creating a file then gets it narrower, never wider).
bool try_lock_private(QLockFile& lock) {
#ifdef Q_OS_WIN
    return lock.tryLock(0);
#else
    const mode_t previous = ::umask(S_IRWXG | S_IRWXO);
    const bool locked = lock.tryLock(0);
    ::umask(previous);
    return locked;
#endif
}

}  // namespace

QString save_journal_path(const QString& error_log) {
    return QFileInfo(error_log).dir().filePath(QStringLiteral("save_journal.txt"));
}

SaveJournal::SaveJournal(const QString& path, const QString& database)
    : path_(path), database_(database), lock_(path + QStringLiteral(".lock")), file_(path) {
    // A long save must not look abandoned to another process; a dead holder is still detected.
    lock_.setStaleLockTime(0);
    // If a later step of the constructor throws, ~SaveJournal does not run, but lock_ is already a
    // complete member and its own destructor releases the lock.
    if (!try_lock_private(lock_)) {
        // LockFailedError means that another holder has the lock; other errors, such as missing
        // permission in the folder, become an ordinary UserError.
        if (lock_.error() == QLockFile::LockFailedError) {
            throw JournalBusy(journal_busy_text(QDir::toNativeSeparators(lock_file_name())));
        }
        fail(QStringLiteral("cannot create %1").arg(lock_file_name()));
    }
    if (QString why; !prepare_private_file(path_, &why)) fail(why);
    if (!file_.open(QIODevice::ReadWrite)) fail(file_.errorString());
    const JournalContent content = parse_journal(file_.readAll());
    unreadable_ = content.unreadable;
    for (const JournalRow& r : content.rows) {
        (r.database == database_ ? leftovers_ : others_).push_back(r);
    }
    // The end of what earlier runs left: with 120 bytes here and a plan of 300, the file grows to
    // 420 and row_done() cuts it back to 120.
    base_size_ = file_.size();
}

// The size is read before the file is closed, and an empty file is removed while the lock is still
// held, so that another save cannot open it in between. A file with content stays for a later run.
SaveJournal::~SaveJournal() {
    const bool empty = file_.isOpen() && file_.size() == 0;
    file_.close();
    if (empty) QFile::remove(path_);
    lock_.unlock();
}

QString SaveJournal::lock_file_name() const {
    return path_ + QStringLiteral(".lock");
}

void SaveJournal::fail(const QString& why) const {
    throw UserError(file_not_written_text(QDir::toNativeSeparators(path_), why));
}

void SaveJournal::sync() {
    if (QString why; !sync_to_disk(file_, &why)) fail(why);
    ++syncs_;
}

void SaveJournal::forget_leftovers() {
    QByteArray rest;
    // Built from the parsed rows, which is why unreadable lines vanish from the file.
    for (const JournalRow& r : others_) rest += journal_line(r);
    if (!file_.resize(0) || !file_.seek(0) || file_.write(rest) != rest.size()) {
        fail(file_.errorString());
    }
    sync();
    // The members change after the sync, so a failure above leaves the leftovers still listed.
    leftovers_.clear();
    unreadable_ = 0;
    base_size_ = file_.size();
}

void SaveJournal::plan(int row, const QList<PlannedRecord>& records) {
    const QByteArray line = journal_line({database_, row, records, true});
    if (!file_.seek(file_.size()) || file_.write(line) != line.size() || !file_.flush()) {
        fail(file_.errorString());
    }
    // Set before the sync, so that row_done() still clears the written line when the sync throws.
    row_open_ = true;
    save_pause_point("plan_written");
    sync();
}

void SaveJournal::row_done() {
    if (!row_open_) return;
    // Cuts off what was appended since base_size_. If this throws, row_open_ stays true and a
    // second call tries again.
    if (!file_.resize(base_size_) || !file_.flush()) fail(file_.errorString());
    row_open_ = false;
}

}  // namespace meridan
