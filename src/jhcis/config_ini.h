#pragma once
// config.ini: the five JHCIS connection settings in the section MYSQL, as the settings dialog
// shows and writes them and as the connection check reads them.

#include <QMap>
#include <QString>
#include <optional>

#include "jhcis/db_engine.h"

namespace meridan {

/// An INI document: section name (case kept) -> key (lower case) -> value (white space trimmed).
using IniSections = QMap<QString, QMap<QString, QString>>;

/// Parses INI text: "[section]" lines, "key = value" or "key: value" lines, full-line comments
/// starting with '#' or ';', blank lines. Key names are case-insensitive; a later key or section
/// of the same name adds to or replaces the earlier one. Throws UserError (naming the line number,
/// never its content) on any other line or on a key before the first section.
IniSections parse_ini(const QString& text);

/// Reads and parses the INI file at `path` in the system's default text encoding; nothing when the
/// file does not exist. Throws UserError when it exists but cannot be read or parsed.
std::optional<IniSections> read_ini_file(const QString& path);

/// The five values of the dialog, as typed; `password` in the clear (memory only).
struct JhcisConfig {
    QString host;
    QString port;
    QString user;
    QString password;
    QString database;
};

/// What the settings dialog shows on opening.
struct DialogConfig {
    JhcisConfig values;
    /// The stored password_protected could not be unprotected; `values.password` is empty.
    bool password_unreadable = false;
};

/// The dialog's view of `path`: nothing when the file is missing, unreadable or has no section
/// MYSQL (all entries stay empty); otherwise each key's value, or its default when missing
/// ("localhost", "3333", "root", empty password, "jhcisdb").
std::optional<DialogConfig> load_dialog_config(const QString& path);

/// The connection check's view of `path`: nothing when the file or its section MYSQL is missing
/// (the check then ends silently). There are no defaults: a missing key, an empty host or a port
/// that is not a whole number from 1 to 65535 throws UserError, and so does a password_protected
/// that cannot be unprotected (PasswordUnreadable). A plain `password` is taken only when
/// password_protected is absent.
std::optional<JhcisConnectionSettings> read_connection_settings(const QString& path);

/// The full text of config.ini for `values`: section MYSQL, keys host, port, user,
/// password_protected (the password protected for this user) and database, then an empty line.
/// Throws UserError when a value holds a line break or the password cannot be protected.
QString config_ini_text(const JhcisConfig& values);

/// Replaces the file at `path` as a whole with config_ini_text(values), atomically, so a failed
/// write leaves the old file as it was. Throws UserError (with the reason) when it cannot be
/// written.
void write_config(const QString& path, const JhcisConfig& values);

}  // namespace meridan
