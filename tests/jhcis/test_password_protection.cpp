// The stored database password: only this account on this computer reads it back.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <QRegularExpression>
#include <QStringList>
#include <thread>
#include <vector>

#include "jhcis/jhcis_test_support.h"
#include "jhcis/password_protection.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Protects passwords and reads them back, checking the stored text, the key file behind it and the
// refusal of bad input. The key folder comes from an environment variable that the test
// environment sets for the whole run. Tests that need a key of their own switch it with `KeyDir`.
// A value can be read only while the folder that was in force when it was protected is selected,
// so the order of protecting and switching matters.
const auto* const secret_env = ::testing::AddGlobalTestEnvironment(new SecretDirEnvironment);

/// Switches the key folder for one test and back.
class KeyDir {
  public:
    // The variable belongs to the whole process, so switch it only while no other thread uses the
    // key.
    explicit KeyDir(const QString& dir) { qputenv("MERIDAN_SECRET_DIR", QFile::encodeName(dir)); }
    // Goes back to the run's common folder, not to the previous value, so nested switches would
    // not unwind. Declared after its QTemporaryDir, the switch is undone before that folder is
    // deleted.
    ~KeyDir() { qputenv("MERIDAN_SECRET_DIR", QFile::encodeName(SecretDirEnvironment::path())); }
};

#ifndef _WIN32
// Gives 0 when the file cannot be examined, which matches none of the expected modes.
mode_t mode_of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
}
#endif

TEST(PasswordProtection, RoundTripsAnyPassword) {
    const QStringList passwords = {
        QString(),
        QStringLiteral("secret"),
        QStringLiteral("รหัสผ่าน ๑๒๓"),
        QStringLiteral(" spaces around "),
        QStringLiteral("p@ss=w:rd;#\"'\\%1"),
        QString(500, u'x'),
    };
    // Plain base64 on one line: padding of at most two signs, and a length divisible by four.
    const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/]+={0,2}$"));
    for (const QString& pw : passwords) {
        const QString stored = protect_password(pw);
        EXPECT_TRUE(base64.match(stored).hasMatch()) << stored.toStdString();
        EXPECT_EQ(stored.size() % 4, 0);
        // An empty password is contained in every string, and a very short one could turn up in
        // base64 by chance.
        if (pw.size() > 3) {
            EXPECT_FALSE(stored.contains(pw));
        }
        EXPECT_EQ(unprotect_password(stored), pw);
    }
}

TEST(PasswordProtection, SamePasswordGivesDifferentTexts) {
    const QString a = protect_password(QStringLiteral("same"));
    const QString b = protect_password(QStringLiteral("same"));
    // Equal passwords cannot be recognised by comparing their stored texts; they have to be read
    // back first.
    EXPECT_NE(a, b);
    EXPECT_EQ(unprotect_password(a), unprotect_password(b));
}

#ifndef _WIN32
// The key file of the other systems; on Windows the Data Protection API keeps the key, and
// scripts/windows-test reads a value back under another Wine prefix.
TEST(PasswordProtection, KeyFolderAndFileAreClosedToOthers) {
    QTemporaryDir tmp;
    // Neither of the two folder levels exists yet, so the first use has to create both.
    const QString dir = tmp.filePath(QStringLiteral("deeper/meridan-link"));
    KeyDir use(dir);
    EXPECT_EQ(password_key_dir(), dir);
    const QString stored = protect_password(QStringLiteral("pw"));
    EXPECT_EQ(mode_of(dir), 0700u);
    // Hidden files are listed too, so a leftover temporary file would also fail the comparison.
    const QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files, QStringList{QStringLiteral("db-password.key")});
    EXPECT_EQ(mode_of(dir + QStringLiteral("/db-password.key")), 0600u);
    EXPECT_EQ(QFileInfo(dir + QStringLiteral("/db-password.key")).size(), 32);
    // The key is made once and kept.
    const QByteArray key = read_text_file(dir + QStringLiteral("/db-password.key"));
    EXPECT_EQ(unprotect_password(stored), QStringLiteral("pw"));
    EXPECT_EQ(read_text_file(dir + QStringLiteral("/db-password.key")), key);
}

TEST(PasswordProtection, AnotherAccountsKeyCannotReadIt) {
    // Protected under the common key, before the folder is switched. The other way round, the
    // value would be readable.
    const QString stored = protect_password(QStringLiteral("pw"));
    QTemporaryDir other;
    KeyDir use(other.path());
    EXPECT_THROW(unprotect_password(stored), PasswordUnreadable);
}
#endif

TEST(PasswordProtection, DamagedValuesAreUnreadableNotFatal) {
    const QString good = protect_password(QStringLiteral("pw"));
    QByteArray raw = QByteArray::fromBase64(good.toLatin1());
    QByteArray flipped = raw;
    // Flips a single bit in the last byte. The change must be detected, not returned as a slightly
    // different password.
    flipped[flipped.size() - 1] = static_cast<char>(flipped[flipped.size() - 1] ^ 1);
    QByteArray version = raw;
    version[0] = 9;
    // Cutting 8 characters keeps the length a multiple of four, so that text still decodes as
    // base64 and has to be refused for its content.
    const QStringList damaged = {
        QString(),
        QStringLiteral("not base64 ###"),
        good.left(good.size() - 8),
        QString::fromLatin1(flipped.toBase64()),
        QString::fromLatin1(version.toBase64()),
        QString::fromLatin1(raw.left(20).toBase64()),
    };
    for (const QString& value : damaged) {
        // A try block instead of EXPECT_THROW, because the message is checked as well: it must
        // name the '⚙️ ตั้งค่า' label.
        try {
            unprotect_password(value);
            ADD_FAILURE() << "read back " << value.toStdString();
        } catch (const PasswordUnreadable& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("'⚙️ ตั้งค่า'")))
                << e.text().toStdString();
        }
    }
}

#ifndef _WIN32
TEST(PasswordProtection, RefusesAKeyOthersCouldRead) {
    QTemporaryDir tmp;
    KeyDir use(tmp.path());
    // This first use creates the key file whose mode is then widened.
    const QString stored = protect_password(QStringLiteral("pw"));
    const QByteArray key = QFile::encodeName(tmp.filePath(QStringLiteral("db-password.key")));
    ASSERT_EQ(::chmod(key.constData(), 0644), 0);
    // A readable key stops new passwords from being stored, as well as old ones from being read.
    EXPECT_THROW(protect_password(QStringLiteral("pw")), UserError);
    EXPECT_THROW(unprotect_password(stored), UserError);
}
#endif

TEST(PasswordProtection, ConcurrentFirstUseAgreesOnOneKey) {
    QTemporaryDir tmp;
    KeyDir use(tmp.filePath(QStringLiteral("fresh")));
    // Sized before the threads start, so each writes to its own element and nothing is reallocated
    // meanwhile.
    std::vector<QString> stored(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < stored.size(); ++i) {
        threads.emplace_back([&stored, i] { stored[i] = protect_password(QString::number(i)); });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < stored.size(); ++i) {
        // All eight must open with the one key left on disk. A thread that had used a key later
        // replaced would fail here.
        EXPECT_EQ(unprotect_password(stored[i]), QString::number(i));
    }
}

}  // namespace
