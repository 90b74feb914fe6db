#pragma once
// Reading .xls workbooks in a child process. FreeXL is not hardened against crafted files: some
// crash it, some make it read past its buffers. The program therefore never runs it in its own
// process; it starts a reader process (the command-line tool in a hidden mode, found next to the
// running program), hands it the workbook on its standard input and takes back the report in a
// small binary form on its standard output. The child runs under limits of memory and time and
// without core dumps; its crash, its limit or a reply that does not decode is a clear refusal
// while the program goes on.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "ktb/claim_table.h"

namespace meridan {

/// The program that reads .xls and the arguments that put it into reader mode.
struct XlsReaderProgram {
    QString program;
    QStringList arguments;
};

/// The argument that puts the command-line tool into reader mode.
inline constexpr char XLS_READER_ARGUMENT[] = "--read-xls-child";

/// Limits of one reader process. A full .xls sheet (65,536 rows of 256 columns) takes FreeXL
/// some 300 MB and the report as many again.
struct XlsReaderLimits {
    qint64 max_memory_bytes = qint64(1536) * 1024 * 1024;  ///< address space of the child
    int max_seconds = 120;                                 ///< wall-clock time, then it is ended
    qint64 max_reply_bytes = qint64(1) << 30;              ///< what the parent takes back
};

/// By default the command-line tool next to the running program (meridan-link-cli, with ".exe"
/// on Windows), in reader mode. Tests and the fuzz harness name another.
XlsReaderProgram xls_reader_program();
void set_xls_reader_program(const XlsReaderProgram& program);

/// Reads the workbook in a child process. Throws UserError "อ่านไฟล์ Excel ไม่ได้: …" when the
/// child cannot be started, crashes, exceeds a limit or replies with something that does not
/// decode, and with FreeXL's own text when the workbook is refused.
RawReport read_xls_in_child(const QByteArray& bytes, const XlsReaderLimits& limits = {});

/// The child's side: reads the workbook from `in` to its end, reads it with FreeXL and writes the
/// reply to `out`. Returns the process's exit status (0 when a reply was written).
int run_xls_reader_child(std::FILE* in, std::FILE* out);

/// The reply format, both ways. Decoding checks every count against the bytes that remain, so no
/// reply can make the parent allocate more than it holds; it throws UserError on any damage.
QByteArray encode_xls_reply(const RawReport& report);
QByteArray encode_xls_refusal(const QString& text);
/// A report whose upload would be larger than the program sends (ReportTooLarge in the parent).
QByteArray encode_xls_too_large();
RawReport decode_xls_reply(const QByteArray& reply);

}  // namespace meridan
