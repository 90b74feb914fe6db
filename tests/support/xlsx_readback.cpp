#include "support/xlsx_readback.h"

#include <sys/stat.h>

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <stdexcept>

namespace meridan::test {

namespace {

const char* const READER = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
out = {"names": wb.sheetnames, "sheets": {}}
for ws in wb.worksheets:
    out["sheets"][ws.title] = [list(r) for r in ws.iter_rows(values_only=True)]
json.dump(out, sys.stdout, ensure_ascii=False, default=str)
)";

}  // namespace

ReadBack read_xlsx_with_openpyxl(const QString& path) {
    QProcess p;
    p.start(QStringLiteral(MERIDAN_TEST_PYTHON),
            {QStringLiteral("-c"), QString::fromUtf8(READER), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        throw std::runtime_error("openpyxl could not read " + path.toStdString() + ": " +
                                 p.readAllStandardError().toStdString());
    }
    const QJsonObject doc = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    ReadBack r;
    for (const auto& n : doc.value(QStringLiteral("names")).toArray())
        r.sheet_names << n.toString();
    r.sheets = doc.value(QStringLiteral("sheets")).toObject();
    return r;
}

int unix_mode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

}  // namespace meridan::test
