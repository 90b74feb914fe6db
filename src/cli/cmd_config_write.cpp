// meridan-link-cli config-write: writes config.ini as the settings dialog does, with the password in
// protected form, so that scripts (the demo, an installation) never leave it in the clear.
#include "cli/cmd_config_write.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <iostream>
#include <string>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define isatty _isatty
#define STDIN_FILENO 0
#else
#include <termios.h>
#include <unistd.h>
#endif

#include "common/user_error.h"
#include "jhcis/config_ini.h"

namespace meridan::cli {
namespace {

std::string read_line_without_echo(const char* prompt) {
#ifdef _WIN32
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD old = 0;
    const bool tty = isatty(STDIN_FILENO) && GetConsoleMode(in, &old);
    if (tty) {
        std::fputs(prompt, stderr);
        SetConsoleMode(in, old & ~DWORD(ENABLE_ECHO_INPUT));
    }
#else
    termios old{};
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        std::fputs(prompt, stderr);
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
#endif
    std::string line;
    std::getline(std::cin, line);
    if (tty) {
#ifdef _WIN32
        SetConsoleMode(in, old);
#else
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
#endif
        std::fputs("\n", stderr);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

const char* const CONFIG_WRITE_HELP =
    "config-write [--config FILE] --host HOST --port PORT --user USER --database DB [--password-stdin]\n"
    "    Writes config.ini (default: the working folder's) with the JHCIS connection, the password in\n"
    "    protected form for this user. The password is read from standard input (--password-stdin, one\n"
    "    line), else from MERIDAN_DB_PASSWORD, else asked for without echo on a terminal. Prints\n"
    "    {\"config\": PATH}.\n";

int cmd_config_write(const QStringList& args, const QString& config_default) {
    JhcisConfig values;
    QString path = config_default;
    bool password_stdin = false;
    bool has_host = false, has_port = false, has_user = false, has_database = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&]() -> QString {
            if (i + 1 >= args.size()) throw std::invalid_argument(a.toStdString() + " needs a value");
            return args[++i];
        };
        if (a == QLatin1String("--config")) path = value();
        else if (a == QLatin1String("--host")) { values.host = value(); has_host = true; }
        else if (a == QLatin1String("--port")) { values.port = value(); has_port = true; }
        else if (a == QLatin1String("--user")) { values.user = value(); has_user = true; }
        else if (a == QLatin1String("--database")) { values.database = value(); has_database = true; }
        else if (a == QLatin1String("--password-stdin")) password_stdin = true;
        else throw std::invalid_argument("config-write: unknown option " + a.toStdString());
    }
    if (!has_host || !has_port || !has_user || !has_database) {
        throw std::invalid_argument("config-write needs --host, --port, --user and --database");
    }
    bool port_ok = false;
    const int port = values.port.toInt(&port_ok);
    if (!port_ok || port < 1 || port > 65535) throw UserError(QStringLiteral("--port must be a whole number from 1 to 65535"));

    if (password_stdin) {
        values.password = QString::fromStdString(read_line_without_echo(""));
    } else if (qEnvironmentVariableIsSet("MERIDAN_DB_PASSWORD")) {
        values.password = qEnvironmentVariable("MERIDAN_DB_PASSWORD");
    } else if (isatty(STDIN_FILENO)) {
        values.password = QString::fromStdString(read_line_without_echo("JHCIS password: "));
    }

    write_config(path, values);
    const QJsonObject out{{QStringLiteral("config"), QFileInfo(path).absoluteFilePath()}};
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}

}  // namespace meridan::cli
