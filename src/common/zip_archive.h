#pragma once
// Reading ZIP archives that come from outside: the protected claim files, the 43-file exports and
// the packages of .xlsx workbooks. One reader serves them all; it opens what 7-Zip, WinZip,
// Info-ZIP and libzip write: WinZip AES (AE-1 and AE-2, 128/192/256-bit keys), the traditional
// encryption, stored, deflated, bzip2 and LZMA entries (the last two without encryption), ZIP64,
// names in UTF-8 or in the old code page, entries in folders.
//
// Every entry is checked while it is read: a wrong password, a damaged or truncated entry fails
// with the authentication code (AES) or the CRC (everything else) at the latest when the entry has
// been read to its end.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <memory>
#include <vector>

#include "common/common_texts.h"
#include "common/user_error.h"

namespace meridan {

/// One entry as the archive lists it; no password is needed for this.
struct ZipEntryInfo {
    int index = 0;           ///< position in the archive, from 0
    QString name;            ///< the full name with its folders, "/" between them
    bool encrypted = false;  ///< the entry carries the encryption bit
    bool directory = false;
    qint64 size = -1;  ///< uncompressed size as the archive states it; -1 when unknown
};

/// A failure of the ZIP reader: the text for the user, and the reader's own reason alone, for
/// callers that word the message themselves.
class ZipError : public UserError {
  public:
    ZipError(const QString& text, const QString& reason) : UserError(text), reason_(reason) {}
    const QString& reason() const { return reason_; }

  private:
    QString reason_;
};

/// The archive cannot be opened as a ZIP at all: missing, unreadable, not a ZIP, damaged directory.
class ZipOpenError : public ZipError {
  public:
    explicit ZipOpenError(const QString& reason) : ZipError(zip_open_error_text(reason), reason) {}
};

/// An entry holds more than the reader of it takes. `limit` is that bound in bytes.
class ZipTooLarge : public ZipError {
  public:
    ZipTooLarge(const QString& entry, qint64 limit)
        : ZipError(zip_too_large_text(entry, size_text(limit)),
                   zip_too_large_reason(size_text(limit))),
          limit_(limit) {}
    qint64 limit() const { return limit_; }

    /// A size for the user: GB or MB where it is a whole number of them, else bytes.
    static QString size_text(qint64 bytes) {
        const qint64 mb = bytes / (1024 * 1024);
        if (bytes % (1024 * 1024) != 0 || mb == 0) return bytes_text(bytes);
        if (mb % 1024 == 0) return QStringLiteral("%1 GB").arg(mb / 1024);
        return QStringLiteral("%1 MB").arg(mb);
    }

  private:
    qint64 limit_;
};

/// An LZMA or XZ entry states a dictionary larger than the reader gives any entry: its decoder
/// would take that much memory at once, whatever the entry holds. `limit` is the bound in bytes;
/// `stated` is StatedDictionary::UNKNOWN where the XZ structure that tells it is damaged.
class ZipDictionaryTooLarge : public ZipError {
  public:
    ZipDictionaryTooLarge(const QString& entry, quint64 stated, qint64 limit)
        : ZipError(zip_dictionary_text(entry, stated_text(stated), ZipTooLarge::size_text(limit)),
                   zip_dictionary_reason(stated_text(stated), ZipTooLarge::size_text(limit))),
          limit_(limit) {}
    qint64 limit() const { return limit_; }

  private:
    static QString stated_text(quint64 stated) {
        return stated > quint64(0xFFFFFFFFu) ? ZIP_DICTIONARY_UNKNOWN_SIZE

                                             : ZipTooLarge::size_text(qint64(stated));
    }
    qint64 limit_;
};

class ZipEntryStream;

/// A ZIP archive on disk or in memory, with its entry list. Opening reads the directory only.
/// Entries stand in the order in which the archive holds them, which is the directory's order for
/// every common writer. Each read opens the archive anew, so one ZipArchive can serve several
/// streams, one after another or at once; it is not shared between threads. Reading the entries
/// in the archive's order walks its headers once in all.
class ZipArchive {
  public:
    /// Throws ZipOpenError with a text for the user when the file is no readable ZIP.
    static ZipArchive open_file(const QString& path);
    /// The bytes are kept (shared, not copied) as long as the archive or a stream lives.
    static ZipArchive open_memory(const QByteArray& bytes);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    const std::vector<ZipEntryInfo>& entries() const;
    /// The first entry whose name equals `name` without regard to case, or nullptr.
    const ZipEntryInfo* find(const QString& name) const;

