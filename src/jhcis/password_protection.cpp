/*
 * Turns the database password into base64 text for storage and back again. On Windows the system's
 * data protection API does the encryption; elsewhere libsodium's secretbox does, under a key
 * derived from a key file, the machine id and the effective user id. Text made by one variant
 * cannot be read by the other. Input that cannot be turned back raises PasswordUnreadable, while
 * trouble with the key or the system raises a plain UserError. In the libsodium variant both
 * directions go through box_key, so even reading a password can create the key folder and file.
 */
#include "jhcis/password_protection.h"

#include <QByteArray>

#include "jhcis/jhcis_texts.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: the crypto headers rely on its types.
#include <dpapi.h>
#include <wincrypt.h>
#else
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#endif

namespace meridan {

// The type of its own lets a caller tell a password that must be typed again from other
// UserErrors.
PasswordUnreadable::PasswordUnreadable() : UserError(PASSWORD_UNREADABLE_TEXT) {}

namespace {

QByteArray decode_base64(const QString& text) {
    // The strict option matters: by default Qt skips invalid characters and would return wrong
    // bytes for damaged text. Surrounding blanks are trimmed first because strict decoding rejects
    // them too.
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Tests the decoding status, not the length: empty text passes here and is left to the
    // caller's later steps to refuse.
    if (!decoded) throw PasswordUnreadable();
    return decoded.decoded;
}

}  // namespace

#ifdef _WIN32

QString protect_password(const QString& password) {
    QByteArray plain = password.toUtf8();
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
    DATA_BLOB out{};
    // Without the local-machine flag the result is bound to the Windows account. The UI flag makes
    // the call fail instead of prompting. No extra entropy is given, and unprotect_password must
    // match that.
    const BOOL ok = CryptProtectData(&in, L"MERIDAN HEALTH LINK", nullptr, nullptr, nullptr,
                                     CRYPTPROTECT_UI_FORBIDDEN, &out);
    // Wiped before the result is tested, so the plain bytes are cleared on failure as well.
    SecureZeroMemory(plain.data(), plain.size());
    if (!ok) {
        // GetLastError holds only the latest failure, so no other Windows API call may come
        // between the encryption and this line.
        throw UserError(password_not_encrypted_text(GetLastError()));
    }
    // Copies the bytes, since Windows allocated the output buffer and it is freed on the next
    // line.
    const QByteArray blob(reinterpret_cast<const char*>(out.pbData), static_cast<int>(out.cbData));
    LocalFree(out.pbData);
    return QString::fromLatin1(blob.toBase64());
}

QString unprotect_password(const QString& protected_base64) {
    QByteArray blob = decode_base64(protected_base64);
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
        // Every cause, such as another account or damaged data, ends in the same request to enter
        // the password again.
        throw PasswordUnreadable();
    }
    const QString password =
        QString::fromUtf8(reinterpret_cast<const char*>(out.pbData), static_cast<int>(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return password;
}

#else

namespace {

// First byte of each stored blob. Raising it makes unprotect_password refuse everything stored
// before.
constexpr unsigned char FORMAT_VERSION = 1;
constexpr const char* KEY_FILE_NAME = "db-password.key";

[[noreturn]] void fail_key(const QString& path, const QString& why) {
    throw UserError(key_unusable_text(path, why));
}

QString errno_text() {
    // errno is overwritten by later calls, so this has to run directly after the call that failed.
    return QString::fromLocal8Bit(std::strerror(errno));
}

void ensure_sodium() {
    // sodium_init returns 1 when the library is already running, so repeated calls pass and only a
    // negative value is a failure.
    if (sodium_init() < 0) throw UserError(SODIUM_NOT_STARTED_TEXT);
}

// The folder must exist, be ours and be closed to everyone else.
void prepare_key_dir(const QString& dir) {
    const QByteArray native = QFile::encodeName(dir);
    // The result is not checked because a missing parent makes the mkdir below fail and report the
    // reason. Only the last folder gets mode 0700 from the start.
    QDir().mkpath(QFileInfo(dir).absolutePath());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) fail_key(dir, errno_text());
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the folder is refused as not
    // being a folder.
    if (::lstat(native.constData(), &st) != 0) fail_key(dir, errno_text());
    if (!S_ISDIR(st.st_mode)) fail_key(dir, NOT_A_FOLDER_REASON);
    if (st.st_uid != ::geteuid()) fail_key(dir, FOLDER_OF_OTHER_USER_REASON);
    // A folder with mode 0755 leaves 055 after the mask and is narrowed to 0700. The owner has
    // been checked by then.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        fail_key(dir, errno_text());
    }
}

// Reads the key file; false when it does not exist yet. Refuses a key that others could have read.
bool read_key_file(const QString& path, unsigned char key[crypto_secretbox_KEYBYTES]) {
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes a symbolic link an error. Only ENOENT counts as "not there yet"; any other
    // failure throws, so box_key does not go on to create a key.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        fail_key(path, errno_text());
    }
    struct stat st {};
    // fstat looks at the opened descriptor, so the checks apply to the very file that is read
    // below.
    bool good = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    QString why = NOT_A_KEY_FILE_REASON;
    if (good && st.st_uid != ::geteuid()) {
        good = false;
        why = FILE_OF_OTHER_USER_REASON;
    } else if (good && (st.st_mode & 077) != 0) {
        // Mode 0640 leaves 040 and is refused, while 0600 and 0400 pass. Unlike the folder, the
        // file is not repaired, because its key may already have been read.
        good = false;
        why = FILE_READABLE_BY_OTHERS_REASON;
    }
    ssize_t got = 0;
    if (good) {
        got = ::read(fd, key, crypto_secretbox_KEYBYTES);
        unsigned char extra = 0;
        // The one-byte read must hit the end of the file, so a key that is one byte too long is
        // refused just like a short one.
        good = got == static_cast<ssize_t>(crypto_secretbox_KEYBYTES) && ::read(fd, &extra, 1) == 0;
    }
    ::close(fd);
    if (!good) {
        // Part of a key may already be in the caller's buffer, so it is cleared before the throw.
        sodium_memzero(key, crypto_secretbox_KEYBYTES);
        fail_key(path, why);
    }
    return true;
}

