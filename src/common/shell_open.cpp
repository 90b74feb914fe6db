#include "common/shell_open.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <utility>

#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>
#endif

namespace meridan {

SystemShellOpen::SystemShellOpen(QString opener, int wait_ms)
    : opener_(std::move(opener)), wait_ms_(wait_ms) {}

#ifndef _WIN32
namespace {

/// What xdg-open's exit statuses mean, for the message when it says nothing itself.
QString opener_status_text(int status) {
    switch (status) {
        case 1:
            return QStringLiteral("wrong use of the opener");
        case 2:
            return QStringLiteral("the file does not exist");
        case 3:
            return QStringLiteral("no program opens this kind of file");
        case 4:
            return QStringLiteral("the program that opens it failed");
        default:
            return QStringLiteral("the opener failed");
    }
}

/// The opener's last line of complaint, if it left one.
QString last_line(QFile& messages) {
    messages.seek(0);
    const QStringList lines =
        QString::fromLocal8Bit(messages.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty()) return line;
    }
    return {};
}

}  // namespace
#endif

QString SystemShellOpen::open(const QString& path) {
#ifdef _WIN32
    // Qt's paths use forward slashes; the shell wants the native form.
    const QString native = QDir::toNativeSeparators(path);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(native.utf16()), nullptr,
                      nullptr, SW_SHOWNORMAL));
    if (result <= 32) return QStringLiteral("ShellExecute error %1").arg(result);
    return {};
#else
    const QString opener =
        opener_.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("xdg-open")) : opener_;
    if (opener.isEmpty()) {
        return QStringLiteral("no program opens %1 (xdg-open is not installed)")
            .arg(QDir::toNativeSeparators(path));
    }
    // Its messages go to a file, not a pipe: an opener (or the program it starts) that outlives
    // this program must not die writing into a pipe nobody reads.
    QTemporaryFile messages;
    if (!messages.open())
        return QStringLiteral("cannot start %1: %2").arg(opener, messages.errorString());
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({path});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(messages.fileName());
    process->start();
    if (!process->waitForStarted()) {
        const QString text =
            QStringLiteral("cannot start %1: %2").arg(opener, process->errorString());
        delete process;
        return text;
    }
    if (!process->waitForFinished(wait_ms_)) {
        // Still waiting for the program it started. Deleting the QProcess would kill it, so it
        // is left alone; the program ends soon after a successful open anyway.
        return {};
    }
    QString failure;
    if (process->exitStatus() != QProcess::NormalExit) {
        failure = QStringLiteral("%1 stopped: %2").arg(opener, process->errorString());
    } else if (process->exitCode() != 0) {
        const QString said = last_line(messages);
        failure = QStringLiteral("%1 (exit status %2)")
                      .arg(said.isEmpty() ? opener_status_text(process->exitCode()) : said)
                      .arg(process->exitCode());
    }
    delete process;
    return failure;
#endif
}

}  // namespace meridan
