// deployment.ini: what loads, and every fault named by file and key.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/deployment_settings.h"
#include "common/user_error.h"

using namespace meridan;

namespace {

// Writes small deployment.ini files into a temporary folder, loads them with
// DeploymentSettings::load and checks either the fields or the UserError. This text is the
// smallest complete file, with the four required keys, and the refusal cases are made from it by
// changing, removing or adding one line. A refusal therefore has a single cause, and its message
// must name the file and the key. The text must stay valid and keep one "key = value" per line, as
// the building of the cases depends on that form.
const char* const GOOD =
    "server_url = https://reports.example.org:8443\n"
    "api_key = abcdefghijklmnopqrstuvwxyz0123456\n"
    "cid_salt = SALT-salt-SALT-salt-SALT1\n"
    "allowed_hospcodes = 01234, 10669,12345\n";

class DeploymentSettingsTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;

    // Replaces an earlier file of the same name. The file is closed on return, so load() sees the
    // complete text.
    QString write(const QByteArray& text, const QString& name = QStringLiteral("deployment.ini")) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }
};

TEST_F(DeploymentSettingsTest, ReadsCommentsSpacesAndOrder) {
    // The file has to exist, since a ca_file that is missing is refused, but loading does not look
    // at its content.
    const QString ca = write("not checked for content", QStringLiteral("ca.pem"));
    // Mixes what the parser must tolerate: Windows line ends, both comment signs, an empty line,
    // and spaces before a key or on either side of the equals sign. A line is split at its first
    // equals sign, so api_key keeps the later ones and becomes "key=with=equals==".
    const QString path = write(
        "# the deployment of the province\r\n"
        "; another comment\r\n"
        "\r\n"
        "   server_url=https://10.0.0.5\r\n"
        "api_key    =   key=with=equals==\r\n"
        "cid_salt= salt_value_25_characters\r\n"
        "allowed_hospcodes =54321,01234 ,  99999\r\n"
        "update_public_key = bm90IGEgcmVhbCBrZXk=\r\n"
        "ca_file = ca.pem\r\n");
    const DeploymentSettings s = DeploymentSettings::load(path);
    EXPECT_EQ(s.server_url, QStringLiteral("https://10.0.0.5"));
    EXPECT_EQ(s.api_key, QStringLiteral("key=with=equals=="));
    EXPECT_EQ(s.cid_salt, QStringLiteral("salt_value_25_characters"));
    // The codes stay text in the order of the file. As numbers, 01234 would lose its leading zero.
    EXPECT_EQ(s.allowed_hospcodes, (QStringList{"54321", "01234", "99999"}));
    EXPECT_EQ(s.update_public_key, QStringLiteral("bm90IGEgcmVhbCBrZXk="));
    // A relative ca_file is taken next to deployment.ini, not in the working folder.
    EXPECT_EQ(s.ca_file, QFileInfo(ca).absoluteFilePath());
}

TEST_F(DeploymentSettingsTest, OptionalKeysMayBeAbsent) {
    const DeploymentSettings s = DeploymentSettings::load(write(GOOD));
    EXPECT_EQ(s.server_url, QStringLiteral("https://reports.example.org:8443"));
    // The space before 10669 in GOOD is not part of the code.
    EXPECT_EQ(s.allowed_hospcodes, (QStringList{"01234", "10669", "12345"}));
    EXPECT_TRUE(s.update_public_key.isEmpty());
    EXPECT_TRUE(s.ca_file.isEmpty());
}

TEST_F(DeploymentSettingsTest, MissingFileIsNamed) {
    // Even the folder does not exist, and the message must still give the whole path.
    const QString path = dir.filePath(QStringLiteral("nowhere/deployment.ini"));
    try {
        DeploymentSettings::load(path);
        // Reached only when load() throws nothing. An exception of a type other than UserError is
        // not caught here and fails the test as well.
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_TRUE(e.text().contains(QDir::toNativeSeparators(path))) << e.text().toStdString();
    }
}

