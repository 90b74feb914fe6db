// config-write, run as a process: the file it leaves must hold the password only in protected
// form, read back by the connection check's own reader, and wrong usage must write nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "jhcis/config_ini.h"
#include "support/test_cli.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Runs config-write as a process and reads the resulting config.ini back in two ways: as raw
// bytes, to see that the password does not appear in them, and through read_connection_settings,
// to see that it can still be recovered. The tool and the reader run in different processes and
// have to use the same secret folder. SetUp therefore sets it for the test process and write()
// passes it to the tool. No config.ini exists after SetUp, so a test that needs an older one
// creates it first.
class CliConfigWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The per-user key lives in the test's folder, for the tool and for the reader below.
        secret_dir = dir.filePath(QStringLiteral("secret"));
        qputenv("MERIDAN_SECRET_DIR", secret_dir.toUtf8());
        config = dir.filePath(QStringLiteral("config.ini"));
    }
    CliResult write(const QStringList& extra, const QByteArray& stdin_data) {
        CliOptions o;
        o.working_dir = dir.path();
        o.env.insert(QStringLiteral("MERIDAN_SECRET_DIR"), secret_dir);
        o.stdin_data = stdin_data;
        return run_cli(
            QStringList{QStringLiteral("config-write"), QStringLiteral("--config"), config} + extra,
            o);
    }
    QByteArray file_bytes() const {
        QFile f(config);
        // A missing file reads as empty, which would satisfy the checks for absent text. The check
        // for "password_protected" rules that out.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString secret_dir;
    QString config;
};

const QStringList VALUES = {QStringLiteral("--host"),     QStringLiteral("127.0.0.1"),
                            QStringLiteral("--port"),     QStringLiteral("3307"),
                            QStringLiteral("--user"),     QStringLiteral("jhcis_user"),
                            QStringLiteral("--database"), QStringLiteral("jhcisdb")};

TEST_F(CliConfigWrite, StoresThePasswordOnlyInProtectedFormAndReplacesAnOlderFile) {
    {
        // The old password must vanish too, which shows that the file is replaced and not added
        // to.
        QFile old(config);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("[MYSQL]\nhost = old-host\npassword = old-plain-secret\n");
    }
    // Contains a non-ASCII letter, a space, a semicolon and an equals sign, characters at which an
    // ini reader might cut or split a value. The line end sent after it is not part of the
    // password, as the comparison below shows.
    const QString password = QStringLiteral("pä ss;word=1");
    const CliResult r =
        write(VALUES + QStringList{QStringLiteral("--password-stdin")}, password.toUtf8() + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out_text().contains(QStringLiteral("config.ini"))) << r.out_text().toStdString();

    const QByteArray text = file_bytes();
    EXPECT_FALSE(text.contains(password.toUtf8()));
    EXPECT_FALSE(text.contains("old-plain-secret"));
    EXPECT_TRUE(text.contains("password_protected"));

    const auto settings = read_connection_settings(config);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(settings->port, 3307);
    EXPECT_EQ(settings->user, QStringLiteral("jhcis_user"));
    EXPECT_EQ(settings->password, password);
    EXPECT_EQ(settings->database, QStringLiteral("jhcisdb"));
}

TEST_F(CliConfigWrite, WrongUsageWritesNothing) {
    // 70000 is above 65535, the highest port number. VALUES alone lacks --password-stdin, so the
    // "pw" that is piped in does not count as a password.
    const QList<QStringList> cases = {
        {QStringLiteral("--port"), QStringLiteral("3307"), QStringLiteral("--user"),
         QStringLiteral("u"), QStringLiteral("--database"), QStringLiteral("d"),
         QStringLiteral("--password-stdin")},  // no host
        {QStringLiteral("--host"), QStringLiteral("h"), QStringLiteral("--port"),
         QStringLiteral("70000"), QStringLiteral("--user"), QStringLiteral("u"),
         QStringLiteral("--database"), QStringLiteral("d"), QStringLiteral("--password-stdin")},
        VALUES,  // no password source and no terminal
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const CliResult r = write(args, QByteArray("pw\n"));
        EXPECT_EQ(r.exit_code, 2) << r.err.toStdString();
        // The file was not there before the run, so its mere existence would mean that the tool
        // had written it.
        EXPECT_FALSE(QFile::exists(config));
    }
}

}  // namespace
