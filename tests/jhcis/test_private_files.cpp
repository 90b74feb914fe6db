// The program's data files are readable by their owner only (mode 0600), whatever the umask and
// also when an earlier version left the file readable by others: the save log, its journal,
// config.ini and the 43-file store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "common/private_file.h"
#include "hdc/hdc_store.h"
#include "jhcis/config_ini.h"
#include "jhcis/jhcis_test_support.h"
#include "jhcis/save_journal.h"
#include "jhcis/save_log.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Runs the real writers of four data files under a umask of 0 and checks that each file still ends
// up with mode 0600. Each writer runs twice, once with no file present and once over a file that
// already has mode 0644. This covers both creating a private file and narrowing an existing one.
// The last test calls the shared helper directly, including a path it cannot create.
const auto* const secret_env = ::testing::AddGlobalTestEnvironment(new SecretDirEnvironment);

// Gives -1 on failure, which no real mode equals. The mask keeps the set-id and sticky bits, so an
// unexpected one of those fails the comparison too.
int mode_of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

/// Runs with the most permissive umask, so that a mode left to the umask would show.
class OpenUmask : public ::testing::Test {
  protected:
    // The umask belongs to the whole process. The call returns the old value, which must be put
    // back for the tests that follow.
    void SetUp() override { previous_ = ::umask(0); }
    void TearDown() override { ::umask(previous_); }
    mode_t previous_ = 0;
};

TEST_F(OpenUmask, DataFilesAreTheOwnersOnly) {
    struct Case {
        const char* name;
        const char* file;
        std::function<void(const QString& path)> write;
        bool left_before = true;  // an earlier version may have left the file behind, readable
    };
    const Case cases[] = {
        {"save log", "error_log.txt",
         [](const QString& p) {
             save_log::start(p, QDateTime::currentDateTime());
             ASSERT_TRUE(save_log::append(p, QDateTime::currentDateTime(), QStringLiteral("x")));
         }},
        {"save journal", "save_journal.txt",
         [](const QString& p) {
             SaveJournal journal(p, QStringLiteral("h:1/db"));
             journal.plan(
                 0, {{{QStringLiteral("visit"), {{QStringLiteral("visitno"), QStringLiteral("1")}}},
                      false}});
             EXPECT_EQ(mode_of(p), 0600) << "while the row is open";
         }},
        {"config.ini", "config.ini",
         [](const QString& p) {
             write_config(
                 p, {QStringLiteral("10.0.0.5"), QStringLiteral("3306"), QStringLiteral("root"),
                     QStringLiteral("secret"), QStringLiteral("jhcisdb")});
         }},
        // Only while a save runs; one left behind by a dead holder is taken over, not kept.
        {"save journal's lock", "save_journal.txt.lock",
         [](const QString& p) {
             SaveJournal journal(p.chopped(5), QStringLiteral("h:1/db"));
             EXPECT_EQ(mode_of(p), 0600) << "while the journal is held";
         },
         false},
        {"43-file store", "local_hdc.db",
         [](const QString& p) {
             HdcStore store(p);
             store.exec("CREATE TABLE t (a TEXT)");
             store.exec("INSERT INTO t VALUES ('x')");
         }},
    };
    for (const Case& c : cases) {
        for (const bool existed : {false, true}) {
            if (existed && !c.left_before) continue;
            SCOPED_TRACE(std::string(c.name) + (existed ? ", file there before with 0644" : ""));
            QTemporaryDir dir;
            const QString path = dir.filePath(QString::fromLatin1(c.file));
            if (existed) {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.close();
                ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner |
                                             QFile::ReadGroup | QFile::ReadOther));
            }
            c.write(path);
            // The journal goes once its rows have ended; a new one is made private as well.
            if (QFile::exists(path)) {
                EXPECT_EQ(mode_of(path), 0600);
            }
        }
    }
}

TEST_F(OpenUmask, HelperCreatesNarrowsAndReportsFailure) {
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    ASSERT_TRUE(prepare_private_file(fresh));
    EXPECT_EQ(mode_of(fresh), 0600);
    // The helper creates the file but writes nothing into it.
    EXPECT_EQ(QFile(fresh).size(), 0);

    const QString wide = dir.filePath(QStringLiteral("wide"));
    {
        // The inner block closes the file, so its text is on disk before the mode is widened.
        QFile f(wide);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    ::chmod(QFile::encodeName(wide).constData(), 0666);
    ASSERT_TRUE(prepare_private_file(wide));
    EXPECT_EQ(mode_of(wide), 0600);
    QFile kept(wide);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Narrowing must not truncate: an existing log or store would otherwise lose its content.
    EXPECT_EQ(kept.readAll(), "kept");

    QString why;
    // The parent folder is missing. The helper does not create it, but returns false and fills in
    // the reason.
    EXPECT_FALSE(prepare_private_file(dir.filePath(QStringLiteral("no-folder/file")), &why));
    EXPECT_FALSE(why.isEmpty());
}

}  // namespace
