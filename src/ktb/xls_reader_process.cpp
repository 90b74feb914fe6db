/*
 * Has a separate process parse an .xls workbook and brings the report back over a pipe; both ends
 * and the reply format between them are here. The parent sends the workbook, closes the child's
 * input, collects output under limits and decodes it only after a normal exit with status 0. The
 * child answers with a report, a refusal text or a bare too-large status, so a refused workbook
 * also ends with 0 and the exit status tells only whether a reply was written. The encoding
 * functions and decode_xls_reply must change together. The only state shared between calls is the
 * chosen reader program, kept under a mutex.
 */
#include "ktb/xls_reader_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "common/common_texts.h"
#include "common/protected_zip.h"
#include "common/user_error.h"
#include "ktb/ktb_texts.h"
#include "ktb/report_readers.h"
#include "ktb/report_size.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <signal.h>
#include <sys/resource.h>
#endif

// Under AddressSanitizer the child reserves terabytes of shadow memory, so a limit of its address
// space would stop it at once; the sanitizer's own limits stand in then.
#if defined(__SANITIZE_ADDRESS__)
#define MERIDAN_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define MERIDAN_SANITIZED_BUILD 1
#endif
#endif

namespace meridan {
namespace {

// Opens every reply, ahead of the status byte. Output that starts otherwise is rejected before
// anything else in it is read.
const QByteArray MAGIC = QByteArrayLiteral("MXLS\x01");
constexpr char STATUS_REPORT = 0;
constexpr char STATUS_REFUSAL = 1;
// The report would make a larger upload than the program sends; the parent names the file.
constexpr char STATUS_TOO_LARGE = 2;
// These values travel in the reply, one before each cell. A null has nothing after its tag, a text
// its length and UTF-8 bytes, the other kinds eight bytes.
enum Tag : char { NULL_CELL = 0, TEXT_CELL = 1, INT_CELL = 2, DOUBLE_CELL = 3, DATE_CELL = 4 };

[[noreturn]] void cannot_read(const QString& reason) {
    throw UserError(excel_unreadable_text(reason));
}

// Builds one reply. take() moves the buffer out, magic included, so a Writer serves for a single
// reply.
class Writer {
  public:
    void byte(char b) { out_.append(b); }
    void u32(quint32 v) { raw(&v, 4); }
    void u64(quint64 v) { raw(&v, 8); }
    void text(const QString& s) {
        const QByteArray b = s.toUtf8();
        // The length counts UTF-8 bytes, not characters: one Thai letter is written as 3 and its
        // three bytes.
        u32(quint32(b.size()));
        out_.append(b);
    }
    QByteArray take() { return std::move(out_); }

  private:
    // The reply never leaves the machine it was made on, so the native byte order serves.
    void raw(const void* p, int n) { out_.append(static_cast<const char*>(p), n); }
    QByteArray out_ = MAGIC;
};

// A cursor over a reply whose reads all pass through need(), so it cannot run past the end. It
// holds a reference, so the byte array must outlive it.
class Reader {
  public:
    explicit Reader(const QByteArray& in) : in_(in) {}

    qsizetype left() const { return in_.size() - pos_; }
    char byte() {
        need(1);
        return in_[pos_++];
    }
    quint32 u32() {
        quint32 v;
        raw(&v, 4);
        return v;
    }
    quint64 u64() {
        quint64 v;
        raw(&v, 8);
        return v;
    }
    QString text() {
        const quint32 n = u32();
        // Checked before the text is built, so a false length costs no allocation.
        need(qint64(n));
        const QString s = QString::fromUtf8(in_.constData() + pos_, qsizetype(n));
        pos_ += qsizetype(n);
        return s;
    }
    void skip(qsizetype n) {
        need(n);
        pos_ += n;
    }

    [[noreturn]] static void damaged() { cannot_read(XLS_REPLY_DAMAGED_REASON); }

  private:
    void need(qint64 n) const {
        // Compares with what is left instead of adding n to pos_, which a huge n could overflow.
        if (n < 0 || n > left()) damaged();
    }
    void raw(void* p, int n) {
        need(n);
        std::memcpy(p, in_.constData() + pos_, size_t(n));
        pos_ += n;
    }

