// The shell's open action on Windows, as the installer is started with: the file is started as a
// double-click would start it, from the path Qt gives (forward slashes), also in a folder with
// Thai letters; a file that cannot be started gives the shell's failure text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "common/shell_open.h"

using namespace meridan;

namespace {

bool appears(const QString& path) {
    // The started program runs on its own; wait for its mark (a minute at most).
    for (int i = 0; i < 600 && !QFile::exists(path); ++i) QThread::msleep(100);
    return QFile::exists(path);
}

TEST(SystemShellOpen, StartsTheFileAsADoubleClickWould) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    for (const QString& folder : {QStringLiteral("plain"), QStringLiteral("ตัวติดตั้ง ใหม่")}) {
        const QString dir = base.filePath(folder);
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString script = dir + QStringLiteral("/MERIDAN_Update.cmd");
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("@echo off\r\necho started> \"%~dp0started.txt\"\r\n");
        f.close();
        EXPECT_EQ(SystemShellOpen().open(script), QString()) << folder.toStdString();
        EXPECT_TRUE(appears(dir + QStringLiteral("/started.txt"))) << folder.toStdString();
    }
}

TEST(SystemShellOpen, AFileThatCannotBeStartedGivesTheShellsError) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString text = SystemShellOpen().open(base.filePath(QStringLiteral("missing.exe")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("ShellExecute error"))) << text.toStdString();
}

}  // namespace
