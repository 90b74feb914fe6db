/*
 * Keeps a small file of JSON lines, one per record about to be inserted, so that a later run can
 * find what an interrupted row left behind. The constructor takes the lock, reads the file and
 * sorts its entries into those of this database and those of others. During the save, intend()
 * appends lines and row_done() cuts the file back to `base_size_`, the length of the part that
 * must survive. forget_leftovers() rewrites that part and moves the mark. Lines read back are
 * checked strictly, since their table and column names are meant for SQL.
 */
#include "jhcis/save_journal.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "common/private_file.h"
#include "common/user_error.h"

namespace meridan {
namespace {

/// The columns that identify each record the writer inserts: its key and the writer's own values
/// (time of writing, provider), so that a removal never matches another client's record.
const QHash<QString, QSet<QString>>& identifying_columns() {
    // Lines already on disk are checked against this table too: taking a column out makes older
    // lines that use it count as unreadable.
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

// One bad part rejects the whole line. A key that lost a column would be less specific and could
// match records it was not written for.
std::optional<JournalEntry> parse_line(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue db = o.value(QLatin1String("db"));
    const QJsonValue row = o.value(QLatin1String("row"));
    const QJsonValue table = o.value(QLatin1String("table"));
    const QJsonValue key = o.value(QLatin1String("key"));
    if (!db.isString() || !row.isDouble() || !table.isString() || !key.isArray()) {
        return std::nullopt;
    }
    JournalEntry e;
    e.database = db.toString();
    // JSON escapes can spell half of a surrogate pair, which is not valid text and could not be
    // converted faithfully.
    if (!e.database.isValidUtf16()) return std::nullopt;
    const double r = row.toDouble();
    // The range is tested first so that the cast to int is defined. A fraction fails the last
    // test: 2.5 becomes 2, which differs.
    if (r < 0 || r > 1e9 || r != double(int(r))) return std::nullopt;
    e.row = int(r);
    e.record.table = table.toString();
    QSet<QString> seen;
    for (const QJsonValue& pair : key.toArray()) {
        const QJsonArray kv = pair.toArray();
        // toArray() gives an empty array for anything that is not an array, so the size test
        // covers that case as well.
        if (kv.size() != 2 || !kv[0].isString()) return std::nullopt;
        const QString column = kv[0].toString();
        if (!journal_column_allowed(e.record.table, column) || seen.contains(column)) {
            return std::nullopt;
        }
        seen.insert(column);
        QVariant value;
        // journal_line() writes values as texts or null, so a number, boolean or nested value
        // marks a line it did not write. For null, `value` stays a null QVariant.
        if (kv[1].isString()) {
            value = kv[1].toString();
            if (!value.toString().isValidUtf16()) return std::nullopt;
        } else if (!kv[1].isNull()) {
            return std::nullopt;
        }
        e.record.key.push_back({column, value});
    }
    // Without any column there would be nothing to tell the record from the rest of its table.
    if (e.record.key.isEmpty()) return std::nullopt;
    return e;
}

}  // namespace

bool journal_column_allowed(const QString& table, const QString& column) {
    const auto it = identifying_columns().constFind(table);
    return it != identifying_columns().constEnd() && it->contains(column);
}

JournalContent parse_journal(const QByteArray& bytes) {
    JournalContent content;
    // Splitting "a\n" gives "a" and an empty piece, so blank pieces are skipped and not counted as
    // unreadable.
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (auto e = parse_line(line)) {
            content.entries.push_back(*e);
        } else {
            ++content.unreadable;
        }
    }
    return content;
}

QByteArray journal_line(const JournalEntry& entry) {
    QJsonArray key;
    for (const auto& [column, value] : entry.record.key) {
        // Values go back as texts; the database compares them with its columns as it compared
        // the bound values of the insert.
        key.append(QJsonArray{
            column, value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toString())});
    }
    const QJsonObject o{{QStringLiteral("db"), entry.database},
                        {QStringLiteral("row"), entry.row},
                        {QStringLiteral("table"), entry.record.table},
                        {QStringLiteral("key"), key}};
    // Compact JSON has no line breaks of its own and escapes those inside texts, so an entry
    // always takes exactly one line, as parse_journal() needs.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QString save_journal_path(const QString& error_log) {
    return QFileInfo(error_log).dir().filePath(QStringLiteral("save_journal.txt"));
}