    const QByteArray& in_;
    qsizetype pos_ = 0;
};

// Guards chosen_program, which stays empty until set_xls_reader_program is called.
std::mutex program_lock;
std::optional<XlsReaderProgram> chosen_program;

#ifndef _WIN32
// Runs in the child between fork and exec: only calls that are safe there.
void limit_child(const XlsReaderLimits& limits) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);  // a core file would hold the workbook's patient data
    const rlim_t seconds = rlim_t(limits.max_seconds);
    // This is processor time, apart from the parent's wall clock. With 120 seconds, SIGXCPU comes
    // at 120, which stop_reason reports as too slow, and the hard limit kills the child at 125
    // should it survive that.
    rlimit cpu{seconds, seconds + 5};
    setrlimit(RLIMIT_CPU, &cpu);
#ifndef MERIDAN_SANITIZED_BUILD
    // An allocation beyond this fails inside the child, which can then still answer std::bad_alloc
    // with a refusal.
    rlimit memory{rlim_t(limits.max_memory_bytes), rlim_t(limits.max_memory_bytes)};
    setrlimit(RLIMIT_AS, &memory);
#endif
}
#endif

// Meant for a child that has already ended badly. After a crash on Unix, QProcess gives the signal
// number as the exit code.
QString stop_reason(const QProcess& p, const XlsReaderLimits& limits) {
    if (p.exitStatus() == QProcess::CrashExit) {
#ifndef _WIN32
        if (p.exitCode() == SIGXCPU) return xls_too_slow_reason(limits.max_seconds);
#endif
#ifdef _WIN32
        // Windows ends a crashed process with its exception code (0xC0000005 for an access
        // violation), which reads as that code in hexadecimal, not as a signal number.
        const QString cause =
            xls_exception_cause(QString::number(quint32(p.exitCode()), 16).toUpper());
#else
        const QString cause = xls_signal_cause(p.exitCode());
#endif
        return xls_reader_crashed_reason(cause);
    }
    // A normal exit with a status other than 0, such as the 1 of run_xls_reader_child when its
    // reply could not be written.
    return xls_reader_failed_reason(p.exitCode());
}

}  // namespace

XlsReaderProgram xls_reader_program() {
    {
        // Held just long enough to copy the choice; the default below is worked out without the
        // lock.
        const std::lock_guard<std::mutex> lock(program_lock);
        if (chosen_program) return *chosen_program;
    }
#ifdef _WIN32
    const QString name = QStringLiteral("meridan-link-cli.exe");
#else
    const QString name = QStringLiteral("meridan-link-cli");
#endif
    // applicationDirPath() needs an application object, so its existence is tested first.
    const QString dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return {QDir(dir).filePath(name), {QString::fromLatin1(XLS_READER_ARGUMENT)}};
}

void set_xls_reader_program(const XlsReaderProgram& program) {
    const std::lock_guard<std::mutex> lock(program_lock);
    chosen_program = program;
}

QByteArray encode_xls_refusal(const QString& text) {
    Writer w;
    w.byte(STATUS_REFUSAL);
    w.text(text);
    return w.take();
}

QByteArray encode_xls_too_large() {
    Writer w;
    w.byte(STATUS_TOO_LARGE);
    return w.take();
}

// Writes the status, the titles, the row and column counts, then the cells column by column. No
// column carries its own length, so each must hold exactly row_count cells. One title of one
// letter over a single integer makes 5 + 1 + 4 + 5 + 8 + 4 + 9 = 36 bytes.
QByteArray encode_xls_reply(const RawReport& report) {
    Writer w;
    w.byte(STATUS_REPORT);
    w.u32(quint32(report.titles.size()));
    for (const QString& t : report.titles) w.text(t);
    w.u64(quint64(report.row_count));
    w.u32(quint32(report.columns.size()));
    for (const auto& column : report.columns) {
        for (const Cell& c : column) {
            if (const auto* s = std::get_if<QString>(&c)) {
                w.byte(TEXT_CELL);
                w.text(*s);
            } else if (const auto* i = std::get_if<qint64>(&c)) {
                w.byte(INT_CELL);
                w.u64(quint64(*i));
            } else if (const auto* d = std::get_if<double>(&c)) {
                quint64 bits;
                // The bit pattern is copied, so a double arrives exactly as it was, without a trip
                // through text.
                std::memcpy(&bits, d, 8);
                w.byte(DOUBLE_CELL);
                w.u64(bits);
            } else if (const auto* t = std::get_if<DateTimeMs>(&c)) {
                w.byte(DATE_CELL);
                w.u64(quint64(t->ms));
            } else {
                w.byte(NULL_CELL);
            }
        }
    }
    return w.take();
}

