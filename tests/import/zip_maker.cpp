/*
 * Builds zip archives for tests, with a chosen order, compression and cipher for the members.
 * make_zip deletes the old file, lets chosen_tool pick a writer, and then either runs 7z or zip
 * once per member or writes the whole archive through libzip. The command-line tools work in a
 * temporary folder that holds the members as real files, so the relative paths there become the
 * entry names. Errors that are detected, including a failed tool, end in a std::runtime_error from
 * fail.
 */
#include "import/zip_maker.h"

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <stdexcept>

#include "support/tool_runner.h"

namespace meridan::test {

namespace {

// Never returns, so the code after a failed check can rely on the condition that was checked.
void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

bool is_aes(ZipCipher c) {
    return c == ZipCipher::Aes128 || c == ZipCipher::Aes192 || c == ZipCipher::Aes256;
}

bool is_ascii(const QString& s) {
    for (const QChar ch : s) {
        if (ch.unicode() >= 0x80) return false;
    }
    return true;
}

// 7-Zip puts every archive it updates in name order.
bool in_7zip_order(const std::vector<ZipMember>& members) {
    // Wants strictly rising names without regard to case: "a.txt" followed by "B.txt" passes,
    // while "a.txt" followed by "A.txt" does not. An empty list or a single member passes.
    for (size_t i = 1; i < members.size(); ++i) {
        if (QString::compare(members[i - 1].name, members[i].name, Qt::CaseInsensitive) >= 0)
            return false;
    }
    return true;
}

// A name such as "a/b.txt" needs its folder first, hence mkpath. The file is closed when `f` goes
// out of scope, so the data is on disk before a tool reads it.
QString write_member(const QTemporaryDir& dir, const ZipMember& m) {
    const QString file = dir.filePath(m.name);
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) fail("cannot write " + file);
    f.write(m.data);
    return file;
}

QString seven_zip_cipher(ZipCipher c) {
    switch (c) {
        case ZipCipher::Aes128:
            return QStringLiteral("-mem=AES128");
        case ZipCipher::Aes192:
            return QStringLiteral("-mem=AES192");
        case ZipCipher::Aes256:
            return QStringLiteral("-mem=AES256");
        case ZipCipher::Traditional:
            return QStringLiteral("-mem=ZipCrypto");
        case ZipCipher::None:
            break;
    }
    return {};
}

// One run per member, so that each keeps its own cipher and compression.
void add_with_7zip(const QString& path, const ZipMember& m, const QString& password,
                   const QStringList& extra) {
    QTemporaryDir dir;
    write_member(dir, m);
    QStringList args{QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bso0"),
                     QStringLiteral("-bsp0"),
                     m.compress ? QStringLiteral("-mx5") : QStringLiteral("-mx0")};
    if (m.cipher != ZipCipher::None)
        args << QStringLiteral("-p") + password << seven_zip_cipher(m.cipher);
    // The tool runs inside the temporary folder, so a relative archive path would point there; the
    // member name stays relative because it is stored as given.
    args << extra << QFileInfo(path).absoluteFilePath() << m.name;
    run_tool(QStringLiteral("7z"), args, dir.path());
}

// `zip` appends members in command-line order, so directory order is kept.
void add_with_zip_tool(const QString& path, const ZipMember& m, const QString& password,
                       const QStringList& extra) {
    QTemporaryDir dir;
    write_member(dir, m);
    QStringList args{QStringLiteral("-q"), QStringLiteral("-X")};
    if (!m.compress) args << QStringLiteral("-0");
    // Only the traditional cipher adds a password here. An AES member would be written without
    // encryption, which is why make_zip rejects it beforehand.
    if (m.cipher == ZipCipher::Traditional) args << QStringLiteral("-P") << password;
    args << extra << QFileInfo(path).absoluteFilePath() << m.name;
    run_tool(QStringLiteral("zip"), args, dir.path());
}

// The default covers None and Traditional. write_with_libzip skips this call for the first and
// throws on the second, so neither turns into an unencrypted member by mistake.
zip_uint16_t libzip_method(ZipCipher c) {
    switch (c) {
        case ZipCipher::Aes128:
            return ZIP_EM_AES_128;
        case ZipCipher::Aes192:
            return ZIP_EM_AES_192;
        case ZipCipher::Aes256:
            return ZIP_EM_AES_256;
        default:
            return ZIP_EM_NONE;
    }
}

void write_with_libzip(const QString& path, const std::vector<ZipMember>& members,
                       const QString& password) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) fail("zip_open failed");
    // libzip keeps the buffers until zip_close, so they must outlive it.
    std::vector<QByteArray> keep;
    keep.reserve(members.size());
    const QByteArray pw = password.toUtf8();
    for (const auto& m : members) {
        if (m.cipher == ZipCipher::Traditional)
            fail("libzip cannot write the traditional encryption");
        keep.push_back(m.data);
        // The last argument, 0, tells libzip not to free the buffer; it stays owned by `keep`.
        zip_source_t* src = zip_source_buffer(za, keep.back().constData(),
                                              static_cast<zip_uint64_t>(keep.back().size()), 0);
        const zip_int64_t idx =
            zip_file_add(za, m.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        // Also reached when two members share a name, since the call is made without the overwrite
        // flag.
        if (idx < 0) fail("zip_file_add failed");
        const auto i = static_cast<zip_uint64_t>(idx);
        zip_set_file_compression(za, i, m.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        if (m.cipher != ZipCipher::None &&
            zip_file_set_encryption(za, i, libzip_method(m.cipher), pw.constData()) != 0) {
            fail("zip_file_set_encryption failed");
        }
    }
    // libzip compresses, encrypts and writes only now, so errors from those steps show up here and
    // not in the loop.
    if (zip_close(za) != 0) fail("zip_close failed");
}

}  // namespace

