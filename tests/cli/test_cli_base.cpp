// The argument handling and password input that every command shares.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#else
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "cli/cli_command.h"
#include "cli/cli_io.h"
#include "common/user_error.h"
#include "support/test_https.h"

using namespace meridan;
using namespace meridan::cli;
using namespace meridan::test;

namespace {

// A command with one or more ZIP arguments, an option that takes a value (store) and a plain flag
// (verbose), enough to reach the shared parsing rules.
CommandDef zip_command() {
    CommandDef s;
    s.name = QStringLiteral("zip-thing");
    s.options = {hospcode_option(),
                 password_file_option(),
                 config_option(),
                 {QStringLiteral("store"), QStringLiteral("FILE"), QString(), false, false},
                 {QStringLiteral("verbose"), QString(), QString(), false, false}};
    s.positional_name = QStringLiteral("ZIP...");
    s.min_positionals = 1;
    s.max_positionals = -1;
    return s;
}

// Gives each test a fresh folder with its own deployment file, and a parse helper that builds a
// context from a list of arguments.
class CliBase : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    CommandDef definition = zip_command();
    QString deployment;

    void SetUp() override {
        TestDeployment d;
        d.server_url = QStringLiteral("https://127.0.0.1:1");
        // The leading zero in the first code matters: it shows whether codes are compared as text
        // or as numbers.
        d.allowed_hospcodes = {QStringLiteral("01234"), QStringLiteral("10669")};
        deployment = d.write(dir.path());
        // Cleared before and after, so that neither the caller's environment nor another test
        // supplies a password.
        qunsetenv("MERIDAN_ZIP_PASSWORD");
    }
    void TearDown() override { qunsetenv("MERIDAN_ZIP_PASSWORD"); }

    CommandContext parse(const QStringList& args) {
        return CommandContext(definition, args, deployment);
    }
};

// Covers "--name=value" and "--name value", options placed after a positional, and "--", after
// which "--two.zip" is a file name and not an option.
TEST_F(CliBase, OptionsTakeValuesInBothForms) {
    CommandContext c =
        parse({"--store=a.db", "one.zip", "--hospcode", "01234", "--verbose", "--", "--two.zip"});
    EXPECT_EQ(c.value("store"), QStringLiteral("a.db"));
    EXPECT_EQ(c.value("hospcode"), QStringLiteral("01234"));
    EXPECT_TRUE(c.has("verbose"));
    EXPECT_FALSE(c.has("config"));
    EXPECT_EQ(c.positionals(), (QStringList{"one.zip", "--two.zip"}));
}

TEST_F(CliBase, WrongUsageIsAUsageError) {
    // The last row also shows that "--password" is not taken as a short form of "--password-file".
    const QList<QStringList> bad = {
        {"--hospcode", "01234"},             // no ZIP
        {"a.zip"},                           // no --hospcode
        {"--hospcode", "01234", "--store"},  // option without its value
        {"--hospcode", "01234", "--store", "a", "--store", "b", "x.zip"},  // given twice
        {"--hospcode", "01234", "--verbose=yes", "x.zip"},                 // flag with a value
        {"--hospcode", "01234", "--colour", "x.zip"},                      // unknown
        {"--hospcode", "01234", "--password", "pw", "x.zip"},
    };
    for (const QStringList& args : bad) {
        EXPECT_THROW(parse(args), UsageError) << args.join(' ').toStdString();
    }
}

// Outer spaces are trimmed, but the rest has to match an allowed code in full: "1234" lacks the
// zero, "012345" has a digit too many and "0 1234" has a space inside.
TEST_F(CliBase, HospcodeMustBeAllowedExactlyAsAtLogin) {
    EXPECT_EQ(parse({"--hospcode", "01234", "a.zip"}).hospcode(), QStringLiteral("01234"));
    EXPECT_EQ(parse({"--hospcode", "  10669 ", "a.zip"}).hospcode(), QStringLiteral("10669"));
    for (const char* refused : {"1234", "99999", "012345", "0 1234"}) {
        // Parsed outside the try block: a refused code still gets through parsing, and hospcode()
        // is what rejects it.
        CommandContext c = parse({"--hospcode", refused, "a.zip"});
        try {
            c.hospcode();
            ADD_FAILURE() << refused << " accepted";
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("รหัสหน่วยบริการไม่ถูกต้อง")))
                << e.text().toStdString();
        }
    }
    // A blank value counts as wrong usage, not as a wrong code, hence the other exception type.
    EXPECT_THROW(parse({"--hospcode", "   ", "a.zip"}).hospcode(), UsageError);
}

