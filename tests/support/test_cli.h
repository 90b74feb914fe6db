#pragma once
// Runs the built meridan-link-cli as a separate process, as a scheduled task or an administrator
// would, and collects what it wrote.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace meridan::test {

struct CliOptions {
    QString working_dir;         ///< empty: the test's own
    QMap<QString, QString> env;  ///< added to (or replacing in) the test's environment
    QByteArray stdin_data;       ///< written to standard input, which is then closed
    int timeout_ms = 120000;     ///< the run is killed and the test fails after this
};

struct CliResult {
    int exit_code = -1;
    QByteArray out;  ///< standard output, as bytes (UTF-8 expected)
    QString err;     ///< standard error, decoded as UTF-8

    QString out_text() const { return QString::fromUtf8(out); }
};

/// The path of the built meridan-link-cli.
QString cli_path();

/// Runs meridan-link-cli with `args`. MERIDAN_ZIP_PASSWORD is removed from the environment unless
/// `options.env` sets it. Throws std::runtime_error when the program does not start or finish.
CliResult run_cli(const QStringList& args, const CliOptions& options = {});

}  // namespace meridan::test