SaveJournal::SaveJournal(const QString& path, const QString& database)
    : path_(path), database_(database), lock_(path + QStringLiteral(".lock")), file_(path) {
    // A long save must not look abandoned to another process; a dead holder is still detected.
    lock_.setStaleLockTime(0);
    // Does not wait. The lock is taken before the file is touched, because its content may belong
    // to a save in progress.
    if (!lock_.tryLock(0)) {
        // This error means someone else holds the lock; others, such as a folder that cannot be
        // written, go to fail(). When the constructor throws, the destructor does not run, but the
        // QLockFile member releases a lock it holds.
        if (lock_.error() == QLockFile::LockFailedError) {
            throw UserError(QStringLiteral("มีการบันทึกข้อมูลลง JHCIS จากโฟลเดอร์นี้ทำงานอยู่แล้ว "
                                           "(%1 ถูกล็อก) รอให้เสร็จก่อนแล้วลองใหม่")
                                .arg(QDir::toNativeSeparators(lock_file_name())));
        }
        fail(QStringLiteral("cannot create %1").arg(lock_file_name()));
    }
    if (QString why; !prepare_private_file(path_, &why)) fail(why);
    if (!file_.open(QIODevice::ReadWrite)) fail(file_.errorString());
    const JournalContent content = parse_journal(file_.readAll());
    unreadable_ = content.unreadable;
    for (const JournalEntry& e : content.entries) {
        (e.database == database_ ? leftovers_ : others_).push_back(e);
    }
    // The mark includes leftovers and unreadable lines, so row_done() keeps them until
    // forget_leftovers() is called.
    base_size_ = file_.size();
}

SaveJournal::~SaveJournal() {
    // The size has to be taken before closing. A file with lines left in it stays for the next
    // run.
    const bool empty = file_.isOpen() && file_.size() == 0;
    file_.close();
    if (empty) QFile::remove(path_);
    // Unlocked last, so that no other save can open the file while it is being removed.
    lock_.unlock();
}

QString SaveJournal::lock_file_name() const {
    return path_ + QStringLiteral(".lock");
}

void SaveJournal::fail(const QString& why) const {
    throw UserError(
        QStringLiteral("ไม่สามารถเขียนไฟล์ %1 ได้: %2").arg(QDir::toNativeSeparators(path_), why));
}

// Rewrites the file from `others_` alone, which also drops unreadable lines and any lines of an
// open row. It therefore belongs before the first intend().
void SaveJournal::forget_leftovers() {
    QByteArray rest;
    for (const JournalEntry& e : others_) rest += journal_line(e);
    if (!file_.resize(0) || !file_.seek(0) || file_.write(rest) != rest.size() || !file_.flush()) {
        fail(file_.errorString());
    }
    leftovers_.clear();
    unreadable_ = 0;
    base_size_ = file_.size();
}

void SaveJournal::intend(int row, const JournalRecord& record) {
    const QByteArray line = journal_line({database_, row, record});
    // Seeks to the end because reading and truncating do not leave the position there reliably.
    // The flush moves the line out of Qt's buffer, so it survives the death of this program.
    if (!file_.seek(file_.size()) || file_.write(line) != line.size() || !file_.flush()) {
        fail(file_.errorString());
    }
    row_open_ = true;
}

void SaveJournal::row_done() {
    // A row that recorded nothing leaves the file untouched.
    if (!row_open_) return;
    // With a mark of 120 and two lines of 150 bytes, the file shrinks from 420 back to 120. If
    // this fails, the row still counts as open.
    if (!file_.resize(base_size_) || !file_.flush()) fail(file_.errorString());
    row_open_ = false;
}

}  // namespace meridan
