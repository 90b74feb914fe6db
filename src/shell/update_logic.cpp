/*
 * Carries an update from the server's manifest to a checked installer on disk. run_update_check
 * fetches the manifest and hands it back when its version, compared as an exact decimal, is above
 * the running one; read_update_offer and update_question turn that manifest into fields and a
 * question. After that, update_download_dir yields a folder, download_installer streams into a
 * file, and verify_installer has to return without throwing before that file is used. The steps
 * pass values and paths rather than shared state, and report trouble as UserError, except
 * run_update_check, which prints it and returns nothing.
 */
#include "shell/update_logic.h"

#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cstdio>

#include "common/user_error.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace meridan {
namespace {

/// A decimal number as significant digits (no leading or trailing zeros) times ten to `exponent`.
/// Kept exact so that the comparison never depends on binary rounding.
struct Decimal {
    // Cleared by parse_decimal for "-0", so that zero has a single sign.
    bool negative = false;
    QString digits;  ///< empty for zero
    qint64 exponent = 0;
};

// Joins integer and fraction digits into one string, then strips zeros so that equal values get
// equal fields. "2.10" starts as digits 210 with exponent -2 and ends as 21 with -1, the same as
// "2.1".
Decimal parse_decimal(const QString& text) {
    // Either digit group may be empty, so "2." and ".5" match; the check below rejects text that
    // has neither. Six exponent digits at most keep the qint64 sums far from overflow.
    static const QRegularExpression re(
        QStringLiteral("^([+-]?)([0-9]*)(?:\\.([0-9]*))?(?:[eE]([+-]?[0-9]{1,6}))?$"));
    const QString t = text.trimmed();
    const auto m = re.match(t);
    const QString int_part = m.captured(2);
    const QString frac_part = m.captured(3);
    if (!m.hasMatch() || (int_part.isEmpty() && frac_part.isEmpty())) {
        throw UserError(QStringLiteral("version \"%1\" is not a decimal number").arg(text));
    }
    Decimal d;
    d.negative = m.captured(1) == u'-';
    d.digits = int_part + frac_part;
    // Each fraction digit lowers the exponent by one: "1.25e3" gives digits 125 and 3 - 2 = 1.
    // Without an exponent the capture is empty and converts to 0.
    d.exponent = m.captured(4).toLongLong() - frac_part.size();
    qsizetype lead = 0;
    while (lead < d.digits.size() && d.digits[lead] == u'0') ++lead;
    // Leading zeros carry no value, so the exponent stays; each trailing zero chopped below has to
    // raise it by one.
    d.digits.remove(0, lead);
    while (!d.digits.isEmpty() && d.digits.back() == u'0') {
        d.digits.chop(1);
        ++d.exponent;
    }
    if (d.digits.isEmpty()) d.negative = false;
    return d;
}

// Compares sizes without the sign. Zero has no leading digit to place, so it is settled first,
// below everything else.
int compare_magnitude(const Decimal& a, const Decimal& b) {
    if (a.digits.isEmpty() || b.digits.isEmpty()) {
        return a.digits.isEmpty() ? (b.digits.isEmpty() ? 0 : -1) : 1;
    }
    // Position of the most significant digit decides first; then the digits themselves.
    const qint64 top_a = a.digits.size() + a.exponent;
    // "10" is digit 1 with exponent 1, top 2; "9" has top 1, so 10 wins without a look at the
    // digits.
    const qint64 top_b = b.digits.size() + b.exponent;
    if (top_a != top_b) return top_a < top_b ? -1 : 1;
    // With equal tops both strings start at the same decimal place, so text order is numeric
    // order. A prefix sorts first, which is right because trailing zeros are gone: "2" is below
    // "21" (2.1).
    const int c = QString::compare(a.digits, b.digits);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Decides by sign, then by size. Between two negatives the size result is turned round: -1 against
// -2 gives magnitude -1 and returns 1.
int compare_decimals(const Decimal& a, const Decimal& b) {
    const bool a_zero = a.digits.isEmpty(), b_zero = b.digits.isEmpty();
    if (a_zero && b_zero) return 0;
    const int sign_a = a_zero ? 0 : (a.negative ? -1 : 1);
    const int sign_b = b_zero ? 0 : (b.negative ? -1 : 1);
    if (sign_a != sign_b) return sign_a < sign_b ? -1 : 1;
    const int mag = compare_magnitude(a, b);
    return sign_a < 0 ? -mag : mag;
}

// A JSON number is held as a double, so an unquoted 2.10 comes out as "2.1". Null, booleans,
// arrays, objects and missing fields give empty text; callers that have to tell them apart test
// the type first.
QString json_text(const QJsonValue& v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    return {};
}

}  // namespace

void write_stdout_line(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

int compare_decimal_versions(const QString& a, const QString& b) {
    return compare_decimals(parse_decimal(a), parse_decimal(b));
}

QString manifest_version_text(const QJsonObject& manifest) {
    const QJsonValue v = manifest.value(QStringLiteral("version"));
    // Only an absent field counts as 0.0. An explicit null is not undefined and reaches the throw.
    if (v.isUndefined()) return QStringLiteral("0.0");
    if (v.isString() || v.isDouble()) return json_text(v);
    throw UserError(QStringLiteral("version is not a decimal number"));
}

bool manifest_offers_newer(const QJsonObject& manifest, const QString& current) {
    return compare_decimal_versions(manifest_version_text(manifest), current) > 0;
}

// Does not throw on odd field types, unlike manifest_version_text. A manifest returned by
// run_update_check has already passed that stricter reading of its version.
UpdateOffer read_update_offer(const QJsonObject& manifest) {
    UpdateOffer offer;
    const QJsonValue version = manifest.value(QStringLiteral("version"));
    offer.version = version.isUndefined() ? QStringLiteral("0.0") : json_text(version);
    offer.changelog = json_text(manifest.value(QStringLiteral("changelog")));
    const QJsonValue url = manifest.value(QStringLiteral("url"));
    // Missing, non-string and empty addresses all leave the optional unset, so a caller has one
    // case to test.
    if (url.isString() && !url.toString().isEmpty()) offer.url = url.toString();
    offer.signature = manifest.value(QStringLiteral("signature")).toString();
    return offer;
}

// Both values go into one arg call because its replacements are not scanned again: a "%2" inside
// the version text stays as it is.
QString update_question(const UpdateOffer& offer) {
    return QStringLiteral("พบเวอร์ชันใหม่: v%1\n%2\nต้องการอัปเดตเลยหรือไม่?")
        .arg(offer.version, offer.changelog);
}

std::optional<QJsonObject> run_update_check(const ServerClient& client, qint64 unix_time) {
    try {
        const HttpResult result = client.fetch_manifest(unix_time);
        // An HTTP status failure has its own message with the code; other failures are thrown to
        // share the handler below with unreadable versions.
        if (result.failure == HttpFailure::Status) {
            write_stdout_line(
                QStringLiteral("อัปเดตล้มเหลว: เซิร์ฟเวอร์ตอบกลับ Status Code %1").arg(result.status));
            return std::nullopt;
        }
        if (!result.ok()) throw UserError(result.error_text);
        if (manifest_offers_newer(result.json)) return result.json;
    } catch (const std::exception& e) {
        write_stdout_line(QStringLiteral("เกิดข้อผิดพลาดตอนเช็คอัปเดต: %1").arg(error_text(e)));
    }
    return std::nullopt;
}

// --- the download folder and the target ---------------------------------------------------------

namespace {

#ifndef _WIN32
QString errno_text(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

/// True when nobody but the user (or root) can rename or replace entries of `dir`: owned by the
/// user or root, and either writable by nobody else or sticky (as /tmp is).
bool entries_are_safe_in(const QString& dir) {
    // stat follows links, so a linked folder is judged by its target. A failed stat counts as a
    // refusal.
    struct stat st {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::getuid() && st.st_uid != 0) return false;
    // Mode 0755 passes and 0775 fails on the group bit; 1777 passes because the sticky bit limits
    // renaming and removal to the owners.
    return (st.st_mode & S_ISVTX) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes only the last path component, so the parent has to exist. An existing folder is accepted
// if it belongs to this user, and is then tightened to 0700.
void make_private_dir(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw UserError(QStringLiteral("cannot create %1: %2").arg(path, errno_text(errno)));
    }
    // lstat does not follow a link at the path itself, so such a link fails the folder test below.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        throw UserError(QStringLiteral("cannot read %1: %2").arg(path, errno_text(errno)));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        throw UserError(QStringLiteral("%1 is not a folder of this user").arg(path));
    }
    // An existing 0755 folder leaves 055 under the mask and gets the chmod; one that is already
    // 0700 is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        throw UserError(QStringLiteral("cannot make %1 private: %2").arg(path, errno_text(errno)));
    }
    // The folder's own mode does not stop it from being renamed or swapped; that is governed by
    // the parent, hence the second check.
    const QString parent = QFileInfo(path).absolutePath();
    if (!entries_are_safe_in(parent)) {
        throw UserError(
            QStringLiteral("%1 lies in a folder that other users can change").arg(path));
    }
}
#endif

}  // namespace

QString update_download_dir(const QString& override_dir) {
#ifdef _WIN32
    const QString dir = override_dir.isEmpty() ? QDir::tempPath() : override_dir;
    if (!QDir().mkpath(dir)) throw UserError(QStringLiteral("cannot create %1").arg(dir));
    return QDir::cleanPath(dir);
#else
    QString dir = override_dir;
    if (dir.isEmpty()) {
        QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (base.isEmpty())
            base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (base.isEmpty()) throw UserError(QStringLiteral("no private folder for the download"));
        dir = QDir(base).filePath(QStringLiteral("meridan-link"));
    }
    // Made absolute and stripped of a trailing slash, because with one lstat would follow a link
    // and QFileInfo would report the folder itself as its parent.
    dir = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    make_private_dir(dir);
    return dir;
#endif
}

namespace {

/// The installer file being written. On POSIX whatever stands at the path is removed first and the
/// file is created anew without following links, so a planted link or a file shared by a hard link
/// is never written through.
class InstallerFile {
  public:
    explicit InstallerFile(const QString& path) : path_(path) {
#ifdef _WIN32
        file_.setFileName(path);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw UserError(QStringLiteral("cannot write %1: %2").arg(path, file_.errorString()));
        }
#else
        const QByteArray native = QFile::encodeName(path);
        // unlink drops the name, not what a link points to. Nothing being there is the normal
        // first run.
        if (::unlink(native.constData()) != 0 && errno != ENOENT) {
            throw UserError(QStringLiteral("cannot replace %1: %2").arg(path, errno_text(errno)));
        }
        // O_EXCL makes the open fail if something reappears at the path after the unlink.
        // O_CLOEXEC keeps the descriptor out of programs started later.
        fd_ =
            ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw UserError(QStringLiteral("cannot write %1: %2").arg(path, errno_text(errno)));
#endif
    }
    // Covers the paths left by an exception, where close() was not reached; the file itself stays
    // on disk.
    ~InstallerFile() {
#ifdef _WIN32
        file_.close();
#else
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;

    void write(const QByteArray& piece) {
#ifdef _WIN32
        if (file_.write(piece) != piece.size()) {
            throw UserError(QStringLiteral("cannot write %1: %2").arg(path_, file_.errorString()));
        }
#else
        const char* p = piece.constData();
        qsizetype left = piece.size();
        // The kernel may take fewer bytes than offered, so the loop goes on from where it stopped.
        // An interrupted call is retried; a result of 0 counts as an error, or the loop might not
        // end.
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw UserError(
                    QStringLiteral("cannot write %1: %2").arg(path_, errno_text(errno)));
            p += n;
            left -= n;
        }
#endif
    }

