/*
 * Starts the command-line program with a controlled environment, feeds it standard input, waits
 * for it to end and returns its exit code and both output streams. Failing to start or to finish
 * in time throws, while a non-zero exit code is an ordinary result for the test to check.
 */
#include "support/test_cli.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <stdexcept>

namespace meridan::test {

QString cli_path() {
    return QStringLiteral(MERIDAN_CLI_PATH);
}

CliResult run_cli(const QStringList& args, const CliOptions& options) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed before options.env is merged, so a value from the developer's shell is dropped but
    // one set by the test survives.
    env.remove(QStringLiteral("MERIDAN_ZIP_PASSWORD"));
    for (auto it = options.env.cbegin(); it != options.env.cend(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    if (!options.working_dir.isEmpty()) p.setWorkingDirectory(options.working_dir);
    p.start(cli_path(), args);
    if (!p.waitForStarted(10000)) {
        throw std::runtime_error("meridan-link-cli did not start: " +
                                 p.errorString().toStdString());
    }
    if (!options.stdin_data.isEmpty()) p.write(options.stdin_data);
    // Gives the program end of file; without it, one that reads standard input to the end would
    // wait until the time-out.
    p.closeWriteChannel();
    if (!p.waitForFinished(options.timeout_ms)) {
        p.kill();
        // kill() only requests the end, so this waits for the process to be gone before p is
        // destroyed.
        p.waitForFinished(5000);
        throw std::runtime_error("meridan-link-cli did not finish within the test's time-out");
    }
    CliResult r;
    // After a crash exitCode() means nothing, so -1 marks it.
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace meridan::test
