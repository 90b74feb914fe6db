#pragma once
// The config-write command of meridan-link-cli.

#include <QString>
#include <QStringList>

namespace meridan::cli {

extern const char* const CONFIG_WRITE_HELP;

/// Runs "config-write" with the arguments after the command name. Throws std::invalid_argument on
/// wrong usage and UserError when the file cannot be written; returns the exit status otherwise.
int cmd_config_write(const QStringList& args, const QString& config_default);

}  // namespace meridan::cli