// Makes a new random key; a key made meanwhile by another thread or process wins, so that
// everyone ends up with the same one.
void create_key_file(const QString& dir, const QString& path) {
    // mkstemp replaces the X characters in place, hence the writable buffer. The temporary file
    // sits in the key folder because a hard link cannot cross file systems.
    QByteArray tmp = QFile::encodeName(dir + QStringLiteral("/.key-XXXXXX"));
    const int fd = ::mkstemp(tmp.data());  // mode 0600
    if (fd < 0) fail_key(path, errno_text());
    unsigned char key[crypto_secretbox_KEYBYTES];
    randombytes_buf(key, sizeof key);
    // The key is complete and flushed to disk before it gets its final name, so another process
    // does not find half a key there.
    const bool written =
        ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
    sodium_memzero(key, sizeof key);
    ::close(fd);
    if (!written) {
        ::unlink(tmp.constData());
        fail_key(path, errno_text());
    }
    // link fails with EEXIST if the name is taken, whereas a rename would replace the existing key
    // and make passwords stored under it unreadable.
    const int linked = ::link(tmp.constData(), QFile::encodeName(path).constData());
    // Kept because the unlink that follows may change errno.
    const int link_errno = errno;
    ::unlink(tmp.constData());
    if (linked != 0 && link_errno != EEXIST) {
        errno = link_errno;
        fail_key(path, errno_text());
    }
}

QByteArray machine_id() {
    for (const char* name : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile f(QString::fromLatin1(name));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray id = f.readAll().trimmed();
            if (!id.isEmpty()) return id;
        }
    }
    // An empty id is accepted, and the key then depends on the key file and user id alone. If an
    // id appears later, the derived key changes.
    return {};
}

