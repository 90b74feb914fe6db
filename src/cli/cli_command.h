#pragma once
// The commands of meridan-link-cli: how a command declares itself, and what it is handed to run.
// Each command lives in its own file, cmd_<name>.cpp, and registers itself with a Registration;
// the dispatcher in cli_main.cpp knows none of them by name.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "common/deployment_settings.h"
#include "common/user_error.h"
#include "jhcis/connection_check.h"

namespace meridan::cli {

/// Wrong usage: the run ends with status 2 and the command's usage line.
class UsageError : public UserError {
  public:
    explicit UsageError(const QString& text) : UserError(text) {}
};

/// One option of a command. An empty `value_name` makes it a flag without a value.
struct OptionDef {
    QString name;        ///< without the leading "--"
    QString value_name;  ///< e.g. "CODE", "FILE"; empty for a flag
    QString help;
    bool required = false;
    bool repeatable = false;
};

/// The options most commands share.
OptionDef hospcode_option();       ///< --hospcode CODE, required, checked against allowed_hospcodes
OptionDef password_file_option();  ///< --password-file FILE, the ZIP password's first line
OptionDef config_option();         ///< --config FILE, the config.ini to use
OptionDef store_option();          ///< --store FILE, the 43-file store, required
OptionDef deadline_option();       ///< --deadline SECONDS, the whole upload's time limit

class CommandContext;

struct CommandDef {
    QString name;         ///< as typed: "server-status"
    QString summary;      ///< one line for the command list
    QString description;  ///< more lines for "COMMAND --help"; may be empty
    QList<OptionDef> options;
    QString positional_name;  ///< e.g. "ZIP" or "ZIP..."; empty when none
    int min_positionals = 0;
    int max_positionals = 0;                  ///< -1: any number
    std::function<int(CommandContext&)> run;  ///< returns the exit status (0 or 1)
};

/// Adds a command to the registry at start; one static instance per cmd_<name>.cpp.
class Registration {
  public:
    explicit Registration(CommandDef definition);
};

/// Every registered command, sorted by name.
QList<const CommandDef*> registered_commands();
const CommandDef* find_command(const QString& name);

/// The usage line and help text of a command.
QString command_usage(const CommandDef& definition);
QString command_help(const CommandDef& definition);

/// What a command gets: its parsed arguments, the deployment, and the shared helpers.
/// Failures the user should read are thrown as UserError (status 1; its title, when it has one, is
/// printed above its text) or UsageError (status 2).
class CommandContext {
  public:
    /// Parses `args` (everything after the command name) against `definition`. Throws UsageError.
    CommandContext(const CommandDef& definition, QStringList args, QString deployment_path);

    const CommandDef& definition() const { return spec_; }

    /// deployment.ini, read on first use. Throws UserError naming the file and the key.
    const DeploymentSettings& deployment();
    const QString& deployment_path() const { return deployment_path_; }

    bool has(const QString& option) const { return values_.contains(option); }
    /// The option's value, or an empty text when it was not given.
    QString value(const QString& option) const;
    QStringList values(const QString& option) const { return values_.value(option); }
    const QStringList& positionals() const { return positionals_; }

    /// --hospcode, trimmed, which must be one of allowed_hospcodes exactly as at login.
    QString hospcode();
    /// The ZIP password: --password-file, else MERIDAN_ZIP_PASSWORD, else a prompt without echo
    /// when standard input is a terminal. Never taken from an argument. Throws UsageError when
    /// there is no source.
    QString zip_password();
    /// The reporting server's time-outs, the uploads' overall limit shortened or lengthened by
    /// --deadline when the command takes it. Throws UsageError for a value that is no positive
    /// number of seconds.
    ServerTimeouts server_timeouts() const;
    /// --config, or config.ini in the working folder.
    QString config_path() const;
    /// The JHCIS connection check of config_path(), as the window runs it. A failed check ends the
    /// command with the window's "ฐานข้อมูลล้มเหลว" box; Ok and NoConfig are returned.
    ConnectionCheckResult connection_check() const;
    /// Says that config_path() holds no connection settings, where the window's check stays silent.
    QString missing_config_text() const;

    /// Writes one JSON document to standard output, UTF-8, non-ASCII not escaped.
    void print_json(const QJsonValue& value);
    /// Writes JSON text that a module has already serialised (member order kept).
    void print_json_text(const QByteArray& json);
    /// Writes one line to standard output.
    void print_line(const QString& line);
    /// Writes one line to standard error (progress and messages).
    void message(const QString& line);

  private:
    const CommandDef& spec_;
    QString deployment_path_;
    std::optional<DeploymentSettings> deployment_;
    QMap<QString, QStringList> values_;
    QStringList positionals_;
};

}  // namespace meridan::cli
