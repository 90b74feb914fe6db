// config-write: writes config.ini as the settings dialog does, the password in protected form, so
// that scripts (the demo, an installation) never leave the JHCIS password in the clear.
#include <QFileInfo>
#include <QJsonObject>
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/cli_command.h"
#include "cli/cli_io.h"
#include "common/user_error.h"
#include "jhcis/config_ini.h"

namespace meridan::cli {
namespace {

// Takes the password for --password-stdin in two attempts. read_secret_line goes first, with an
// empty prompt; when it yields no line, one plain line is taken from std::cin. Empty input then
// gives an empty string, not an error.
QString password_from_stdin() {
    if (auto line = read_secret_line(0, QString())) return *line;
    std::string text;
    std::getline(std::cin, text);
    // std::getline removes only the "\n", so a line piped with Windows endings arrives as "abc\r".
    // Without this step the "\r" would become part of the stored password.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return QString::fromStdString(text);
}

int run(CommandContext& ctx) {
    JhcisConfig values;
    values.host = ctx.value(QStringLiteral("host"));
    values.port = ctx.value(QStringLiteral("port"));
    values.user = ctx.value(QStringLiteral("user"));
    values.database = ctx.value(QStringLiteral("database"));
    bool ok = false;
    // The number serves the check alone; the file receives the text in values.port. toInt clears
    // ok for an empty text, "33a" or a number too large for an int, and the range test then
    // refuses 0 and 65536.
    const int port = values.port.toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        throw UsageError(QStringLiteral("--port must be a whole number from 1 to 65535"));

    // The order decides which source wins: the explicit option, then the environment, then the
    // prompt. A variable that is set but empty still counts as set, so it suppresses the prompt.
    if (ctx.has(QStringLiteral("password-stdin"))) {
        values.password = password_from_stdin();
    } else if (qEnvironmentVariableIsSet("MERIDAN_DB_PASSWORD")) {
        values.password = qEnvironmentVariable("MERIDAN_DB_PASSWORD");
    } else if (auto typed = read_secret_line(0, QStringLiteral("JHCIS password: "))) {
        values.password = *typed;
    } else {
        throw UsageError(
            QStringLiteral("no password: use --password-stdin or MERIDAN_DB_PASSWORD"));
    }

    // Writing comes after all the checks above, so a bad port or an absent password leaves an
    // existing config.ini untouched.
    const QString path = ctx.config_path();
    write_config(path, values);
    ctx.print_json(QJsonObject{{QStringLiteral("config"), QFileInfo(path).absoluteFilePath()}});
    return 0;
}

CommandDef definition() {
    CommandDef s;
    s.name = QStringLiteral("config-write");
    s.summary =
        QStringLiteral("write config.ini (JHCIS connection) with the password in protected form");
    s.description = QStringLiteral(
        "Writes the file as the settings dialog's save does: section MYSQL with host, port, user,\n"
        "password_protected and database, replacing the file as a whole. The password is never an\n"
        "argument: --password-stdin reads one line from standard input, else MERIDAN_DB_PASSWORD,\n"
        "else a prompt without echo on a terminal. Prints {\"config\": PATH}.");
    // run() reads host, port, user and database without asking has() first, while password-stdin
    // is a bare switch: its value name is empty and run() tests only its presence.
    s.options = {
        config_option(),
        {QStringLiteral("host"), QStringLiteral("HOST"), QStringLiteral("JHCIS MySQL host"), true,
         false},
        {QStringLiteral("port"), QStringLiteral("PORT"), QStringLiteral("its TCP port"), true,
         false},
        {QStringLiteral("user"), QStringLiteral("USER"), QStringLiteral("MySQL user name"), true,
         false},
        {QStringLiteral("database"), QStringLiteral("DB"), QStringLiteral("JHCIS database name"),
         true, false},
        {QStringLiteral("password-stdin"), QString(),
         QStringLiteral("read the password from standard input"), false, false},
    };
    s.run = run;
    return s;
}

// Constructing this object is what announces the command; nothing else here refers to definition()
// or run().
const Registration registration(definition());

}  // namespace
}  // namespace meridan::cli
