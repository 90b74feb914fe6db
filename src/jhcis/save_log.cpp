/*
 * Writes the save log as UTF-8 text. start() empties the file and throws on failure, while
 * append() opens the file anew for its message and reports failure by its result. No state is kept
 * between calls.
 */
#include "jhcis/save_log.h"

#include <QFile>

#include "common/private_file.h"
#include "common/user_error.h"
#include "jhcis/jhcis_texts.h"

namespace meridan {

namespace save_log {

QString line_end() {
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

QString start_stamp(const QDateTime& now) {
    QString text = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The clock gives milliseconds; the log's form counts microseconds.
    const int micro = now.time().msec() * 1000;
    // Padded to six digits, so 45 ms gives 45000 and the text ".045000"; a whole second gets no
    // fraction.
    if (micro != 0) text += QStringLiteral(".%1").arg(micro, 6, 10, QLatin1Char('0'));
    return text;
}

void start(const QString& path, const QDateTime& now) {
    QString why;
    if (!prepare_private_file(path, &why)) {
        throw UserError(log_not_written_text(path, why));
    }
    QFile file(path);
    const QByteArray line =
        (QStringLiteral("Start Saving: ") + start_stamp(now) + line_end()).toUtf8();
    // The flush brings out write errors, such as a full disk, that buffering could otherwise hide
    // until the file closes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(line) != line.size() ||
        !file.flush()) {
        throw UserError(log_not_written_text(path, file.errorString()));
    }
}

bool append(const QString& path, const QDateTime& now, const QString& message) {
    QFile file(path);
    const QByteArray line = (QStringLiteral("[%1] %2").arg(
                                 now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), message) +
                             line_end())
                                .toUtf8();
    // The steps run in this order and stop at the first failure, so the file is not opened when
    // its preparation fails.
    return prepare_private_file(path) && file.open(QIODevice::WriteOnly | QIODevice::Append) &&
           file.write(line) == line.size();
}

}  // namespace save_log

}  // namespace meridan
