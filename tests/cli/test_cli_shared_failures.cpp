// Failures that every command meets in the same way, run as processes: a unit code that the
// login screen would refuse, and a password file that cannot be read.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/test_cli.h"
#include "support/test_https.h"

using namespace meridan;
using namespace meridan::test;

namespace {

TEST(CliSharedFailures, EndWithTheProgramsOwnWords) {
    QTemporaryDir dir;
    TestHttpsServer https;
    const QString deployment = https.deployment().write(dir.path());
    const QString zip = dir.filePath(QStringLiteral("claims.zip"));
    const QString store = dir.filePath(QStringLiteral("local_hdc.db"));
    const QString no_file = dir.filePath(QStringLiteral("pw.txt"));
    // The login screen's box for a code outside allowed_hospcodes, title line first.
    const QString denied = QStringLiteral("Access Denied\nรหัสหน่วยบริการไม่ถูกต้อง\n");
    const QString unreadable =
        QStringLiteral("อ่านไฟล์รหัสผ่าน %1 ไม่ได้: ").arg(QDir::toNativeSeparators(no_file));

    struct Case {
        QStringList args;
        QString err_start;
    };
    const std::vector<Case> cases = {
        {{"claims-check", "--hospcode", "99999", zip}, denied},
        {{"claims-save", "--hospcode", "1234", "--provider", "p", "--place", "1", zip}, denied},
        {{"ktb-convert", "--hospcode", "012345", zip}, denied},
        {{"ktb-send", "--hospcode", "99999", zip}, denied},
        {{"hdc-indicators", "--store", store, "--hospcode", "99999"}, denied},
        {{"hdc-run", "--store", store, "--hospcode", "99999", zip}, denied},
        {{"claims-check", "--hospcode", "10669", "--password-file", no_file, zip}, unreadable},
        {{"claims-save", "--hospcode", "10669", "--provider", "p", "--place", "1",
          "--password-file", no_file, zip},
         unreadable},
        {{"ktb-convert", "--hospcode", "10669", "--password-file", no_file, zip}, unreadable},
        {{"ktb-send", "--hospcode", "10669", "--password-file", no_file, zip}, unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        CliOptions options;
        options.env.insert(QStringLiteral("MERIDAN_ZIP_PASSWORD"), QStringLiteral("pw-10669"));
        const CliResult r = run_cli(QStringList{"--deployment", deployment} + c.args, options);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith(c.err_start)) << r.err.toStdString();
    }
    // Refused before anything was read, made or sent.
    EXPECT_FALSE(QFile::exists(store));
    EXPECT_TRUE(https.requests().empty());
}

}  // namespace
