// config.ini as the dialog reads and writes it and as the connection check reads it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QRegularExpression>

#include "common/user_error.h"
#include "jhcis/config_ini.h"
#include "jhcis/jhcis_test_support.h"
#include "jhcis/password_protection.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Pins down config.ini from three sides: the text that write_config leaves on disk, the raw parser
// parse_ini, and the two readers built for different callers. load_dialog_config is forgiving: it
// fills gaps with defaults and gives nothing when the file cannot be used.
// read_connection_settings is strict: it gives nothing only when the file or its [MYSQL] section
// is absent, and throws UserError for the other faults tried here. Registering the environment in
// this initializer puts the key folder in place before the first test protects a password.
const auto* const secret_env = ::testing::AddGlobalTestEnvironment(new SecretDirEnvironment);

// GoogleTest builds a new fixture for each test, so each starts with an empty folder. path() names
// a file that does not exist until put() or write_config() makes it, and some tests rely on that
// absence.
class ConfigIni : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("config.ini")); }
    void put(const QByteArray& text) { write_text_file(path(), text); }
};

TEST_F(ConfigIni, WritesTheKeysInOrderThenAnEmptyLine) {
    write_config(path(),
                 {QStringLiteral("10.0.0.5"), QStringLiteral("3306"), QStringLiteral("admin"),
                  QStringLiteral("รหัส ลับ"), QStringLiteral("jhcis")});
    const QString text = QString::fromUtf8(read_text_file(path()));
    // The protected password cannot be compared with a fixed text, so the pattern checks only its
    // Base64 shape and captures it; unprotecting the capture then proves that it holds the right
    // password.
    const QRegularExpression form(
        QStringLiteral("^\\[MYSQL\\]\nhost = 10\\.0\\.0\\.5\nport = 3306\nuser = admin\n"
                       "password_protected = ([A-Za-z0-9+/]+={0,2})\ndatabase = jhcis\n\n$"));
    const auto m = form.match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    EXPECT_EQ(unprotect_password(m.captured(1)), QStringLiteral("รหัส ลับ"));
    EXPECT_FALSE(text.contains(QStringLiteral("รหัส ลับ")));
}

TEST_F(ConfigIni, SavingReplacesTheWholeFile) {
    put("[OTHER]\nkeep = me\n[MYSQL]\nhost = old\npassword = plain-secret\nextra = 1\n");
    write_config(path(), {QStringLiteral("h"), QString(), QString(), QString(), QString()});
    const QString text = QString::fromUtf8(read_text_file(path()));
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("[MYSQL]\nhost = h\nport = \nuser = \npassword_protected = ")))
        << text.toStdString();
    // The protected value is random Base64, which may spell any of the words by chance.
    QString without_value = text;
    without_value.replace(QRegularExpression(QStringLiteral("password_protected = [^\n]*")),
                          QStringLiteral("password_protected = "));
    // These words come from the old section, the old values and the unknown key, so finding one
    // would mean that saving had merged the file instead of replacing it.
    for (const char* gone : {"OTHER", "keep", "old", "plain-secret", "extra", "\npassword ="}) {
        EXPECT_FALSE(without_value.contains(QString::fromLatin1(gone))) << gone;
    }
}

