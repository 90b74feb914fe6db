/*
 * Hands a command to a helper on the Linux side over a local socket and brings back its exit code
 * and output. The request goes out as one line of JSON, with Windows paths already turned into
 * Unix ones, and one line of JSON comes back. Where there is no helper the call returns an empty
 * optional, which leaves the caller to run the tool itself.
 */
#include "support/tool_runner.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#endif

namespace meridan::test {

#ifdef _WIN32
namespace {

void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

using UnixName = char*(__cdecl*)(const wchar_t*);

// Only Wine's kernel32 has it: on real Windows there is no Linux side to reach.
UnixName wine_unix_name() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return nullptr;
    return reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
}

QString unix_path(UnixName convert, const QString& windows_path) {
    const QString native = QDir::toNativeSeparators(QFileInfo(windows_path).absoluteFilePath());
    char* name = convert(reinterpret_cast<const wchar_t*>(native.utf16()));
    if (!name) fail("no Unix name for " + windows_path);
    const QString result = QString::fromUtf8(name);
    // The name was allocated on the process heap, so it is freed there, once its bytes have been
    // copied into result.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

}  // namespace

std::optional<ToolRun> run_on_linux_side(const QString& program, const QStringList& args,
                                         const QString& dir) {
    const QStringList runner = qEnvironmentVariable("MERIDAN_TEST_TOOL_RUNNER").split(u' ');
    const UnixName convert = wine_unix_name();
    // Without the variable the split does not give two parts, so such a run ends here instead of
    // trying to connect.
    if (runner.size() != 2 || !convert) return std::nullopt;
    // The drive letter must be followed by a slash, so C:/a.zip is converted while -tzip or a.zip
    // goes through unchanged.
    static const QRegularExpression drive_path(QStringLiteral("^[A-Za-z]:[/\\\\]"));
    QJsonArray unix_args;
    for (const QString& a : args)
        unix_args.append(drive_path.match(a).hasMatch() ? unix_path(convert, a) : a);
    const QJsonObject request{{QStringLiteral("token"), runner[1]},
                              {QStringLiteral("program"), program},
                              {QStringLiteral("args"), unix_args},
                              {QStringLiteral("dir"), unix_path(convert, dir)}};
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), runner[0].toUShort());
    if (!socket.waitForConnected(30000))
        fail("the tool runner does not answer: " + socket.errorString());
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // The five minutes start anew with each piece of data that arrives; the loop ends once a whole
    // line is in.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(300000)) fail(program + ": no answer from the tool runner");
    }
    const QJsonObject answer = QJsonDocument::fromJson(socket.readLine()).object();
    ToolRun run;
    // A reply that is not a JSON object leaves answer empty, which gives code -1 and no output.
    run.code = answer.value(QStringLiteral("code")).toInt(-1);
    run.output = answer.value(QStringLiteral("output")).toString();
    run.std_output = answer.value(QStringLiteral("stdout")).toString().toUtf8();
    return run;
}
#else
std::optional<ToolRun> run_on_linux_side(const QString&, const QStringList&, const QString&) {
    return std::nullopt;
}
#endif

}  // namespace meridan::test
