// meridan-link-cli: the program's logic without windows.
#include <QCoreApplication>
#include <QStringList>
#include <cstring>

#include "cli/cli_command.h"
#include "cli/cli_io.h"
#include "common/deployment_settings.h"
#include "common/tasks.h"
#include "common/time_zone.h"
#include "common/user_error.h"
#include "ktb/xls_reader_process.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#endif

using namespace meridan;
using namespace meridan::cli;

namespace {

QString general_help() {
    QString text = QStringLiteral(
        "usage: meridan-link-cli [--deployment FILE] COMMAND [OPTIONS]\n\n"
        "The logic of MERIDAN HEALTH LINK without windows. Data goes to standard output as JSON,\n"
        "messages to standard error. Exit status: 0 success, 1 failure, 2 wrong usage.\n\n"
        "  --deployment FILE   deployment.ini to use (default: the working folder's)\n\n"
        "commands:\n");
    for (const CommandDef* c : registered_commands()) {
        text += QStringLiteral("  %1%2\n").arg(c->name.leftJustified(18), c->summary);
    }
    text += QStringLiteral("\n\"meridan-link-cli COMMAND --help\" describes a command.\n");
    return text;
}

int usage_error(const QString& text, const CommandDef* definition) {
    write_stderr_line(QStringLiteral("meridan-link-cli: %1").arg(text));
    if (definition) {
        write_stderr_line(QStringLiteral("usage: %1").arg(command_usage(*definition)));
    } else {
        write_stderr_line(
            QStringLiteral("usage: meridan-link-cli [--deployment FILE] COMMAND [OPTIONS]"
                           " (--help lists the commands)"));
    }
    return 2;
}

int run(const QStringList& args) {
    QString deployment_path = default_deployment_path();
    int i = 0;
    for (; i < args.size() && args[i].startsWith(u'-'); ++i) {
        const QString& a = args[i];
        if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            write_stdout(general_help().toUtf8());
            return 0;
        }
        if (a == QStringLiteral("--deployment")) {
            if (i + 1 >= args.size())
                return usage_error(QStringLiteral("--deployment needs FILE"), nullptr);
            deployment_path = args[++i];
        } else if (a.startsWith(QStringLiteral("--deployment="))) {
            deployment_path = a.mid(int(sizeof("--deployment=")) - 1);
        } else {
            return usage_error(QStringLiteral("unknown option %1").arg(a), nullptr);
        }
    }
    if (i >= args.size()) return usage_error(QStringLiteral("no command given"), nullptr);
    const CommandDef* definition = find_command(args[i]);
    if (!definition)
        return usage_error(QStringLiteral("unknown command \"%1\"").arg(args[i]), nullptr);
    const QStringList rest = args.mid(i + 1);
    if (rest.contains(QStringLiteral("--help")) || rest.contains(QStringLiteral("-h"))) {
        write_stdout(command_help(*definition).toUtf8());
        return 0;
    }
    try {
        CommandContext context(*definition, rest, deployment_path);
        return definition->run(context);
    } catch (const UsageError& e) {
        return usage_error(e.text(), definition);
    } catch (const std::exception& e) {
        // The words of the window's box: its title where it has one of its own, then its text.
        if (auto* u = dynamic_cast<const UserError*>(&e); u && !u->title().isEmpty())
            write_stderr_line(u->title());
        write_stderr_line(error_text(e));
        return 1;
    }
}

#ifdef _WIN32
// A Windows console shows the bytes it is given in its output code page, the OEM one (874 or 437)
// unless the user chose another: the UTF-8 of the Thai messages came out as mojibake. The console
// is the user's, so its own code page comes back when the program ends or is broken off.
UINT console_code_page = 0;

void restore_console_code_page() {
    if (console_code_page != 0) SetConsoleOutputCP(console_code_page);
}

BOOL WINAPI restore_on_break(DWORD) {
    restore_console_code_page();
    return FALSE;  // the default handling goes on and ends the program
}

void use_utf8_console() {
    const UINT current = GetConsoleOutputCP();  // 0 without a console (output to a file or pipe)
    if (current == 0 || current == CP_UTF8) return;
    if (!SetConsoleOutputCP(CP_UTF8)) return;
    console_code_page = current;
    SetConsoleCtrlHandler(restore_on_break, TRUE);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    meridan::settle_time_zone();
#ifdef _WIN32
    // The same UTF-8 bytes as on other systems: no CR put before each LF, so that scripts reading
    // the JSON and the messages get exactly what the help describes. Standard input too: the .xls
    // reader mode takes a whole workbook there.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    // The .xls reader mode of the program and the window: not a command, not in the help. It
    // reads one workbook from standard input and answers on standard output.
    if (argc == 2 && std::strcmp(argv[1], XLS_READER_ARGUMENT) == 0)
        return run_xls_reader_child(stdin, stdout);
#ifdef _WIN32
    use_utf8_console();
#endif
    QCoreApplication app(argc, argv);
    const int status = run(QCoreApplication::arguments().mid(1));
    // Foreground work is joined; a background worker still running must not race the exit.
#ifdef _WIN32
    wait_for_foreground_tasks();
    restore_console_code_page();
#endif
    finish_process(status);
}
