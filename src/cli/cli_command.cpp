/*
 * Collects the commands that register themselves at static initialisation, and turns a command's
 * arguments into the values it asks for. Registration appends to one list, from which the look-ups
 * return pointers; the usage and help texts are built from the same definitions that the parser
 * checks against. The CommandContext constructor does all the parsing and refuses wrong usage, so
 * a command that runs has its required options and a permitted number of positionals. Settings,
 * password and connection check are fetched only when a command asks, and their failures leave as
 * exceptions.
 */
#include "cli/cli_command.h"

#ifdef _WIN32
// The C runtime's descriptor 0 is the standard input there too; only <unistd.h> is missing.
#ifndef STDIN_FILENO
#define STDIN_FILENO 0
#endif
#else
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <algorithm>

#include "cli/cli_io.h"
#include "cli/cli_texts.h"
#include "common/user_error.h"
#include "shell/login_texts.h"

namespace meridan::cli {
namespace {

QList<CommandDef>& registry() {
    // A function-local list, so registrations from any file's static initialiser find it made.
    static QList<CommandDef> commands;
    return commands;
}

// The match is exact and case-sensitive. The pointer leads into the definition's own list, so it
// is good only as long as that definition is.
const OptionDef* find_option(const CommandDef& definition, const QString& name) {
    for (const OptionDef& o : definition.options) {
        if (o.name == name) return &o;
    }
    return nullptr;
}

}  // namespace

OptionDef hospcode_option() {
    return {QStringLiteral("hospcode"), QStringLiteral("CODE"),
            QStringLiteral("unit code; must be one of allowed_hospcodes in deployment.ini"), true,
            false};
}

OptionDef password_file_option() {
    return {QStringLiteral("password-file"), QStringLiteral("FILE"),
            QStringLiteral("read the ZIP password from the first line of FILE (otherwise from "
                           "MERIDAN_ZIP_PASSWORD, or a prompt on a terminal)"),
            false, false};
}

OptionDef config_option() {
    return {QStringLiteral("config"), QStringLiteral("FILE"),
            QStringLiteral("the config.ini to use (default: config.ini in the working folder)"),
            false, false};
}

OptionDef store_option() {
    return {QStringLiteral("store"), QStringLiteral("FILE"),
            QStringLiteral("the SQLite store, e.g. local_hdc.db"), true, false};
}

OptionDef deadline_option() {
    return {QStringLiteral("deadline"), QStringLiteral("SECONDS"),
            QStringLiteral("end the upload when its whole answer has not arrived this many "
                           "seconds after it began (default: 180 for the claims, 30 for the KPI "
                           "report)"),
            false, false};
}

Registration::Registration(CommandDef definition) {
    // Appending may move the elements, so pointers from registered_commands() and find_command()
    // hold only once all registrations are done. Names must be unique: a look-up returns the first
    // match.
    registry().append(std::move(definition));
}

QList<const CommandDef*> registered_commands() {
    QList<const CommandDef*> list;
    for (const CommandDef& c : registry()) list << &c;
    // The language leaves the order of static initialisation across files open, so sorting is what
    // gives the list a stable order.
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->name < b->name; });
    return list;
}

