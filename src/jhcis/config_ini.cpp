#include "jhcis/config_ini.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include "common/private_file.h"
#include "common/user_error.h"
#include "jhcis/jhcis_texts.h"
#include "jhcis/password_protection.h"

namespace meridan {
namespace {

// Matched with its case, since parse_ini lowers only key names: a section written [mysql] counts
// as missing.
const QString SECTION = QStringLiteral("MYSQL");

#ifdef _WIN32
// The file is written in binary mode, which translates no line ends, so the text itself must carry
// the platform's own.
const QString NEWLINE = QStringLiteral("\r\n");
#else
const QString NEWLINE = QStringLiteral("\n");
#endif

// Error messages show only the file's name, not its folder.
QString file_label(const QString& path) {
    return QFileInfo(path).fileName();
}

bool holds_line_break(const QString& value) {
    return value.contains(u'\n') || value.contains(u'\r');
}

}  // namespace

IniSections parse_ini(const QString& text) {
    IniSections sections;
    QString current;
    bool in_section = false;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (i == 0 && line.startsWith(QChar(0xFEFF))) line.remove(0, 1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')) continue;
        if (line.startsWith(u'[') && line.endsWith(u']') && line.size() > 2) {
            current = line.mid(1, line.size() - 2).trimmed();
            in_section = true;
            sections[current];
            continue;
        }
        qsizetype cut = -1;
        for (qsizetype k = 0; k < line.size(); ++k) {
            if (line[k] == u'=' || line[k] == u':') {
                cut = k;
                break;
            }
        }
        const QString key = cut > 0 ? line.left(cut).trimmed().toLower() : QString();
        if (key.isEmpty() || !in_section) {
            throw UserError(config_bad_line_text(i + 1));
        }
        sections[current][key] = line.mid(cut + 1).trimmed();
    }
    return sections;
}

std::optional<IniSections> read_ini_file(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        throw UserError(file_unreadable_text(file_label(path), file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decode(QStringConverter::System);
    const QString text = decode(bytes);
    if (decode.hasError()) {
        throw UserError(file_undecodable_text(file_label(path)));
    }
    return parse_ini(text);
}

std::optional<DialogConfig> load_dialog_config(const QString& path) {
    std::optional<IniSections> ini;
    // A damaged file must not keep the dialog from opening; it is treated like a missing one.
    try {
        ini = read_ini_file(path);
    } catch (const UserError&) {
        return std::nullopt;
    }
    if (!ini || !ini->contains(SECTION)) return std::nullopt;
    const auto& s = (*ini)[SECTION];
    DialogConfig out;
    out.values.host = s.value(QStringLiteral("host"), QStringLiteral("localhost"));
    out.values.port = s.value(QStringLiteral("port"), QStringLiteral("3333"));
    out.values.user = s.value(QStringLiteral("user"), QStringLiteral("root"));
    out.values.database = s.value(QStringLiteral("database"), QStringLiteral("jhcisdb"));
    // The protected entry wins by being present. If it cannot be unprotected, a plain password
    // beside it is not used; the flag tells this case from an empty password.
    if (s.contains(QStringLiteral("password_protected"))) {
        try {
            out.values.password = unprotect_password(s.value(QStringLiteral("password_protected")));
        } catch (const UserError&) {
            out.password_unreadable = true;
        }
    } else {
        out.values.password = s.value(QStringLiteral("password"));
    }
    return out;
}

std::optional<JhcisConnectionSettings> read_connection_settings(const QString& path) {
    const std::optional<IniSections> ini = read_ini_file(path);
    if (!ini || !ini->contains(SECTION)) return std::nullopt;
    const auto& s = (*ini)[SECTION];
    auto require = [&](const char* key) {
        const QString name = QString::fromLatin1(key);
        if (!s.contains(name)) {
            throw UserError(config_value_missing_text(name, file_label(path)));
        }
        return s.value(name);
    };
    JhcisConnectionSettings out;
    out.host = require("host");
    const QString port = require("port");
    out.user = require("user");
    if (s.contains(QStringLiteral("password_protected"))) {
        out.password = unprotect_password(s.value(QStringLiteral("password_protected")));
    } else if (s.contains(QStringLiteral("password"))) {
        out.password = s.value(QStringLiteral("password"));
    } else {
        throw UserError(config_protection_missing_text(file_label(path)));
    }
    out.database = require("database");

    // An empty host would silently mean the client library's local default.
    if (out.host.isEmpty()) {
        throw UserError(config_host_empty_text(file_label(path)));
    }
    bool is_number = false;
    const int number = port.toInt(&is_number, 10);
    if (!is_number || number < 1 || number > 65535) {
        throw UserError(config_bad_port_text(file_label(path), port));
    }
    out.port = number;
    return out;
}

QString config_ini_text(const JhcisConfig& values) {
    for (const QString* v :
         {&values.host, &values.port, &values.user, &values.password, &values.database}) {
        if (holds_line_break(*v)) {
            throw UserError(VALUE_HAS_LINE_BREAK_TEXT);
        }
    }
    const QString protected_password = protect_password(values.password);
    QString text;
    text += QStringLiteral("[MYSQL]") + NEWLINE;
    auto line = [&](const char* key, const QString& value) {
        text += QString::fromLatin1(key) + QStringLiteral(" = ") + value + NEWLINE;
    };
    line("host", values.host);
    line("port", values.port);
    line("user", values.user);
    line("password_protected", protected_password);
    line("database", values.database);
    text += NEWLINE;
    return text;
}

void write_config(const QString& path, const JhcisConfig& values) {
    const QString text = config_ini_text(values);
    QStringEncoder encode(QStringConverter::System);
    const QByteArray bytes = encode(text);
    if (encode.hasError()) {
        throw UserError(file_unencodable_text(file_label(path)));
    }
    // The new file takes the mode of the one it replaces, so that one is made private first.
    const bool existed = QFileInfo::exists(path);
    QString why;
    if (!prepare_private_file(path, &why)) {
        throw UserError(file_not_saved_text(file_label(path), why));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        // An empty file left behind would read as settings without a MYSQL section.
        if (!existed) QFile::remove(path);
        throw UserError(file_not_saved_text(file_label(path), file.errorString()));
    }
}

}  // namespace meridan
