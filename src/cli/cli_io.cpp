/*
 * Carries the command line's output and its hidden input. Output goes through write_bytes as
 * UTF-8, except on a Windows console, which is given UTF-16. json_text serialises a single value,
 * and OrderedJson joins such pieces into one text in the order they were added, where QJsonObject
 * would sort its keys. read_secret_line exists once per platform with the same contract: nothing
 * when there is no terminal or the input ends before any text, otherwise the line without its
 * ending.
 */
#include "cli/cli_io.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include <iterator>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace meridan::cli {

namespace {

#ifdef _WIN32
// A console takes text: written as UTF-16 in one call it shows Thai whatever its code page. The C
// runtime writes an unbuffered stream (standard error) byte by byte, and a console given the
// bytes of one Thai letter in three writes showed three replacement marks, even in UTF-8.
bool write_console(std::FILE* stream, const QByteArray& utf8) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, and false then sends the caller to the plain
    // UTF-8 bytes.
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
    const QString text = QString::fromUtf8(utf8);
    DWORD written = 0;
    return WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.utf16()), DWORD(text.size()),
                         &written, nullptr) != 0;
}
#endif

void write_bytes(std::FILE* stream, const QByteArray& bytes) {
    // The console call bypasses the stream's buffer, so text still waiting there must go out first
    // or it would appear after this one.
    std::fflush(stream);
#ifdef _WIN32
    if (write_console(stream, bytes)) return;
#endif
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

void write_stdout(const QByteArray& bytes) {
    write_bytes(stdout, bytes);
}

void write_stderr_line(const QString& line) {
    write_bytes(stderr, line.toUtf8() + '\n');
}

QByteArray json_text(const QJsonValue& value) {
    if (value.isObject()) return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar is written as the single element of an array, without the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For the text a the array is ["a"], 5 bytes, and the 3 from position 1 are "a" with its
    // quotes.
    return wrapped.mid(1, wrapped.size() - 2);
}

OrderedJson OrderedJson::object() {
    return OrderedJson(true);
}
OrderedJson OrderedJson::array() {
    return OrderedJson(false);
}

// A null key means an array element. Raw must already be valid JSON, as it is copied unchanged,
// while the key goes through json_text for its quotes and escapes. Adding b as 1 and then a as 2
// leaves "b":1,"a":2 in the body.
void OrderedJson::add_raw(const QString* key, const QByteArray& raw) {
    if (!empty_) body_ += ',';
    empty_ = false;
    if (key) body_ += json_text(*key) + ':';
    body_ += raw;
}

OrderedJson& OrderedJson::add(const QString& key, const QJsonValue& value) {
    add_raw(&key, json_text(value));
    return *this;
}

OrderedJson& OrderedJson::add(const QString& key, const OrderedJson& value) {
    // The nested text is copied now, so later additions to value do not show here.
    add_raw(&key, value.text());
    return *this;
}

OrderedJson& OrderedJson::append(const QJsonValue& value) {
    add_raw(nullptr, json_text(value));
    return *this;
}

OrderedJson& OrderedJson::append(const OrderedJson& value) {
    add_raw(nullptr, value.text());
    return *this;
}

QByteArray OrderedJson::text() const {
    // The brackets are put on only in the result, so more can be added after a call.
    return (is_object_ ? QByteArray("{") : QByteArray("[")) + body_ + (is_object_ ? "}" : "]");
}

#ifdef _WIN32
std::optional<QString> read_secret_line(int fd, const QString& prompt) {
    if (!_isatty(fd)) return std::nullopt;
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD saved = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &saved)) return std::nullopt;
    // Line input leaves backspace to the console and makes the read wait for Enter; the other mode
    // bits stay as they were.
    SetConsoleMode(console, (saved & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    const QByteArray p = prompt.toUtf8();
    // The prompt goes to standard error, so redirected standard output holds only the command's
    // result.
    std::fwrite(p.constData(), 1, size_t(p.size()), stderr);
    std::fflush(stderr);

    // ReadConsoleW gives the typed text as UTF-16 whatever the console's code page is.
    QString line;
    bool complete = false;
    wchar_t piece[256];
    for (;;) {
        DWORD n = 0;
        if (!ReadConsoleW(console, piece, DWORD(std::size(piece)), &n, nullptr) || n == 0) break;
        line += QString::fromWCharArray(piece, qsizetype(n));
        // A line longer than 256 units arrives in several pieces, so the search covers all that
        // has been gathered.
        if (const qsizetype end = line.indexOf(u'\n'); end >= 0) {
            line.truncate(end);
            complete = true;
            break;
        }
    }
    // Every way out of the loop passes here, so echo is back before any return.
    SetConsoleMode(console, saved);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (line.endsWith(u'\r')) line.chop(1);
    // Ctrl+Z at the start of a line is the console's end of input.
    if (line.startsWith(QChar(0x1a))) return std::nullopt;
    if (!complete && line.isEmpty()) return std::nullopt;
    return line;
}
#else
std::optional<QString> read_secret_line(int fd, const QString& prompt) {
    // Returns before reading, so piped input is left untouched.
    if (!isatty(fd)) return std::nullopt;
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) return std::nullopt;
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ICANON;
    // TCSAFLUSH also drops what was typed before the prompt, so stray keys do not become part of
    // the password.
    tcsetattr(fd, TCSAFLUSH, &quiet);
    const QByteArray p = prompt.toUtf8();
    std::fwrite(p.constData(), 1, size_t(p.size()), stderr);
    std::fflush(stderr);

    QByteArray line;
    bool complete = false;
    char c = 0;
    for (;;) {
        // Reads past stdio, one byte at a time, so nothing after the line break is consumed. A
        // signal only repeats the read.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') {
            complete = true;
            break;
        }
        line += c;
    }
    tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (line.endsWith('\r')) line.chop(1);
    // Ctrl+D on an empty line gives nothing, Enter alone gives an empty text, and text cut off by
    // the end of input is kept.
    if (!complete && line.isEmpty()) return std::nullopt;
    // Decoded only once the line is whole, because one letter can span several bytes and so
    // several reads.
    return QString::fromUtf8(line);
}
#endif

}  // namespace meridan::cli