// Returns normally only for a report; the other two statuses come out as the exceptions they stand
// for.
RawReport decode_xls_reply(const QByteArray& reply) {
    if (!reply.startsWith(MAGIC)) Reader::damaged();
    Reader r(reply);
    r.skip(MAGIC.size());
    const char status = r.byte();
    if (status == STATUS_REFUSAL) {
        const QString text = r.text();
        // An empty refusal would leave the user without a reason, so it counts as damage, as do
        // bytes after the text.
        if (text.isEmpty() || r.left() != 0) Reader::damaged();
        throw UserError(text);
    }
    if (status == STATUS_TOO_LARGE) {
        if (r.left() != 0) Reader::damaged();
        throw ReportTooLarge();
    }
    if (status != STATUS_REPORT) Reader::damaged();
    RawReport report;
    const quint32 titles = r.u32();
    // Each title takes at least its four bytes of length, each cell at least its tag.
    if (titles > quint64(r.left()) / 4) Reader::damaged();
    for (quint32 i = 0; i < titles; ++i) report.titles << r.text();
    const quint64 rows = r.u64();
    const quint32 columns = r.u32();
    // Dividing avoids the overflow that rows * columns could have. With 100 bytes left and 3
    // columns, at most 33 rows pass. The plain test of rows also covers a report without columns,
    // and it keeps the cast to qsizetype below in range.
    if (columns != titles || rows > quint64(r.left()) ||
        (columns > 0 && rows > quint64(r.left()) / columns))
        Reader::damaged();
    report.row_count = qsizetype(rows);
    report.columns.resize(columns);
    for (auto& column : report.columns) {
        // The check above bounds this by the size of the reply, whatever row count it states.
        column.reserve(size_t(rows));
        for (quint64 k = 0; k < rows; ++k) {
            switch (r.byte()) {
                case NULL_CELL:
                    column.emplace_back();
                    break;
                case TEXT_CELL:
                    column.emplace_back(r.text());
                    break;
                case INT_CELL:
                    column.emplace_back(qint64(r.u64()));
                    break;
                case DOUBLE_CELL: {
                    const quint64 bits = r.u64();
                    double d;
                    std::memcpy(&d, &bits, 8);
                    column.emplace_back(d);
                    break;
                }
                case DATE_CELL:
                    column.emplace_back(DateTimeMs{qint64(r.u64())});
                    break;
                default:
                    // damaged() throws, so an unknown tag cannot leave a column one cell short.
                    Reader::damaged();
            }
        }
    }
    // Bytes left over mean the counts and the contents disagree, so the whole report is refused.
    if (r.left() != 0) Reader::damaged();
    return report;
}

namespace {

// The process that FreeXL runs in gets what a process needs to start and to read text (the
// locale, the temporary folder, where programs and libraries are) and nothing else: a list of
// what is let through, not of what is kept back, so that no secret the program or its user sets
// later (the database password, a token) can reach it by being forgotten here.
QProcessEnvironment child_environment(const QProcessEnvironment& from) {
    static const char* const allowed[] = {
        "PATH",       "LANG",   "LANGUAGE",    "TMPDIR",  "TEMP",    "TMP", "TZ",
#ifdef _WIN32
        "SystemRoot", "windir", "SystemDrive", "ComSpec", "PATHEXT",
#else
        // A program installed with its libraries beside it is started with these set.
        "LD_LIBRARY_PATH", "DYLD_LIBRARY_PATH",
        // The sanitized builds' own switches (no secrets), so that their child behaves alike.
        "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
#endif
    };
    QProcessEnvironment env;
    for (const char* name : allowed) {
        const QString key = QString::fromLatin1(name);
        // A variable that is not set stays unset instead of being passed on empty.
        if (from.contains(key)) env.insert(key, from.value(key));
    }
    // The locale's categories are matched by prefix, LC_ALL and LC_CTYPE among them.
    for (const QString& key : from.keys()) {
        if (key.startsWith(QLatin1String("LC_"))) env.insert(key, from.value(key));
    }
    return env;
}

}  // namespace

