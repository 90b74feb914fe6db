/*
 * Checks saved workbooks from outside the program. One part has openpyxl dump a file as JSON and
 * turns that into sheet names and rows; the other looks at the file's folder and mode. The reader
 * script runs through the tool runner where there is one and as a local Python process otherwise.
 */
#include "support/xlsx_readback.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <stdexcept>

#include "support/tool_runner.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace meridan::test {

namespace {

QByteArray reader_output(const QString& path) {
    const QString file = QFileInfo(path).absoluteFilePath();
    if (const std::optional<ToolRun> run = run_on_linux_side(
            QStringLiteral("xlsx-readback"), {file}, QFileInfo(file).absolutePath())) {
        if (run->code != 0)
            throw std::runtime_error("openpyxl could not read " + path.toStdString() + ": " +
                                     run->output.toStdString());
        // Standard output alone is returned, because the caller parses it as JSON and a warning
        // from the error stream would spoil it.
        return run->std_output;
    }
    QProcess p;
    p.start(QStringLiteral(MERIDAN_TEST_PYTHON), {QStringLiteral(MERIDAN_TEST_XLSX_READER), file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        throw std::runtime_error("openpyxl could not read " + path.toStdString() + ": " +
                                 p.readAllStandardError().toStdString());
    }
    return p.readAllStandardOutput();
}

}  // namespace

ReadBack read_xlsx_with_openpyxl(const QString& path) {
    const QJsonObject doc = QJsonDocument::fromJson(reader_output(path)).object();
    ReadBack r;
    // The names come as an array of their own because a QJsonObject sorts its keys and would lose
    // the workbook's order.
    for (const auto& n : doc.value(QStringLiteral("names")).toArray())
        r.sheet_names << n.toString();
    r.sheets = doc.value(QStringLiteral("sheets")).toObject();
    return r;
}

void expect_private_workbook(const QString& path) {
    const QFileInfo file(path);
    EXPECT_TRUE(file.isFile()) << path.toStdString() << " is not there";
    // For out.xlsx the pattern is .out.xlsx.*.part; on POSIX such dot names are listed only
    // because of QDir::Hidden.
    const QStringList parts =
        file.absoluteDir().entryList({QStringLiteral(".%1.*.part").arg(file.fileName())},
                                     QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_TRUE(parts.isEmpty()) << "left beside it: " << parts.join(u' ').toStdString();
#ifndef _WIN32
    struct stat st {};
    // ASSERT leaves the function when stat fails, so the mode of an unfilled st is not compared.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path.toStdString();
#endif
}

}  // namespace meridan::test