// One change to GOOD. With key "api_key" and line "api_key =", the api_key line is swapped for an
// empty value and the other three stay as they are.
struct BadCase {
    const char* name;
    const char* key;   ///< the key the message must name
    const char* line;  ///< replaces that key's line; nullptr removes it
};

class BadDeployment : public DeploymentSettingsTest,
                      public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadDeployment, IsRefusedNamingFileAndKey) {
    const BadCase& c = GetParam();
    QByteArray text;
    for (const QByteArray& line : QByteArray(GOOD).split('\n')) {
        // GOOD ends with a line end, so split() yields an empty last piece.
        if (line.isEmpty()) continue;
        // The space after the key makes this match the whole key and not just the beginning of a
        // longer one.
        if (line.startsWith(QByteArray(c.key) + ' ')) {
            if (c.line) text += QByteArray(c.line) + '\n';
        } else {
            text += line + '\n';
        }
    }
    // For a key that GOOD does not have, such as ca_file, the loop replaced nothing, so the line
    // is added at the end. When the loop did put it in, the text already contains it and it is not
    // added twice.
    if (c.line && !text.contains(c.line)) text += QByteArray(c.line) + '\n';
    const QString path = write(text);
    try {
        DeploymentSettings::load(path);
        FAIL() << "loaded: " << text.toStdString();
    } catch (const UserError& e) {
        EXPECT_TRUE(e.text().contains(QDir::toNativeSeparators(path))) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.key))) << e.text().toStdString();
    }
}

// Codes must be exactly five ASCII digits. Thai digits are digits to Unicode-aware functions such
// as QChar::isDigit, so such a check would let them pass. "12345,,54321" and "12345," each contain
// an empty code and are refused, not skipped. The server address may hold no more than https, host
// and port; even a single slash at the end is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDeployment,
    ::testing::Values(
        BadCase{"no_server_url", "server_url", nullptr}, BadCase{"no_api_key", "api_key", nullptr},
        BadCase{"no_cid_salt", "cid_salt", nullptr},
        BadCase{"no_hospcodes", "allowed_hospcodes", nullptr},
        BadCase{"empty_api_key", "api_key", "api_key ="},
        BadCase{"thai_api_key", "api_key", "api_key = กุญแจลับ0123456789"},
        BadCase{"accented_salt", "cid_salt", "cid_salt = salé-salt-salt-salt-salt-12"},
        BadCase{"thai_salt", "cid_salt", "cid_salt = เกลือ"},
        BadCase{"code_of_four", "allowed_hospcodes", "allowed_hospcodes = 01234,1234"},
        BadCase{"code_of_six", "allowed_hospcodes", "allowed_hospcodes = 012345"},
        BadCase{"code_with_letter", "allowed_hospcodes", "allowed_hospcodes = 12a45"},
        BadCase{"code_thai_digits", "allowed_hospcodes", "allowed_hospcodes = ๑๒๓๔๕"},
        BadCase{"empty_code", "allowed_hospcodes", "allowed_hospcodes = 12345,,54321"},
        BadCase{"trailing_comma", "allowed_hospcodes", "allowed_hospcodes = 12345,"},
        BadCase{"url_http", "server_url", "server_url = http://reports.example.org"},
        BadCase{"url_path", "server_url", "server_url = https://reports.example.org/kpi"},
        BadCase{"url_trailing_slash", "server_url", "server_url = https://reports.example.org/"},
        BadCase{"url_no_host", "server_url", "server_url = https://"},
        BadCase{"url_bad_port", "server_url", "server_url = https://reports.example.org:port"},
        BadCase{"url_query", "server_url", "server_url = https://reports.example.org?x=1"},
        BadCase{"url_user", "server_url", "server_url = https://user@reports.example.org"},
        BadCase{"ca_missing", "ca_file", "ca_file = no-such-ca.pem"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeploymentSettingsTest, LineWithoutEqualsIsNamedByNumber) {
    try {
        // GOOD has four lines, so the added one is the fifth, counted from 1. It contains no
        // equals sign and so has no key to name, which is why the message gives the line number.
        DeploymentSettings::load(write(QByteArray(GOOD) + "server_url https://x\n"));
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("line 5"))) << e.text().toStdString();
    }
}

}  // namespace
