#pragma once
// The workbooks that tests/support/fixtures/make_workbooks.py writes once per test run, each by
// a real producer (openpyxl, LibreOffice, xlwt, Info-ZIP zip, 7-Zip). Tests that use them are
// declared with WORKBOOKS, which hands them the folder.

#include <QFile>
#include <QString>
#include <stdexcept>

namespace meridan::test {

/// The path of a fixture of the run's workbook folder.
inline QString workbook_fixture(const QString& name) {
    const QString dir = qEnvironmentVariable("MERIDAN_TEST_WORKBOOKS_DIR");
    if (dir.isEmpty()) throw std::runtime_error("MERIDAN_TEST_WORKBOOKS_DIR is not set");
    return dir + u'/' + name;
}

/// The bytes of such a fixture.
inline QByteArray workbook_fixture_bytes(const QString& name) {
    QFile f(workbook_fixture(name));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("no workbook fixture " + f.fileName().toStdString());
    return f.readAll();
}

}  // namespace meridan::test