TEST_F(ConfigIni, ValuesWithLineBreaksAreRefused) {
    // Written as it stands, this host would end its line early and open a section of its own at
    // the next reading. The refusal must come before a file is created.
    EXPECT_THROW(write_config(path(), {QStringLiteral("h\n[EVIL]"), {}, {}, {}, {}}), UserError);
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(ConfigIni, UnwritableLocationFailsAndKeepsTheOldFile) {
    // A folder that is a file cannot hold config.ini, even for root.
    const QString not_a_dir = dir.filePath(QStringLiteral("plain-file"));
    write_text_file(not_a_dir, "x");
    EXPECT_THROW(write_config(not_a_dir + QStringLiteral("/config.ini"), {}), UserError);

#ifndef _WIN32  // Windows' read-only mark on a folder does not stop new files in it
    if (::geteuid() == 0) return;  // root writes into read-only folders
    put("[MYSQL]\nhost = old\n");
    // Mode 0555 stops new entries in the folder, while the existing config.ini stays writable.
    // Overwriting it in place would therefore succeed, so the expected failure holds write_config
    // to needing a new file beside the old one.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    // A non-fatal check, so that the test goes on to restore the mode even when it fails;
    // otherwise the temporary folder could not be emptied.
    EXPECT_THROW(write_config(path(), {QStringLiteral("new"), {}, {}, {}, {}}), UserError);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    EXPECT_EQ(read_text_file(path()), "[MYSQL]\nhost = old\n");
#endif
}

TEST_F(ConfigIni, ReadingRules) {
    // One text gathers the tolerated forms: a byte order mark, both comment signs, CR LF among LF,
    // padding, and ':' as well as '='. Keys are looked up in lower case, while section names keep
    // their case.
    const IniSections s = parse_ini(QStringLiteral(
        "\xFEFF# comment\n; another\n\n[MYSQL]\r\n  HOST =  db.local  \r\nPort:3306\n"
        "user=\nDataBase = a=b\n[Other]\nhost = x\n[MYSQL]\nuser = later\n"));
    ASSERT_TRUE(s.contains(QStringLiteral("MYSQL")));
    const auto& m = s[QStringLiteral("MYSQL")];
    EXPECT_EQ(m.value(QStringLiteral("host")), QStringLiteral("db.local"));
    EXPECT_EQ(m.value(QStringLiteral("port")), QStringLiteral("3306"));
    // The second [MYSQL] block adds to the first: its user replaces the empty one, and the host
    // read earlier survives.
    EXPECT_EQ(m.value(QStringLiteral("user")), QStringLiteral("later"));
    // Only the first '=' separates key from value, so "DataBase = a=b" gives "a=b".
    EXPECT_EQ(m.value(QStringLiteral("database")), QStringLiteral("a=b"));
    EXPECT_EQ(s[QStringLiteral("Other")].value(QStringLiteral("host")), QStringLiteral("x"));
    EXPECT_FALSE(s.contains(QStringLiteral("mysql")));
}

TEST_F(ConfigIni, MalformedLinesNameTheLineNotItsContent) {
    // The first text has a line without a separator, the second a key before any section. A stray
    // line may be a piece of a password, so the message gives its position and not its words.
    for (const QString& text : {QStringLiteral("[MYSQL]\nhost = a\nhunter2\n"),
                                QStringLiteral("host = a\n[MYSQL]\nhunter2 = b\n")}) {
        try {
            parse_ini(text);
            ADD_FAILURE() << text.toStdString();
        } catch (const UserError& e) {
            EXPECT_FALSE(e.text().contains(QStringLiteral("hunter2")));
            EXPECT_TRUE(e.text().contains(QStringLiteral("บรรทัดที่ ")));
        }
    }
}

TEST_F(ConfigIni, DialogViewWithoutFileOrSection) {
    EXPECT_FALSE(load_dialog_config(path()));
    put("[OTHER]\nhost = x\n");
    EXPECT_FALSE(load_dialog_config(path()));
    // The same kind of line makes parse_ini throw; here the dialog just gets nothing.
    put("[MYSQL]\nbroken line\n");
    EXPECT_FALSE(load_dialog_config(path()));
}

TEST_F(ConfigIni, DialogViewTakesDefaultsForMissingKeys) {
    put("[MYSQL]\nhost = 192.168.1.9\n");
    const auto c = load_dialog_config(path());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->values.host, QStringLiteral("192.168.1.9"));
    EXPECT_EQ(c->values.port, QStringLiteral("3333"));
    EXPECT_EQ(c->values.user, QStringLiteral("root"));
    EXPECT_EQ(c->values.password, QString());
    EXPECT_EQ(c->values.database, QStringLiteral("jhcisdb"));
    // A missing password is empty but not unreadable; that flag is for a protected value that is
    // there and cannot be recovered.
    EXPECT_FALSE(c->password_unreadable);
}