    /// Opens an entry for reading, decrypting with `password` (its bytes as they are; callers pass
    /// UTF-8) where the entry is encrypted. Throws UserError when the entry cannot be opened,
    /// ZipTooLarge when the archive states more than `max_bytes` for it, and ZipDictionaryTooLarge
    /// when it states an LZMA/XZ dictionary beyond MAX_DICTIONARY_BYTES; the stream itself fails
    /// with ZipTooLarge as soon as it has given more than `max_bytes`, whatever the archive states.
    ZipEntryStream open_entry(int index, const QByteArray& password = {},
                              qint64 max_bytes = DEFAULT_MAX_STREAM_BYTES) const;

    /// Reads a whole entry into memory. Throws UserError on any failure, and when the entry holds
    /// more than `max_bytes` (checked while reading, whatever the archive states).
    QByteArray read_entry(int index, const QByteArray& password = {},
                          qint64 max_bytes = DEFAULT_MAX_ENTRY_BYTES) const;

    /// What read_entry takes at most unless told otherwise.
    static constexpr qint64 DEFAULT_MAX_ENTRY_BYTES = qint64(2047) * 1024 * 1024;
    /// What a stream gives at most unless told otherwise: far beyond any file the program reads,
    /// yet a bound on what a damaged or crafted entry can make a reader go through.
    static constexpr qint64 DEFAULT_MAX_STREAM_BYTES = qint64(4) * 1024 * 1024 * 1024;
    /// The largest LZMA/XZ dictionary an entry may state. 7-Zip's strongest setting ("Ultra")
    /// takes 64 MB; this leaves room for other writers and keeps a crafted entry from making the
    /// decoder take gigabytes.
    static constexpr qint64 MAX_DICTIONARY_BYTES = qint64(256) * 1024 * 1024;

    struct Source;
    struct Spare;

  private:
    ZipArchive();
    std::shared_ptr<const Source> source_;
    // The reader of the last stream once that stream is done with it, for the next entry on:
    // entries read in order then cost one header each, not a walk over every header before them.
    std::shared_ptr<Spare> spare_;
    std::vector<ZipEntryInfo> entries_;
};

/// An entry being read, decrypted and decompressed. Move-only.
class ZipEntryStream {
  public:
    ZipEntryStream(ZipEntryStream&&) noexcept;
    ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
    ~ZipEntryStream();

    /// Reads up to `max` bytes into `buffer`; 0 at the entry's end, which is reached only after its
    /// check has passed. Throws ZipError on a wrong password, damage or an unsupported method.
    qint64 read(char* buffer, qint64 max);

    const QString& name() const;

    struct State;

  private:
    friend class ZipArchive;
    explicit ZipEntryStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

/// An entry as a sequential QIODevice, for readers that take one (XML). A failure of the entry
/// ends the device with an error string (errorString()) instead of an exception.
class ZipEntryDevice : public QIODevice {
  public:
    explicit ZipEntryDevice(ZipEntryStream stream, QObject* parent = nullptr);
    bool isSequential() const override { return true; }
    /// True once the entry has failed; errorString() then tells why.
    bool failed() const { return failed_; }

  protected:
    qint64 readData(char* data, qint64 max) override;
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    ZipEntryStream stream_;
    bool failed_ = false;
    bool at_end_ = false;
};

/// The name of an entry from its stored bytes: UTF-8 when they are valid UTF-8, otherwise the Thai
/// Windows code page 874 (which is what Thai Windows tools write when they do not mark UTF-8).
QString decode_zip_name(const QByteArray& raw);

}  // namespace meridan