RawReport read_xls_in_child(const QByteArray& bytes, const XlsReaderLimits& limits) {
    const XlsReaderProgram reader = xls_reader_program();
    QProcess p;
    p.setProgram(reader.program);
    p.setArguments(reader.arguments);
    // Nothing here reads the child's error output, so it is dropped instead of piling up in the
    // parent.
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setProcessEnvironment(child_environment(QProcessEnvironment::systemEnvironment()));
#ifndef _WIN32
    // Applied between fork and exec, so the limits bind the child and leave the parent's own
    // alone.
    p.setChildProcessModifier([limits] { limit_child(limits); });
#endif
    p.start(QIODevice::ReadWrite);
    if (!p.waitForStarted(30000)) {
        cannot_read(xls_reader_not_started_reason(QDir::toNativeSeparators(reader.program),
                                                  p.errorString()));
    }
    p.write(bytes);
    // The child reads to the end of its input and would wait forever without this. QProcess closes
    // the channel only after the buffered workbook is written, which goes on during the waits in
    // the loop below.
    p.closeWriteChannel();

    QElapsedTimer clock;
    clock.start();
    QByteArray reply;
    // Never returns, since cannot_read throws. The child is killed and waited for first, so that
    // it does not outlive the refusal.
    const auto stop = [&](const QString& reason) {
        p.kill();
        p.waitForFinished(5000);
        cannot_read(reason);
    };
    while (p.state() != QProcess::NotRunning) {
        if (clock.elapsed() > qint64(limits.max_seconds) * 1000)
            stop(xls_too_slow_reason(limits.max_seconds));
        // Waits at most a quarter of a second at a time, so the clock is checked even while the
        // child stays silent. Output is taken as it comes, because a child facing a full pipe
        // would block and never finish.
        p.waitForReadyRead(250);
        reply += p.readAllStandardOutput();
        if (reply.size() > limits.max_reply_bytes)
            stop(xls_reply_too_large_reason(limits.max_reply_bytes >> 20));
    }
    // Takes what arrived between the last read and the exit; the size is tested again below for
    // that reason.
    reply += p.readAllStandardOutput();
    // Tested before decoding, so the partial output of a crashed child is reported as a crash, not
    // as a damaged reply.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        cannot_read(stop_reason(p, limits));
    if (reply.size() > limits.max_reply_bytes)
        cannot_read(xls_reply_too_large_reason(limits.max_reply_bytes >> 20));
    return decode_xls_reply(reply);
}

RawReport read_xls_report(const QByteArray& bytes) {
    return read_xls_in_child(bytes);
}

int run_xls_reader_child(std::FILE* in, std::FILE* out) {
#ifdef _WIN32
    // In text mode Windows would translate line ends and take a 0x1A byte as the end of input,
    // which would corrupt both the workbook and the reply.
    _setmode(_fileno(in), _O_BINARY);
    _setmode(_fileno(out), _O_BINARY);
#endif
    QByteArray reply;
    try {
        QByteArray bytes;
        char buffer[64 * 1024];
        for (;;) {
            const size_t n = std::fread(buffer, 1, sizeof buffer, in);
            if (n == 0) break;
            // Tested before the append, so the buffer never grows past the bound.
            if (bytes.size() + qint64(n) > MAX_CLAIM_FILE_BYTES) {
                throw UserError(QStringLiteral("the .xls workbook is larger than %1 MB")
                                    .arg(MAX_CLAIM_FILE_BYTES >> 20));
            }
            bytes.append(buffer, qsizetype(n));
        }
        reply = encode_xls_reply(read_xls_report_in_process(bytes));
    } catch (const ReportTooLarge&) {
        // Sent as a status of its own, so that the parent can throw ReportTooLarge again and its
        // caller can tell it from other refusals.
        reply = encode_xls_too_large();
    } catch (const std::bad_alloc&) {
        // Must stand before std::exception, which would catch it too. The reply is small, so it
        // can be built once the failed read has released its memory.
        reply = encode_xls_refusal(XLS_OUT_OF_MEMORY_TEXT);

    } catch (const std::exception& e) {
        reply = encode_xls_refusal(error_text(e));
    }
    // A reply cut short gives status 1, and the parent then refuses by that status without
    // decoding. The flush brings out a write error that buffering would hide.
    if (std::fwrite(reply.constData(), 1, size_t(reply.size()), out) != size_t(reply.size()) ||
        std::fflush(out) != 0)
        return 1;
    return 0;
}

}  // namespace meridan
