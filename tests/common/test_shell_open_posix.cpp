// The installer's opener on Linux, with the real xdg-open in a desktop made for each case: whether
// a program took the file is told by the opener's exit status.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <optional>

#include "common/shell_open.h"

using namespace meridan;

namespace {

/// Sets environment variables for the life of the object and puts the old values back after.
class ScopedEnvironment {
  public:
    void set(const char* name, const std::optional<QByteArray>& value) {
        if (!saved_.count(name)) {
            saved_[name] =
                qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        }
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                qputenv(name.c_str(), *value);
            } else {
                qunsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<QByteArray>> saved_;
};

void write_file(const QString& path, const QByteArray& text, bool executable = false) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
    f.close();
    if (executable) {
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
}

/// A desktop of its own for xdg-open: no desktop session (so it takes its generic way), the
/// system's MIME database but none of the system's programs, and no browser to fall back on.
class ShellOpenDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(QStandardPaths::findExecutable("xdg-open").isEmpty())
            << "xdg-open is missing (package xdg-utils, scripts/install-deps)";
        QDir d(dir.path());
        for (const char* sub : {"home", "data/applications", "system", "config"}) d.mkpath(sub);
        ASSERT_TRUE(QFile::link("/usr/share/mime", d.filePath("system/mime")));
        for (const char* name :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
              "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY", "XDG_CONFIG_DIRS", "MAILCAPS"}) {
            env.set(name, std::nullopt);
        }
        env.set("HOME", QFile::encodeName(d.filePath("home")));
        env.set("DISPLAY", QByteArray(":0"));  // only looked at, never connected to
        env.set("XDG_DATA_HOME", QFile::encodeName(d.filePath("data")));
        env.set("XDG_DATA_DIRS", QFile::encodeName(d.filePath("system")));
        env.set("XDG_CONFIG_HOME", QFile::encodeName(d.filePath("config")));
        env.set("BROWSER", QByteArray("/bin/false"));
        installer = d.filePath("MERIDAN_Update.exe");
        write_file(installer, QByteArray("MZ\x90\x00 a stand-in installer", 24));
    }

    /// Makes `exec` (a command line of a desktop entry) the program that opens the installer.
    void install_handler(const QString& exec) {
        write_file(QDir(dir.path()).filePath("data/applications/meridan-test-installer.desktop"),
                   QStringLiteral("[Desktop Entry]\nType=Application\nName=Installer\nExec=%1\n"
                                  "MimeType=application/x-ms-dos-executable;application/"
                                  "x-msdos-program;application/octet-stream;\n")
                       .arg(exec)
                       .toUtf8());
        write_file(QDir(dir.path()).filePath("config/mimeapps.list"),
                   "[Default Applications]\n"
                   "application/x-ms-dos-executable=meridan-test-installer.desktop\n"
                   "application/x-msdos-program=meridan-test-installer.desktop\n"
                   "application/octet-stream=meridan-test-installer.desktop\n");
    }
    QString script(const QString& name, const QByteArray& body) {
        const QString path = QDir(dir.path()).filePath(name);
        write_file(path, "#!/bin/sh\n" + body, true);
        return path;
    }

    QTemporaryDir dir;
    ScopedEnvironment env;
    QString installer;
};

}  // namespace

TEST_F(ShellOpenDesktop, TheOpenersExitStatusTellsWhetherTheFileWasTaken) {
    const QString marker = QDir(dir.path()).filePath("opened");
    struct Case {
        const char* what;
        QString handler;           // empty: no program for the file
        QString failure_contains;  // empty: success
    };
    const std::vector<Case> cases = {
        {"a program takes it",
         script("records.sh", QStringLiteral("echo \"$1\" > '%1'\n").arg(marker).toUtf8()) + " %f",
         ""},
        {"the program fails", "/bin/false %f", "exit status 4"},
        {"no program for the file", "", "exit status 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(marker);
        QFile::remove(
            QDir(dir.path()).filePath("data/applications/meridan-test-installer.desktop"));
        QFile::remove(QDir(dir.path()).filePath("config/mimeapps.list"));
        if (!c.handler.isEmpty()) install_handler(c.handler);
        const QString failure = SystemShellOpen().open(installer);
        if (c.failure_contains.isEmpty()) {
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            QFile opened(marker);
            ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
            EXPECT_EQ(opened.readAll().trimmed(), QFile::encodeName(installer));
        } else {
            EXPECT_TRUE(failure.contains(c.failure_contains)) << failure.toStdString();
        }
    }
    // No "xdg-open: ..." line to quote: the exit status is put in words.
    const QString silent = SystemShellOpen(script("silent.sh", "exit 3\n")).open(installer);
    EXPECT_EQ(silent, "no program opens this kind of file (exit status 3)");
    const QString missing = SystemShellOpen(dir.filePath("no-such-opener")).open(installer);
    EXPECT_TRUE(missing.startsWith("cannot start ")) << missing.toStdString();
}

// An opener that waits for the program it started (as xdg-open does on a desktop of its generic
// kind) has handed the file over: the open counts as done and the program is left running.
TEST_F(ShellOpenDesktop, AProgramStillRunningCountsAsStarted) {
    const QString release = QDir(dir.path()).filePath("release");
    const QString done = QDir(dir.path()).filePath("done");
    install_handler(script("waits.sh", QStringLiteral("while [ ! -e '%1' ]; do sleep 0.05; done\n"
                                                      "touch '%2'\n")
                                           .arg(release, done)
                                           .toUtf8()) +
                    " %f");
    EXPECT_EQ(SystemShellOpen({}, 300).open(installer), QString());
    write_file(release, "");
    // The program was not killed: it goes on to its end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(done); }, 20000));
}