const CommandDef* find_command(const QString& name) {
    for (const CommandDef& c : registry()) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Square brackets mark what may be left out. A required --hospcode, an optional --config and a
// positional ZIP with a minimum of 1 give "--hospcode CODE [--config FILE] ZIP" after the command
// name; with a minimum of 0 the last part is "[ZIP]".
QString command_usage(const CommandDef& definition) {
    QString line = QStringLiteral("meridan-link-cli [--deployment FILE] %1").arg(definition.name);
    for (const OptionDef& o : definition.options) {
        QString part = QStringLiteral("--") + o.name +
                       (o.value_name.isEmpty() ? QString() : u' ' + o.value_name);
        line += u' ' + (o.required ? part : u'[' + part + u']');
    }
    if (!definition.positional_name.isEmpty()) {
        line += u' ' + (definition.min_positionals > 0 ? definition.positional_name
                                                       : u'[' + definition.positional_name + u']');
    }
    return line;
}

QString command_help(const CommandDef& definition) {
    // Both texts go into one arg() call, which fills the places in a single pass, so a percent
    // sign and digit inside the usage line is not taken for a place.
    QString text =
        QStringLiteral("usage: %1\n\n%2\n").arg(command_usage(definition), definition.summary);
    if (!definition.description.isEmpty()) text += u'\n' + definition.description + u'\n';
    if (!definition.options.isEmpty()) {
        text += QStringLiteral("\noptions:\n");
        for (const OptionDef& o : definition.options) {
            const QString name = QStringLiteral("--") + o.name +
                                 (o.value_name.isEmpty() ? QString() : u' ' + o.value_name);
            text += QStringLiteral("  %1\n      %2\n").arg(name, o.help);
        }
    }
    text += QStringLiteral("\nexit status: 0 success, 1 failure, 2 wrong usage\n");
    return text;
}

// Reads the arguments once from left to right, then checks what is required and how many
// positionals there are. The definition is kept by reference and must outlive the context.
CommandContext::CommandContext(const CommandDef& definition, QStringList args,
                               QString deployment_path)
    : spec_(definition), deployment_path_(std::move(deployment_path)) {
    bool options_done = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // A single dash does not make an option: "-" and "-x" are positionals. After a bare "--"
        // even "--x" is one.
        if (options_done || !a.startsWith(QStringLiteral("--"))) {
            positionals_ << a;
            continue;
        }
        if (a == QStringLiteral("--")) {
            options_done = true;
            continue;
        }
        const int eq = a.indexOf(u'=');
        // For "--store=a=b.db" eq is 7, so the name is the 5 characters from position 2, "store",
        // and the value is everything after the first "=", "a=b.db". Without "=" the length -1
        // takes the rest.
        const QString name = a.mid(2, eq < 0 ? -1 : eq - 2);
        const OptionDef* o = find_option(definition, name);
        if (!o) {
            // Reached only when the command defines no such option. The message leaves out
            // whatever was typed after "=", so a password is not echoed.
            if (name == QStringLiteral("password") || name == QStringLiteral("zip-password")) {
                throw UsageError(
                    QStringLiteral("a ZIP password is never given as an argument: set "
                                   "MERIDAN_ZIP_PASSWORD, use --password-file FILE, or "
                                   "type it at the prompt"));
            }
            throw UsageError(QStringLiteral("unknown option --%1").arg(name));
        }
        if (values_.contains(name) && !o->repeatable) {
            throw UsageError(QStringLiteral("--%1 given more than once").arg(name));
        }
        if (o->value_name.isEmpty()) {
            if (eq >= 0) throw UsageError(QStringLiteral("--%1 takes no value").arg(name));
            // operator[] stores an empty list, which makes has() true while value() stays empty,
            // and lets the check above catch a flag given twice.
            values_[name];
            continue;
        }
        QString v;
        if (eq >= 0) {
            v = a.mid(eq + 1);
        } else {
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("--%1 needs %2").arg(name, o->value_name));
            // The next argument is taken as it stands, even when it starts with "--", and ++i
            // keeps the loop from reading it again.
            v = args[++i];
        }
        values_[name] << v;
    }
    for (const OptionDef& o : definition.options) {
        if (o.required && !values_.contains(o.name)) {
            throw UsageError(QStringLiteral("--%1 %2 is required").arg(o.name, o.value_name));
        }
    }
    if (positionals_.size() < definition.min_positionals) {
        throw UsageError(QStringLiteral("%1 is missing").arg(definition.positional_name));
    }
    if (definition.max_positionals >= 0 && positionals_.size() > definition.max_positionals) {
        // The index max_positionals is that of the first surplus argument: with a maximum of 1 and
        // "a b c", the message names "b".
        throw UsageError(QStringLiteral("unexpected argument \"%1\"")
                             .arg(positionals_.value(definition.max_positionals)));
    }
}

const DeploymentSettings& CommandContext::deployment() {
    // When load() throws, deployment_ stays empty, so a later call tries again. After a success
    // the same object is returned each time.
    if (!deployment_) deployment_ = DeploymentSettings::load(deployment_path_);
    return *deployment_;
}

