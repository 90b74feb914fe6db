/*
 * Appends bytes to one temporary file and reads them back from any offset. Both calls record where
 * the file position ends up, so a seek is made only when the next call starts elsewhere.
 */
#include "hdc/hdc_spill.h"

#include <QDir>

#include "common/user_error.h"
#include "hdc/hdc_texts.h"

namespace meridan {

void SpillFile::fail() const {
    // Without a file, as when a read comes before any append, the error names the temporary
    // folder.
    const QString path = file_ ? file_->fileName() : QDir::tempPath();
    const QString why = file_ ? file_->errorString() : QString();
    throw UserError(spill_failed_text(path, why));
}

std::uint64_t SpillFile::append(const void* data, std::size_t bytes) {
    if (!file_) {
        file_ = std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                                 QStringLiteral("/meridan-merge-XXXXXX"));
        if (!file_->open()) fail();
    }
    if (at_ != size_ && !file_->seek(qint64(size_))) fail();
    const std::uint64_t begin = size_;
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const qint64 n = file_->write(p, qint64(bytes));
        // A write may take only part of the bytes; zero counts as failure, or the loop would never
        // end.
        if (n <= 0) fail();
        p += n;
        bytes -= std::size_t(n);
        size_ += std::uint64_t(n);
    }
    at_ = size_;
    return begin;
}

void SpillFile::read(std::uint64_t at, void* to, std::size_t bytes) {
    if (!file_ || at + bytes > size_) fail();
    if (at_ != at && !file_->seek(qint64(at))) fail();
    char* p = static_cast<char*>(to);
    std::size_t left = bytes;
    while (left > 0) {
        const qint64 n = file_->read(p, qint64(left));
        if (n <= 0) fail();
        p += n;
        left -= std::size_t(n);
    }
    // After 16 bytes read at 32 this is 48, so a read from 48 skips the seek.
    at_ = at + bytes;
}

}  // namespace meridan