TEST_F(CliBase, PasswordComesFromFileThenEnvironment) {
    const QString file = dir.filePath("pw.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Checks three rules at once: only the first line counts, its CR LF ending is dropped, and its
    // leading spaces belong to the password.
    f.write("  pässwörd 01234\r\nsecond line\n");
    f.close();
    // Set before the first read so that the file is seen to win over it.
    qputenv("MERIDAN_ZIP_PASSWORD", "from-env-01234");
    EXPECT_EQ(parse({"--hospcode", "01234", "--password-file", file, "a.zip"}).zip_password(),
              QStringLiteral("  pässwörd 01234"));
    EXPECT_EQ(parse({"--hospcode", "01234", "a.zip"}).zip_password(),
              QStringLiteral("from-env-01234"));
    // The variable is still set here, so a file that cannot be read has to be an error and not a
    // reason to fall back.
    EXPECT_THROW(parse({"--hospcode", "01234", "--password-file", dir.filePath("none"), "a.zip"})
                     .zip_password(),
                 UserError);
}

TEST_F(CliBase, NoPasswordSourceWithoutTerminalIsAUsageError) {
    // Under CTest standard input is not a terminal.
    if (isatty(0)) GTEST_SKIP() << "standard input is a terminal";
    // Relies on SetUp having cleared the variable; otherwise a password would be found and nothing
    // thrown.
    EXPECT_THROW(parse({"--hospcode", "01234", "a.zip"}).zip_password(), UsageError);
}

TEST_F(CliBase, ConfigDefaultsToTheWorkingFolder) {
    EXPECT_TRUE(parse({"--hospcode", "01234", "a.zip"}).config_path().endsWith("/config.ini"));
    EXPECT_EQ(parse({"--hospcode", "01234", "--config", "/x/c.ini", "a.zip"}).config_path(),
              QStringLiteral("/x/c.ini"));
}

#ifndef _WIN32
// A pseudo-terminal stands in for the person typing; Windows has no such thing to drive.
TEST(CliPrompt, ReadsALineWithoutEchoAndRestoresTheTerminal) {
    // The slave end plays the terminal that the prompt reads from; the test types into the master
    // end.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::optional<QString> got;
    ::testing::internal::CaptureStderr();
    // Runs on its own thread because the call blocks until a line arrives, and that line is typed
    // below.
    std::thread reader([&] { got = read_secret_line(slave, QStringLiteral("ZIP password: ")); });
    // Type only once echo is off, as a person at the prompt would.
    for (int i = 0; i < 2000; ++i) {
        // Polls for up to 2000 rounds of about a millisecond, then types anyway, so a prompt that
        // leaves echo on fails the echo check instead of hanging here.
        termios t{};
        tcgetattr(slave, &t);
        if (!(t.c_lflag & ECHO)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const char typed[] = "sécret 01234\n";
    // One less than the array size, to leave out the terminating NUL.
    ASSERT_EQ(write(master, typed, sizeof typed - 1), ssize_t(sizeof typed - 1));
    reader.join();
    const std::string prompt = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, QStringLiteral("sécret 01234"));
    EXPECT_NE(prompt.find("ZIP password: "), std::string::npos);

    // With echo off there may be nothing to read, and a blocking read would then wait forever.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char echoed[256];
    const ssize_t n = read(master, echoed, sizeof echoed);
    // Searches for the plain ASCII part of the word, so the check does not depend on how the
    // accented letter is encoded. An echoed line end alone is allowed.
    EXPECT_TRUE(n <= 0 || std::string(echoed, size_t(n)).find("cret") == std::string::npos)
        << "echoed";
    termios after{};
    tcgetattr(slave, &after);
    // Echo was seen switched off above, so finding it on shows that the reader put it back.
    EXPECT_TRUE(after.c_lflag & ECHO);
    close(master);
    close(slave);
}
#endif

TEST(CliPrompt, NotATerminalGivesNothing) {
    int fds[2];
#ifdef _WIN32
    ASSERT_EQ(_pipe(fds, 256, _O_BINARY), 0);
#else
    ASSERT_EQ(pipe(fds), 0);
#endif
    // Nothing is written and the write end stays open, so a function that tried to read here would
    // hang; it has to notice that this is no terminal.
    EXPECT_FALSE(read_secret_line(fds[0], QStringLiteral("x")).has_value());
    close(fds[0]);
    close(fds[1]);
}

// "a" is added last and has to stay last, where QJsonObject would sort it first. Thai text stays
// as UTF-8 rather than escapes, quotes are escaped, and an empty QJsonValue prints as null.
TEST(CliJson, OrderedAndUtf8) {
    OrderedJson row = OrderedJson::object();
    row.add("username", QStringLiteral("nurse1"))
        .add("fullname", QStringLiteral("สมหญิง \"ใจดี\""))
        .add("a", QJsonValue());
    OrderedJson list = OrderedJson::array();
    list.append(row).append(3).append(OrderedJson::object());
    EXPECT_EQ(list.text(),
              QByteArray(R"([{"username":"nurse1","fullname":"สมหญิง \"ใจดี\"","a":null},3,{}])"));
    EXPECT_EQ(json_text(QJsonValue(QStringLiteral("ไทย"))), QByteArray("\"ไทย\""));
}

}  // namespace
