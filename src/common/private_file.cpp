#include "common/private_file.h"

#include <QFile>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace meridan {

bool prepare_private_file(const QString& path, QString* why) {
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    Q_UNUSED(why);
    return true;
#else
    const QByteArray native = QFile::encodeName(path);
    // Created with 0600 from the start: a file made wider and narrowed later could have been
    // opened by someone else in between, and an open descriptor outlives the change of mode.
    const int fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    if (!ok && why) *why = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return ok;
#endif
}

}  // namespace meridan