    void close() {
#ifdef _WIN32
        // QFile buffers writes, so a full disk may show only at this flush.
        if (!file_.flush())
            throw UserError(QStringLiteral("cannot write %1: %2").arg(path_, file_.errorString()));
        file_.close();
#else
        const int fd = fd_;
        // Forgotten before the call so that the destructor cannot close the same number again,
        // even when ::close fails and this throws.
        fd_ = -1;
        if (::close(fd) != 0)
            throw UserError(QStringLiteral("cannot write %1: %2").arg(path_, errno_text(errno)));
#endif
    }

  private:
    QString path_;
#ifdef _WIN32
    QFile file_;
#else
    int fd_ = -1;
#endif
};

}  // namespace

// Has the client push pieces into callbacks that write them, then turns the outcome into a return
// or a UserError.
void download_installer(const ServerClient& client, const QString& url, const QString& target,
                        const std::function<void(double)>& progress) {
    const QUrl installer_url(url, QUrl::StrictMode);
    if (!installer_url.isValid() || installer_url.scheme() != QStringLiteral("https") ||
        installer_url.host().isEmpty()) {
        throw UserError(QStringLiteral("installer URL is not an absolute HTTPS URL: %1").arg(url));
    }

    // Stays empty until the first piece, so a request that delivers nothing and fails leaves an
    // earlier file at the target untouched.
    std::optional<InstallerFile> file;
    QString write_error;
    qint64 total = 0;
    qint64 written = 0;
    auto open_target = [&] {
        if (!file) file.emplace(target);
    };
    const HttpResult result = client.download(
        installer_url,
        [&](const QByteArray& piece) {
            // A write failure stops the transfer by returning false rather than by throwing
            // through the client. Its text is kept for the error raised afterwards.
            try {
                open_target();
                file->write(piece);
            } catch (const UserError& e) {
                write_error = e.text();
                return false;
            }
            written += piece.size();
            // With 200 bytes announced and 50 written this reports 0.25. The cap holds it at 1 if
            // more arrives than was announced.
            if (total > 0 && progress) progress(std::min(1.0, double(written) / double(total)));
            return true;
        },
        [&](qint64 n) { total = n; });

    if (!result.ok()) {
        throw UserError(result.failure == HttpFailure::Io && !write_error.isEmpty()
                            ? write_error
                            : result.error_text);
    }
    open_target();  // an empty body still makes the file
    // Closed here rather than by the destructor, so that a late write error is thrown instead of
    // lost.
    file->close();
}