// The secretbox key: the user's random key bound to this computer and account, so that a copy of
// the home folder on another computer does not read the password either.
void box_key(unsigned char out[crypto_secretbox_KEYBYTES]) {
    ensure_sodium();
    const QString dir = password_key_dir();
    const QString path = dir + QLatin1Char('/') + QLatin1String(KEY_FILE_NAME);
    prepare_key_dir(dir);
    unsigned char user_key[crypto_secretbox_KEYBYTES];
    // After creating the file the key is read back, not taken from memory, so that the process
    // whose link came second uses the winner's key.
    if (!read_key_file(path, user_key)) {
        create_key_file(dir, path);
        if (!read_key_file(path, user_key)) fail_key(path, FILE_NOT_CREATED_REASON);
    }
    // Any change to this text, the separators included, yields another key and makes stored
    // passwords unreadable. For user id 1000 it ends in the machine id, a line break and "1000".
    // It is hashed with the file's key as the hash key.
    const QByteArray context = QByteArrayLiteral("meridan-link db password v1\n") + machine_id() +
                               '\n' + QByteArray::number(static_cast<qulonglong>(::geteuid()));
    crypto_generichash(out, crypto_secretbox_KEYBYTES,
                       reinterpret_cast<const unsigned char*>(context.constData()),
                       static_cast<unsigned long long>(context.size()), user_key, sizeof user_key);
    sodium_memzero(user_key, sizeof user_key);
}

}  // namespace

QString password_key_dir() {
    // The variable takes precedence when it is not empty, and a relative value is resolved against
    // the current folder.
    const QString over = qEnvironmentVariable("MERIDAN_SECRET_DIR");
    if (!over.isEmpty()) return QDir::cleanPath(QDir(over).absolutePath());
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/meridan-link");
}

QString protect_password(const QString& password) {
    unsigned char key[crypto_secretbox_KEYBYTES];
    box_key(key);
    QByteArray plain = password.toUtf8();
    // Layout: version byte, 24-byte nonce, 16-byte authentication tag, then as many bytes as the
    // password has in UTF-8. Eight bytes of password give 49 bytes, or 68 base64 characters.
    QByteArray blob(1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(),
                    Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(blob.data());
    bytes[0] = FORMAT_VERSION;
    unsigned char* nonce = bytes + 1;
    // A nonce must not repeat under one key, so each call draws a new one and the same password
    // gives different text every time. It is stored in clear because decryption needs it.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce, key);
    sodium_memzero(key, sizeof key);
    sodium_memzero(plain.data(), static_cast<size_t>(plain.size()));
    return QString::fromLatin1(blob.toBase64());
}

QString unprotect_password(const QString& protected_base64) {
    const QByteArray blob = decode_base64(protected_base64);
    constexpr qsizetype head = 1 + crypto_secretbox_NONCEBYTES;
    // The length is tested first so that blob[0] exists. The minimum is 41 bytes, which is an
    // encrypted empty password.
    if (blob.size() < head + static_cast<qsizetype>(crypto_secretbox_MACBYTES) ||
        static_cast<unsigned char>(blob[0]) != FORMAT_VERSION) {
        throw PasswordUnreadable();
    }
    unsigned char key[crypto_secretbox_KEYBYTES];
    // Runs after the format checks, so malformed text is refused without touching the key folder.
    box_key(key);
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.constData());
    const qsizetype cipher_size = blob.size() - head;
    // For a 49-byte blob the cipher part is 24 bytes, and taking off the 16-byte tag leaves 8.
    QByteArray plain(cipher_size - crypto_secretbox_MACBYTES, Qt::Uninitialized);
    const int opened =
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + head,
                                   static_cast<unsigned long long>(cipher_size), bytes + 1, key);
    sodium_memzero(key, sizeof key);
    // The tag check fails for altered data and equally for a different key, for instance after the
    // key file was replaced.
    if (opened != 0) throw PasswordUnreadable();
    const QString password = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), static_cast<size_t>(plain.size()));
    return password;
}

#endif

}  // namespace meridan