QString CommandContext::value(const QString& option) const {
    const QStringList v = values_.value(option);
    // The last one wins when a repeatable option was given several times; values() returns them
    // all.
    return v.isEmpty() ? QString() : v.back();
}

QString CommandContext::hospcode() {
    const QString code = value(QStringLiteral("hospcode")).trimmed();
    // The parser checks only that the option is present, so "--hospcode=" or a blank value is
    // refused here.
    if (code.isEmpty()) throw UsageError(QStringLiteral("--hospcode CODE is required"));
    if (!deployment().allowed_hospcodes.contains(code)) {
        throw UserError(ACCESS_DENIED_TITLE, ACCESS_DENIED_TEXT);
    }
    return code;
}

QString CommandContext::zip_password() {
    // The first source present decides. A password file that cannot be opened ends the command
    // instead of falling through to the environment or the prompt.
    if (has(QStringLiteral("password-file"))) {
        const QString path = value(QStringLiteral("password-file"));
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            throw UserError(password_file_unreadable_text(path, f.errorString()));
        }
        // Only the line ending is cut, so spaces at the end belong to the password. An empty file
        // gives an empty password.
        QByteArray line = f.readLine();
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        return QString::fromUtf8(line);
    }
    // Being set is what counts: a variable that is set but empty gives an empty password and no
    // prompt.
    if (qEnvironmentVariableIsSet("MERIDAN_ZIP_PASSWORD")) {
        return qEnvironmentVariable("MERIDAN_ZIP_PASSWORD");
    }
    // Enter alone is an answer, the empty password. Only a missing terminal or an ended input
    // leads to the error below.
    if (auto typed = read_secret_line(STDIN_FILENO, QStringLiteral("ZIP password: ")))
        return *typed;
    throw UsageError(
        QStringLiteral("no ZIP password: set MERIDAN_ZIP_PASSWORD, use --password-file FILE, "
                       "or run on a terminal to be asked"));
}

ServerTimeouts CommandContext::server_timeouts() const {
    ServerTimeouts timeouts;
    if (!has(QStringLiteral("deadline"))) return timeouts;
    bool ok = false;
    const double seconds = value(QStringLiteral("deadline")).toDouble(&ok);
    if (!ok || !(seconds > 0) || seconds > 24 * 3600)
        throw UsageError(QStringLiteral("--deadline needs a number of seconds above 0"));
    // Fractions count: 2.5 gives 2500. Anything under a millisecond, such as 0.0004, would be cut
    // to 0 and is raised to 1.
    const int ms = std::max(1, int(seconds * 1000));
    timeouts.claims_upload_deadline_ms = ms;
    timeouts.kpi_upload_ms = ms;
    return timeouts;
}

QString CommandContext::config_path() const {
    if (has(QStringLiteral("config"))) return value(QStringLiteral("config"));
    // Resolved against the working folder at the time of the call, not the program's own folder.
    return QDir::current().filePath(QStringLiteral("config.ini"));
}

ConnectionCheckResult CommandContext::connection_check() const {
    ConnectionCheckResult result = run_connection_check(config_path());
    if (result.outcome == ConnectionCheckResult::Outcome::Failed)
        throw UserError(DB_FAILURE_TITLE, db_failure_text(result.error));
    return result;
}

QString CommandContext::missing_config_text() const {
    // The namespace is needed: inside the class the bare name finds this member, which takes no
    // argument.
    return meridan::missing_config_text(config_path());
}

void CommandContext::print_json(const QJsonValue& value) {
    write_stdout(json_text(value) + '\n');
}

void CommandContext::print_json_text(const QByteArray& json) {
    // Adds the line break only when the text lacks one, so the output never gains a blank line.
    write_stdout(json.endsWith('\n') ? json : json + '\n');
}

void CommandContext::print_line(const QString& line) {
    write_stdout(line.toUtf8() + '\n');
}

void CommandContext::message(const QString& line) {
    write_stderr_line(line);
}

}  // namespace meridan::cli