TEST_F(ConfigIni, PasswordSources) {
    // Made during the run, because it can be unprotected only with the key in this run's throwaway
    // folder.
    const QString stored = protect_password(QStringLiteral("from-protected"));
    struct Case {
        QString lines;
        std::optional<QString> password;  // nothing: the check refuses
        QString dialog_password;
        bool unreadable;
    };
    // The protected value wins over the plain one. When it cannot be unprotected, the plain
    // "legacy" beside it is not used as a fallback: the dialog shows an empty password with the
    // flag set, and the check refuses.
    const QList<Case> cases = {
        {QStringLiteral("password = legacy"), QStringLiteral("legacy"), QStringLiteral("legacy"),
         false},
        {QStringLiteral("password_protected = %1").arg(stored), QStringLiteral("from-protected"),
         QStringLiteral("from-protected"), false},
        {QStringLiteral("password = legacy\npassword_protected = %1").arg(stored),
         QStringLiteral("from-protected"), QStringLiteral("from-protected"), false},
        {QStringLiteral("password = legacy\npassword_protected = AAAA"), std::nullopt, QString(),
         true},
        {QString(), std::nullopt, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.toStdString());
        put(QStringLiteral("[MYSQL]\nhost = h\nport = 1\nuser = u\ndatabase = d\n%1\n")
                .arg(c.lines)
                .toUtf8());
        const auto dialog = load_dialog_config(path());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->values.password, c.dialog_password);
        EXPECT_EQ(dialog->password_unreadable, c.unreadable);
        if (c.password) {
            EXPECT_EQ(read_connection_settings(path())->password, *c.password);
        } else {
            EXPECT_THROW(read_connection_settings(path()), UserError);
        }
    }
}

TEST_F(ConfigIni, CheckViewHasNoDefaults) {
    EXPECT_FALSE(read_connection_settings(path()));
    put("[OTHER]\nhost = x\n");
    EXPECT_FALSE(read_connection_settings(path()));

    const QStringList keys = {"host = 127.0.0.1", "port = 3306", "user = u", "password = p",
                              "database = d"};
    put(("[MYSQL]\n" + keys.join(u'\n') + "\n").toUtf8());
    const auto full = read_connection_settings(path());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(full->port, 3306);
    EXPECT_EQ(full->user, QStringLiteral("u"));
    EXPECT_EQ(full->password, QStringLiteral("p"));
    EXPECT_EQ(full->database, QStringLiteral("d"));

    // Leaves out one key per round and takes its name from the text before the first space, so
    // "port = 3306" gives "port".
    for (qsizetype skip = 0; skip < keys.size(); ++skip) {
        QStringList some = keys;
        const QString key = some.takeAt(skip).section(u' ', 0, 0);
        put(("[MYSQL]\n" + some.join(u'\n') + "\n").toUtf8());
        try {
            read_connection_settings(path());
            ADD_FAILURE() << "missing " << key.toStdString();
        } catch (const UserError& e) {
            // For a missing password the message names password_protected, the key that saving
            // writes, though the plain key would also be accepted.
            EXPECT_TRUE(
                e.text().contains(key == "password" ? QStringLiteral("password_protected") : key))
                << e.text().toStdString();
        }
    }
}

TEST_F(ConfigIni, PortMustBeAWholeNumber) {
    // Besides text that is not a whole number, 0, -1 and 70000 fall outside the TCP range of 1 to
    // 65535.
    for (const char* port : {"abc", "33.5", "", "0", "70000", "3306x", "-1"}) {
        put(QStringLiteral("[MYSQL]\nhost = h\nport = %1\nuser = u\npassword = p\ndatabase = d\n")
                .arg(QString::fromLatin1(port))
                .toUtf8());
        EXPECT_THROW(read_connection_settings(path()), UserError) << port;
    }
    // The space after 3333 is trimmed before the number is read.
    put("[MYSQL]\nhost = h\nport = 3333 \nuser = u\npassword = p\ndatabase = d\n");
    EXPECT_EQ(read_connection_settings(path())->port, 3333);
}

TEST_F(ConfigIni, UnreadableFileFailsTheCheck) {
    // A folder named config.ini exists but cannot be read as a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("config.ini")));
    // An absent file gives an empty result, but one that exists and cannot be read must throw, so
    // that the two cases stay distinct for the check.
    EXPECT_THROW(read_connection_settings(path()), UserError);
    EXPECT_FALSE(load_dialog_config(path()));
}

}  // namespace
