#pragma once
// The client of tests/support/tool-runner: under Wine a Windows test program cannot start the
// Linux programs it needs (7z, zip, the workbook reader), so scripts/windows-test runs the tool
// runner on the Linux side and names it in MERIDAN_TEST_TOOL_RUNNER ("PORT TOKEN").

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace meridan::test {

struct ToolRun {
    int code = -1;
    QString output;         ///< error output, then standard output
    QByteArray std_output;  ///< the standard output alone
};

/// Runs `program` (a name the tool runner allows) with `args` in `dir` on the Linux side; the
/// folder and every argument that is a Windows path with a drive letter are passed as Unix paths.
/// Empty where there is no tool runner (Linux, real Windows); throws when it does not answer.
std::optional<ToolRun> run_on_linux_side(const QString& program, const QStringList& args,
                                         const QString& dir);

}  // namespace meridan::test
