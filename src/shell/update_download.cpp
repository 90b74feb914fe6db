/*
 * Settles the folder for the installer and streams the installer into it over HTTPS within a size
 * bound. On POSIX, update_download_dir accepts only a directory that belongs to the user, is
 * closed to others and lies in a parent others cannot tamper with. download_installer checks the
 * URL and the stated size before it makes a request, then hands the client two callbacks that
 * share the byte counters, the error text and the optional InstallerFile. Failures are judged
 * after the transfer, where a single discard step removes a file already begun.
 */
#include "shell/update_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <optional>

#include "common/user_error.h"
#include "shell/login_texts.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace meridan {

namespace {

#ifndef _WIN32
QString errno_text(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

/// True when nobody but the user (or root) can rename or replace entries of `dir`: owned by the
/// user or root, and either writable by nobody else or sticky (as /tmp is).
bool entries_are_safe_in(const QString& dir) {
    struct stat st {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // An owner can change a folder's mode at will, so a foreign owner fails whatever the mode bits
    // say.
    if (st.st_uid != ::getuid() && st.st_uid != 0) return false;
    // Mode 1777 passes by its sticky bit and 0755 because nobody else can write; 0775 fails on the
    // group bit.
    return (st.st_mode & S_ISVTX) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void make_private_dir(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is the usual case after an earlier download; what stands there is judged below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw UserError(QStringLiteral("cannot create %1: %2").arg(path, errno_text(errno)));
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at the path fails the S_ISDIR test instead
    // of being judged by its target.
    if (::lstat(native.constData(), &st) != 0) {
        throw UserError(QStringLiteral("cannot read %1: %2").arg(path, errno_text(errno)));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        throw UserError(QStringLiteral("%1 is not a folder of this user").arg(path));
    }
    // Runs only once the folder is known to be the user's. Mode 0755 leaves 055 under the mask and
    // is narrowed to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        throw UserError(QStringLiteral("cannot make %1 private: %2").arg(path, errno_text(errno)));
    }
    // Even a private folder can be renamed or swapped by whoever controls its parent, so the
    // parent is checked too.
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
        // The runtime location can be empty, for instance without a login session that provides
        // one.
        if (base.isEmpty())
            base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (base.isEmpty()) throw UserError(QStringLiteral("no private folder for the download"));
        dir = QDir(base).filePath(QStringLiteral("meridan-link"));
    }
    // Cleaning drops a trailing slash, with which lstat would follow a link, and gives
    // make_private_dir an absolute path to take the parent from.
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
        // unlink removes only this name, so a link's target or another hard link's content stays
        // as it was. ENOENT just means nothing was there.
        if (::unlink(native.constData()) != 0 && errno != ENOENT) {
            throw UserError(QStringLiteral("cannot replace %1: %2").arg(path, errno_text(errno)));
        }
        // O_EXCL makes this fail if something appears at the path after the unlink. O_CLOEXEC
        // keeps the descriptor out of programs started meanwhile.
        fd_ =
            ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw UserError(QStringLiteral("cannot write %1: %2").arg(path, errno_text(errno)));
#endif
    }
    // Covers the paths where close() was not reached; errors are ignored here because a destructor
    // must not throw.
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
        // A write may take fewer bytes than asked: of 10000 bytes, 4096 may go first and 5904
        // remain for the next round.
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
            // A signal interrupted the call before it wrote anything, so the same bytes are tried
            // again.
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
        // QFile buffers its writes, so a full disk may show only at this flush; QFile's close()
        // returns no result.
        if (!file_.flush())
            throw UserError(QStringLiteral("cannot write %1: %2").arg(path_, file_.errorString()));
        file_.close();
#else
        const int fd = fd_;
        // Cleared before closing, so the destructor does not close the number again when this
        // throws; it could belong to another file by then.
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

void download_installer(const ServerClient& client, const QString& url, const QString& target,
                        const std::function<void(double)>& progress,
                        const InstallerBounds& bounds) {
    const QUrl installer_url(url, QUrl::StrictMode);
    if (!installer_url.isValid() || installer_url.scheme() != QStringLiteral("https") ||
        installer_url.host().isEmpty()) {
        throw UserError(QStringLiteral("installer URL is not an absolute HTTPS URL: %1").arg(url));
    }
    // A manifest size that could not be read arrives as -1 and ends here, before any request or
    // file.
    const qint64 stated = bounds.stated_size;
    if (stated < 0) {
        throw UserError(STATED_SIZE_INVALID_TEXT);
    }
    if (stated > bounds.hard_limit) {
        throw UserError(stated_size_too_large_text(stated, size_limit_text(bounds.hard_limit),
                                                   bounds.hard_limit));
    }
    // A stated 1000 makes the limit 1000 bytes; a stated 0 leaves the hard limit in force.
    const qint64 limit = stated > 0 ? stated : bounds.hard_limit;
    auto beyond_limit = [&] {
        return stated > 0 ? installer_above_stated_text(stated)
                          : installer_above_limit_text(size_limit_text(limit), limit);
    };

    // Empty until the first piece is accepted, so a request that fails earlier leaves whatever is
    // at the target alone.
    std::optional<InstallerFile> file;
    // Whatever ends this download short, the file it began goes: a partial installer is of no
    // use, and one cut off at the bound may be gigabytes of someone's disk.
    auto discard = [&] {
        if (!file) return;
        // Closed before removal, because Windows does not delete a file that is still open this
        // way.
        file.reset();
        QFile::remove(target);
    };
    QString write_error;
    qint64 total = 0;
    qint64 written = 0;
    auto open_target = [&] {
        if (!file) file.emplace(target);
    };
    const HttpResult result = client.download(
        installer_url,
        [&](const QByteArray& piece) {
            // Checked before writing, so the file never exceeds the limit: with a limit of 1000
            // and 900 written, a piece of 200 is refused whole.
            if (total > limit || written + piece.size() > limit) {
                write_error = beyond_limit();
                return false;
            }
            try {
                open_target();
                file->write(piece);
            } catch (const UserError& e) {
                // Kept as text and signalled by false, so the UserError does not travel through
                // the client's code.
                write_error = e.text();
                return false;
            }
            written += piece.size();
            // The cap matters when more bytes arrive than were announced; without an announced
            // length no progress is reported.
            if (total > 0 && progress) progress(std::min(1.0, double(written) / double(total)));
            return true;
        },
        [&](qint64 n) { total = n; });

    try {
        if (!result.ok()) {
            // An Io failure with a text in write_error came from the piece callback, whose reason
            // is the more exact one.
            throw UserError(result.failure == HttpFailure::Io && !write_error.isEmpty()
                                ? write_error
                                : result.error_text);
        }
        // Excess bytes were already refused in the callback, so a mismatch here means too few,
        // such as 990 of 1000.
        if (stated > 0 && written != stated) {
            throw UserError(installer_shorter_text(written, stated));
        }
        open_target();  // an empty body still makes the file
        // Closed inside the try, so a write error reported only on closing also discards the file.
        file->close();
    } catch (...) {
        discard();
        throw;
    }
}

}  // namespace meridan
