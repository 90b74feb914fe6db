/*
 * Reads deployment.ini into a DeploymentSettings, or throws a UserError at the first fault. load()
 * works in two passes: it first collects the key = value lines in a hash, then takes out each
 * known key and checks it. Syntax faults are therefore reported by line number before a missing or
 * malformed value is reported by key. Keys it does not know are ignored, and the result is
 * returned only when all checks have passed.
 */
#include "common/deployment_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include "common/user_error.h"

namespace meridan {
namespace {

// The range starts at 0x21, so a space inside the text is refused as well as control and non-ASCII
// characters. An empty text would pass; required() has already ruled that out for both callers.
bool is_ascii_printable(const QString& s) {
    for (QChar c : s) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) return false;
    }
    return true;
}

}  // namespace

QString default_deployment_path() {
    return QDir::current().filePath(QStringLiteral("deployment.ini"));
}

DeploymentSettings DeploymentSettings::load(const QString& path) {
    const QString file_name = QDir::toNativeSeparators(path);
    // Builds the exception without throwing it; the caller writes the throw, which keeps the exit
    // visible there.
    auto fail = [&](const QString& key, const QString& what) -> UserError {
        return UserError(QStringLiteral("%1: %2: %3").arg(file_name, key, what));
    };

    QFile file(path);
    if (!file.exists()) {
        throw UserError(QStringLiteral("%1: file not found").arg(file_name));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw UserError(
            QStringLiteral("%1: cannot be read: %2").arg(file_name, file.errorString()));
    }

    QHash<QString, QString> values;
    const QString text = QString::fromUtf8(file.readAll());
    // "\r\n" must come first among the alternatives. Otherwise a Windows line end would count as
    // two breaks and the line numbers in error messages would be wrong.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        // Only whole lines are comments: a "#" or ";" after a value belongs to the value.
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')) continue;
        const int eq = line.indexOf(u'=');
        // Covers a line without "=" (-1) and one with nothing before it (0). The split is at the
        // first "=", so a Base64 value such as "abc=" keeps its padding.
        if (eq <= 0) {
            throw UserError(
                QStringLiteral("%1: line %2: expected \"key = value\"").arg(file_name).arg(i + 1));
        }
        // insert() replaces an earlier entry, so the last line wins when a key is repeated.
        values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }

    // A key that is present with nothing after the "=" counts as missing, just like an absent one.
    auto required = [&](const QString& key) {
        const QString v = values.value(key);
        if (v.isEmpty()) throw fail(key, QStringLiteral("missing"));
        return v;
    };

    DeploymentSettings s;
    s.server_url = required(QStringLiteral("server_url"));
    static const QRegularExpression url_re(
        QStringLiteral("^https://[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?(?::[0-9]{1,5})?$"));
    if (!url_re.match(s.server_url).hasMatch()) {
        throw fail(QStringLiteral("server_url"),
                   QStringLiteral("must be https:// followed by a host and an optional port, "
                                  "with no path and no trailing slash"));
    }

    s.api_key = required(QStringLiteral("api_key"));
    if (!is_ascii_printable(s.api_key))
        throw fail(QStringLiteral("api_key"), QStringLiteral("must be ASCII"));
    s.cid_salt = required(QStringLiteral("cid_salt"));
    if (!is_ascii_printable(s.cid_salt))
        throw fail(QStringLiteral("cid_salt"), QStringLiteral("must be ASCII"));

    const QString codes = required(QStringLiteral("allowed_hospcodes"));
    static const QRegularExpression code_re(QStringLiteral("^[0-9]{5}$"));
    // split() keeps empty parts, so a trailing comma as in "12345," yields an empty code and is
    // refused.
    for (const QString& part : codes.split(u',')) {
        const QString code = part.trimmed();
        if (!code_re.match(code).hasMatch()) {
            throw fail(QStringLiteral("allowed_hospcodes"),
                       QStringLiteral("\"%1\" is not a code of five digits").arg(code));
        }
        s.allowed_hospcodes << code;
    }

    // Optional and taken unchecked: an absent key gives an empty string.
    s.update_public_key = values.value(QStringLiteral("update_public_key"));

    const QString ca = values.value(QStringLiteral("ca_file"));
    if (!ca.isEmpty()) {
        // A relative name is resolved against the folder of the settings file, not the working
        // directory: "ca.pem" in /etc/x/deployment.ini means /etc/x/ca.pem. Readability is tested
        // here, the certificate's content is not.
        const QString abs =
            QFileInfo(ca).isAbsolute() ? ca : QFileInfo(path).absoluteDir().filePath(ca);
        if (!QFileInfo(abs).isReadable())
            throw fail(QStringLiteral("ca_file"), QStringLiteral("file not readable: %1").arg(abs));
        s.ca_file = abs;
    }
    return s;
}

}  // namespace meridan