// --- the signature check ------------------------------------------------------------------------

namespace {

// Bad input gives an empty array, which the callers' length checks then reject.
QByteArray decode_base64(const QString& text) {
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

}  // namespace

// Returning normally is the only sign of acceptance. Key and signature are checked before the file
// is opened, so a setup mistake is named without reading the installer.
void verify_installer(const QString& path, const QString& public_key_b64,
                      const QString& signature_b64) {
    const QString refused = QStringLiteral("ตัวติดตั้งไม่ผ่านการตรวจสอบความถูกต้อง จึงไม่ถูกเปิด: %1");
    // Returns 1 when the library was already started, so only a negative value is a failure.
    if (sodium_init() < 0)
        throw UserError(refused.arg(QStringLiteral("libsodium could not start")));
    if (public_key_b64.trimmed().isEmpty()) {
        throw UserError(
            refused.arg(QStringLiteral("ไม่ได้ตั้งค่ากุญแจสาธารณะ update_public_key ใน deployment.ini")));
    }
    const QByteArray key = decode_base64(public_key_b64);
    if (key.size() != crypto_sign_PUBLICKEYBYTES) {
        throw UserError(
            refused.arg(QStringLiteral("กุญแจสาธารณะ update_public_key ใน deployment.ini ไม่ถูกต้อง")));
    }
    if (signature_b64.trimmed().isEmpty()) {
        throw UserError(refused.arg(QStringLiteral("ข้อมูลอัปเดตไม่มีลายเซ็น (signature) ของตัวติดตั้ง")));
    }
    const QByteArray signature = decode_base64(signature_b64);
    if (signature.size() != crypto_sign_BYTES) {
        throw UserError(refused.arg(QStringLiteral("ลายเซ็น (signature) ในข้อมูลอัปเดตมีรูปแบบไม่ถูกต้อง")));
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw UserError(refused.arg(QStringLiteral("อ่านไฟล์ไม่ได้: %1").arg(file.errorString())));
    }
    const qint64 size = file.size();
    const uchar* bytes = nullptr;
    QByteArray whole;
    // The verify call wants the message in one block; mapping provides it without copying the
    // installer to memory. If mapping fails, the file is read whole.
    if (size > 0) bytes = file.map(0, size);
    if (!bytes && size > 0) {
        whole = file.readAll();
        if (whole.size() != size) {
            throw UserError(refused.arg(QStringLiteral("อ่านไฟล์ไม่ได้: %1").arg(file.errorString())));
        }
        bytes = reinterpret_cast<const uchar*>(whole.constData());
    }
    // An empty file has nothing to map, so a valid pointer with length 0 is passed in place of
    // null.
    static const uchar empty = 0;
    const int verdict =
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                    bytes ? bytes : &empty, static_cast<unsigned long long>(size),
                                    reinterpret_cast<const unsigned char*>(key.constData()));
    if (verdict != 0) {
        throw UserError(refused.arg(QStringLiteral("ลายเซ็นไม่ตรงกับไฟล์ที่ดาวน์โหลดมา")));
    }
}

}  // namespace meridan