void run_tool(const QString& program, const QStringList& args, const QString& dir) {
    // Under Wine the Linux producers are started through the tool runner; on real Windows the
    // native 7z and zip.
    if (const std::optional<ToolRun> run = run_on_linux_side(program, args, dir)) {
        // A result means that the command has already run on the Linux side, so only its exit code
        // is left to check and no local process is started.
        if (run->code != 0) fail(program + " " + args.join(u' ') + " failed: " + run->output);
        return;
    }
    QProcess p;
    p.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Makes the tool take non-ASCII file names as UTF-8 whatever locale the machine has.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    // Waits up to five minutes. waitForFinished also returns false when the program could not be
    // started, so a tool that is not installed ends here as well.
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        fail(program + " " + args.join(u' ') +
             " failed: " + QString::fromLocal8Bit(p.readAllStandardError()) +
             QString::fromLocal8Bit(p.readAllStandardOutput()));
    }
}

QByteArray many_entry_text(int i) {
    // The text depends on `i` alone, so a test can work out what any entry must hold: 9 gives
    // "9|xx" and 7 gives "7|", each with a line end.
    return QByteArray::number(i) + "|" + QByteArray(i % 7, 'x') + "\n";
}

void make_zip_of_many(const QString& path, int count, ZipTool tool) {
    QFile::remove(path);
    QTemporaryDir dir;
    QStringList names;
    for (int i = 0; i < count; ++i) {
        // Pads to five digits, so 42 gives "f00042.txt". Up to 100000 entries the name order is
        // then the number order, and 7-Zip's sorting changes nothing.
        const QString name = QStringLiteral("f%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly)) fail("cannot write " + name);
        f.write(many_entry_text(i));
        names << name;
    }
    const QString target = QFileInfo(path).absoluteFilePath();
    if (tool == ZipTool::SevenZip) {
        // The names go through a list file to keep the command line short. It must be closed
        // before the run, or names still in the buffer would be missing; it is not listed itself
        // and stays out of the archive.
        QFile list(dir.filePath("list"));
        if (!list.open(QIODevice::WriteOnly)) fail("cannot write the list");
        list.write(names.join(u'\n').toUtf8() + '\n');
        list.close();
        run_tool(QStringLiteral("7z"), {"a", "-tzip", "-bso0", "-bsp0", target, "@list"},
                 dir.path());
    } else if (tool == ZipTool::InfoZip) {
        // `zip` keeps the order of its command line.
        run_tool(QStringLiteral("zip"), QStringList{"-q", "-X", target} + names, dir.path());
    } else {
        fail("make_zip_of_many takes Info-ZIP or 7-Zip");
    }
}

// An explicit request wins without any check of the members. Otherwise plain or traditional
// members go to Info-ZIP and AES members to 7-Zip or libzip. A mix of traditional and AES picks
// Info-ZIP, and make_zip then throws at the AES member.
ZipTool chosen_tool(const std::vector<ZipMember>& members, const QString& password,
                    ZipTool requested) {
    if (requested != ZipTool::Auto) return requested;
    bool traditional = false, aes = false;
    for (const auto& m : members) {
        traditional |= m.cipher == ZipCipher::Traditional;
        aes |= is_aes(m.cipher);
    }
    if (traditional || !aes) return ZipTool::InfoZip;
    // 7-Zip is taken only when its sorting keeps the given order and the password is plain ASCII.
    // Libzip keeps any order and gets the password as UTF-8.
    return in_7zip_order(members) && is_ascii(password) ? ZipTool::SevenZip : ZipTool::Libzip;
}

void make_zip(const QString& path, const std::vector<ZipMember>& members, const QString& password,
              const ZipOptions& options) {
    // Both command-line tools add to an archive that exists, so old entries would otherwise
    // survive. Within one call the same habit lets the members gather run by run.
    QFile::remove(path);
    switch (chosen_tool(members, password, options.tool)) {
        case ZipTool::SevenZip:
            if (!in_7zip_order(members)) fail("7-Zip would put these members in another order");
            for (const auto& m : members) add_with_7zip(path, m, password, options.extra_args);
            return;
        case ZipTool::InfoZip:
            for (const auto& m : members) {
                if (is_aes(m.cipher)) fail("Info-ZIP cannot write WinZip AES");
                add_with_zip_tool(path, m, password, options.extra_args);
            }
            return;
        case ZipTool::Libzip:
        // chosen_tool never returns Auto; the label only completes the switch. The extra arguments
        // are not used on this path.
        case ZipTool::Auto:
            write_with_libzip(path, members, password);
            return;
    }
}

// Gives the same bytes for the same size and seed. A xorshift generator supplies numbers from 0 to
// 999, written as digits with a space after each, so the data varies but still compresses. The
// last number may be cut to meet the exact size.
QByteArray sample_bytes(int size, int seed) {
    QByteArray out;
    out.reserve(size);
    unsigned x = 2463534242u + static_cast<unsigned>(seed);
    while (out.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.append(QByteArray::number(x % 1000)).append(' ');
    }
    out.truncate(size);
    return out;
}

}  // namespace meridan::test
