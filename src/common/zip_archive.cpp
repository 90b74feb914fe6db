#include "common/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <algorithm>

#include "common/zip_dictionary.h"

#ifndef _WIN32
#include <locale.h>

#include <clocale>
#endif

namespace meridan {

namespace {

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

#ifndef _WIN32
// libarchive turns entry names into the thread's locale charset. Under a "C" locale, which a
// service or a test run may well have, a name marked as UTF-8 with Thai letters then comes back
// as no name at all. While a header is read the thread therefore runs under a UTF-8 locale; names
// that are not marked as UTF-8 pass through as their stored bytes.
locale_t utf8_locale() {
    static const locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            if (locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t(nullptr))) return l;
        }
        return locale_t(nullptr);
    }();
    return loc;
}

class Utf8Names {
  public:
    Utf8Names() : previous_(utf8_locale() ? uselocale(utf8_locale()) : locale_t(nullptr)) {}
    ~Utf8Names() {
        if (previous_) uselocale(previous_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

  private:
    locale_t previous_;
};
#else
// Nothing to switch on Windows (see NameInEntry). (Not trivial, so that the guards above draw no
// unused-variable warning.)
struct Utf8Names {
    Utf8Names() {}
};
#endif

QString archive_text(archive* a) {
    const char* s = archive_error_string(a);
    return s ? QString::fromLocal8Bit(s) : QStringLiteral("unknown error");
}

// An entry's name as the reader gives it. On Linux libarchive converts only the names marked as
// UTF-8 (by the flag or by Info-ZIP's Unicode path field) and gives every other name as its stored
// bytes, which decode_zip_name reads; Windows must come to the same name for the same archive,
// whatever its code pages.
//
// Windows' libarchive keeps a converted name as wide text only and an unconverted one as bytes
// only, and turns one form into the other in the C runtime's locale: "C" here (the program never
// sets one), where a byte is the character of the same number, so the wide text of Thai bytes is
// Latin-1 nonsense. Its readers are opened with "compat-2x", so that no unmarked name is converted
// whatever that locale (under any other than "C" libarchive reads them in the OEM code page: 437
// or 850 on a Windows not set to Thai). A name with a letter from U+0100 up can only be a
// converted one; for any other the two forms read back alike, and a second reader (the probe)
// tells them apart: it takes unmarked names as code page 437, where no byte from 0x80 up is the
// character of its own number, so a converted name reads the same in both readers and an
// unconverted one does not.
struct NameInEntry {
    QString name;      // when the entry alone tells it
    QByteArray bytes;  // else: the name's bytes,
    QString wide;      // its wide text,
    bool settled = true;
};

NameInEntry read_name(archive_entry* e) {
    NameInEntry n;
#ifdef _WIN32
    const char* bytes = archive_entry_pathname(e);
    const wchar_t* wide = archive_entry_pathname_w(e);
    if (!bytes) {
        if (wide) n.name = QString::fromWCharArray(wide);
        return n;
    }
    n.bytes = QByteArray(bytes);
    const bool ascii = std::all_of(n.bytes.cbegin(), n.bytes.cend(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || !wide) {
        n.name = decode_zip_name(n.bytes);
        return n;
    }
    n.wide = QString::fromWCharArray(wide);
    n.settled = false;
#else
    if (const char* raw = archive_entry_pathname(e)) n.name = decode_zip_name(QByteArray(raw));
#endif
    return n;
}

bool same_name(const NameInEntry& a, const NameInEntry& b) {
    return a.settled == b.settled && a.name == b.name && a.bytes == b.bytes && a.wide == b.wide;
}

/// `probe`: the probe reader's wide text of the same entry.
QString settled_name(const NameInEntry& n, const QString& probe) {
    if (n.settled) return n.name;
    return probe == n.wide ? n.wide : decode_zip_name(n.bytes);
}

}  // namespace

struct ZipArchive::Source {
    QString path;      // when read from disk
    QByteArray bytes;  // when read from memory
    bool in_memory = false;
    // Each entry's name as the reader gave it when the archive was listed, which tells a file
    // replaced since then without a second (probe) walk.
    std::vector<NameInEntry> listed;
    // The LZMA/XZ dictionary each entry states (0 for any other).
    std::vector<quint64> dictionaries;
};

namespace {

// An archive of no entries is only its end record, which the seekable reader does not take for a
// ZIP; for the user it is a ZIP without anything in it.
bool is_empty_archive(const QByteArray& head) {
    return head.size() >= 22 && head.startsWith(QByteArrayLiteral("PK\x05\x06")) && head[8] == 0 &&
           head[9] == 0 && head[10] == 0 && head[11] == 0;
}

QByteArray head_of(const ZipArchive::Source& src) {
    if (src.in_memory) return src.bytes.left(22);
    QFile f(src.path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(22);
}

enum class Names { Stored, Probe };

// A new reader on the source, positioned before its first header. Throws ZipOpenError.
ArchiveHandle open_reader(const ZipArchive::Source& src, const QByteArray& password,
                          Names names = Names::Stored) {
    ArchiveHandle a(archive_read_new());
    if (!a) throw ZipOpenError(QStringLiteral("out of memory"));
    // The seekable reader works from the central directory, so entries stored with a data
    // descriptor and the directory's own damage are handled as the directory says.
    archive_read_support_format_zip_seekable(a.get());
#ifdef _WIN32
    // The probe reads no data, so it may skip the CRCs, and must: the one of the Unicode path
    // field is of the stored bytes, which its name no longer is.
    const char* options =
        names == Names::Probe ? "zip:hdrcharset=CP437,zip:ignorecrc32=1" : "zip:compat-2x=1";
    if (archive_read_set_options(a.get(), options) != ARCHIVE_OK) {
        throw ZipOpenError(archive_text(a.get()));
    }
#else
    (void)names;
#endif
    if (!password.isEmpty()) archive_read_add_passphrase(a.get(), password.constData());
    int rc;
    if (src.in_memory) {
        rc = archive_read_open_memory(a.get(), src.bytes.constData(), size_t(src.bytes.size()));
    } else {
#ifdef _WIN32
        rc = archive_read_open_filename_w(
            a.get(), reinterpret_cast<const wchar_t*>(src.path.utf16()), 64 * 1024);
#else
        rc =
            archive_read_open_filename(a.get(), QFile::encodeName(src.path).constData(), 64 * 1024);
#endif
    }
    if (rc != ARCHIVE_OK) {
        throw ZipOpenError(archive_text(a.get()));
    }
    return a;
}

}  // namespace

struct ZipArchive::Spare {
    ArchiveHandle reader;
    int next = 0;  // the entry whose header the reader reads next
    QByteArray password;
};

struct ZipEntryStream::State {
    std::shared_ptr<const ZipArchive::Source> source;
    ArchiveHandle reader;
    QString name;
    qint64 given = 0;
    qint64 max_bytes = 0;
    bool ended = false;
    std::weak_ptr<ZipArchive::Spare> home;
    int index = 0;
    int count = 0;  // the archive's entries
    QByteArray password;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // A reader that has not failed goes back to its archive for the entries after this one; the
    // rest of this entry's data is skipped, unread, by the next header. After the last entry it
    // has nothing more to give, and the file is not kept open (Windows would keep it from being
    // moved or deleted) for nothing.
    ~State() {
        if (!reader || index + 1 >= count) return;
        if (const std::shared_ptr<ZipArchive::Spare> spare = home.lock()) {
            spare->reader = std::move(reader);
            spare->next = index + 1;
            spare->password = password;
        }
    }
};

ZipArchive::ZipArchive() = default;
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

namespace {

// The probe reader's wide names of the entries 0..last (fewer if the archive ends sooner).
std::vector<QString> probe_names(const ZipArchive::Source& src, int last) {
    std::vector<QString> out;
    ArchiveHandle a = open_reader(src, {}, Names::Probe);
    archive_entry* e = nullptr;
    while (int(out.size()) <= last) {
        const int rc = archive_read_next_header(a.get(), &e);
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) break;
        const wchar_t* w = archive_entry_pathname_w(e);
        out.push_back(w ? QString::fromWCharArray(w) : QString());
    }
    return out;
}

// The dictionaries from the archive's own bytes, matched to libarchive's entries: one for one
// when both count the same entries (both go by the local headers' order), else by name.
std::vector<quint64> dictionaries_of(const ZipArchive::Source& src,
                                     const std::vector<ZipEntryInfo>& entries) {
    std::vector<StatedDictionary> stated;
    if (src.in_memory) {
        stated = stated_dictionaries(src.bytes.size(), [&](qint64 at, qint64 length) {
            if (at < 0 || at >= src.bytes.size()) return QByteArray();
            return src.bytes.mid(qsizetype(at), qsizetype(length));
        });
    } else {
        QFile f(src.path);
        if (!f.open(QIODevice::ReadOnly)) return std::vector<quint64>(entries.size(), 0);
        stated = stated_dictionaries(f.size(), [&](qint64 at, qint64 length) {
            if (at < 0 || !f.seek(at)) return QByteArray();
            return f.read(length);
        });
    }
    std::vector<quint64> out(entries.size(), 0);
    if (stated.size() == entries.size()) {
        for (size_t i = 0; i < out.size(); ++i) out[i] = stated[i].dictionary;
        return out;
    }
    QHash<QString, quint64> by_name;
    for (const StatedDictionary& s : stated) {
        if (s.dictionary == 0) continue;
        quint64& d = by_name[decode_zip_name(s.raw_name)];
        d = std::max(d, s.dictionary);
    }
    for (size_t i = 0; i < out.size(); ++i) out[i] = by_name.value(entries[i].name, 0);
    return out;
}

std::vector<ZipEntryInfo> list_entries(ZipArchive::Source& src) {
    std::vector<ZipEntryInfo> out;
    if (is_empty_archive(head_of(src))) return out;
    const Utf8Names guard;
    ArchiveHandle a = open_reader(src, {});
    archive_entry* e = nullptr;
    std::vector<NameInEntry> names;
    for (;;) {
        const int rc = archive_read_next_header(a.get(), &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            throw ZipOpenError(archive_text(a.get()));
        }
        ZipEntryInfo info;
        info.index = int(out.size());
        names.push_back(read_name(e));
        info.encrypted = archive_entry_is_encrypted(e) != 0;
        info.directory = archive_entry_filetype(e) == AE_IFDIR;
        info.size = archive_entry_size_is_set(e) ? qint64(archive_entry_size(e)) : -1;
        out.push_back(std::move(info));
    }
    // One probe for all the names that need it.
    std::vector<QString> probes;
    if (std::any_of(names.cbegin(), names.cend(), [](const NameInEntry& n) { return !n.settled; }))
        probes = probe_names(src, int(names.size()) - 1);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].name = settled_name(names[i], i < probes.size() ? probes[i] : QString());
    }
    src.listed = std::move(names);
    src.dictionaries = dictionaries_of(src, out);
    return out;
}

}  // namespace

ZipArchive ZipArchive::open_file(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.isFile()) {
        throw ZipOpenError(fi.exists() ? QStringLiteral("not a file")
                                       : QStringLiteral("file not found"));
    }
    auto src = std::make_shared<Source>();
    src->path = path;
    ZipArchive z;
    z.entries_ = list_entries(*src);
    z.source_ = std::move(src);
    z.spare_ = std::make_shared<Spare>();
    return z;
}

ZipArchive ZipArchive::open_memory(const QByteArray& bytes) {
    auto src = std::make_shared<Source>();
    src->bytes = bytes;
    src->in_memory = true;
    ZipArchive z;
    z.entries_ = list_entries(*src);
    z.source_ = std::move(src);
    z.spare_ = std::make_shared<Spare>();
    return z;
}

const std::vector<ZipEntryInfo>& ZipArchive::entries() const {
    return entries_;
}

const ZipEntryInfo* ZipArchive::find(const QString& name) const {
    for (const ZipEntryInfo& e : entries_) {
        if (e.name.compare(name, Qt::CaseInsensitive) == 0) return &e;
    }
    return nullptr;
}

ZipEntryStream ZipArchive::open_entry(int index, const QByteArray& password,
                                      qint64 max_bytes) const {
    if (index < 0 || size_t(index) >= entries_.size()) {
        throw UserError(zip_no_entry_text(index + 1));
    }
    const QString& name = entries_[size_t(index)].name;
    // A stated size beyond the bound is refused at once; one within it proves nothing, the stream
    // counts what it really gives.
    if (entries_[size_t(index)].size > max_bytes) throw ZipTooLarge(name, max_bytes);
    // Before the decoder is made: it would take the stated dictionary at once.
    if (const quint64 d = source_->dictionaries[size_t(index)]; d > quint64(MAX_DICTIONARY_BYTES))
        throw ZipDictionaryTooLarge(name, d, MAX_DICTIONARY_BYTES);
    const auto changed = [&] {
        const QString why = ZIP_CHANGED_REASON;
        return ZipError(zip_read_error_text(name, why), why);
    };
    auto state = std::make_unique<ZipEntryStream::State>();
    state->source = source_;
    state->name = name;
    state->max_bytes = max_bytes;
    state->home = spare_;
    state->index = index;
    state->count = int(entries_.size());
    state->password = password;
    {
        const Utf8Names guard;
        int next = 0;  // the entry whose header the reader reads next
        if (spare_ && spare_->reader && spare_->next <= index && spare_->password == password) {
            state->reader = std::move(spare_->reader);
            next = spare_->next;
        } else {
            try {
                state->reader = open_reader(*source_, password);
            } catch (const ZipOpenError&) {
                throw changed();
            }
        }
        archive_entry* e = nullptr;
        for (;; ++next) {
            const int rc = archive_read_next_header(state->reader.get(), &e);
            if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
                state->reader.reset();
                throw changed();
            }
            if (next == index) break;
        }
        // The file on disk may have been replaced since it was listed.
        if (!same_name(read_name(e), source_->listed[size_t(index)])) {
            state->reader.reset();
            throw changed();
        }
    }
    return ZipEntryStream(std::move(state));
}

QByteArray ZipArchive::read_entry(int index, const QByteArray& password, qint64 max_bytes) const {
    ZipEntryStream stream = open_entry(index, password, max_bytes);
    QByteArray data;
    const qint64 stated = entries_[size_t(index)].size;
    // The stated size is only a hint: it never decides how much memory is taken up front.
    if (stated > 0)
        data.reserve(qsizetype(std::min<qint64>({stated, max_bytes, qint64(64) << 20})));
    char buffer[256 * 1024];
    for (;;) {
        const qint64 n = stream.read(buffer, sizeof buffer);
        if (n == 0) break;
        data.append(buffer, qsizetype(n));
    }
    return data;
}

ZipEntryStream::ZipEntryStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;

const QString& ZipEntryStream::name() const {
    return state_->name;
}

qint64 ZipEntryStream::read(char* buffer, qint64 max) {
    if (state_->ended || max <= 0) return 0;
    // One byte more than the bound is asked for, so that an entry of exactly the bound passes.
    max = std::min(max, state_->max_bytes - state_->given + 1);
    const la_ssize_t n = archive_read_data(state_->reader.get(), buffer, size_t(max));
    if (n < 0) {
        // Everything past a failure is suspect; the stream stays failed.
        const QString why = archive_text(state_->reader.get());
        state_->reader.reset();
        state_->ended = true;
        throw ZipError(zip_read_error_text(state_->name, why), why);
    }
    if (n == 0) state_->ended = true;
    state_->given += n;
    if (state_->given > state_->max_bytes) {
        state_->reader.reset();
        state_->ended = true;
        throw ZipTooLarge(state_->name, state_->max_bytes);
    }
    return qint64(n);
}

ZipEntryDevice::ZipEntryDevice(ZipEntryStream stream, QObject* parent)
    : QIODevice(parent), stream_(std::move(stream)) {
    open(QIODevice::ReadOnly);
}

qint64 ZipEntryDevice::readData(char* data, qint64 max) {
    // QIODevice asks for nothing after every full buffer; that is no end of the entry.
    if (max <= 0) return 0;
    if (failed_ || at_end_) return -1;
    try {
        const qint64 n = stream_.read(data, max);
        if (n == 0) {
            at_end_ = true;
            return -1;
        }
        return n;
    } catch (const UserError& e) {
        failed_ = true;
        setErrorString(e.text());
        return -1;
    }
}

QString decode_zip_name(const QByteArray& raw) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = utf8(raw);
    if (!utf8.hasError()) return name;
    // Code page 874: ASCII below 0x80, the Thai block at 0xA1-0xFB, a few punctuation marks.
    static const char16_t high[32] = {
        0x20AC, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x2026, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
        0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD};
    name.clear();
    name.reserve(raw.size());
    for (const char ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            name.append(QChar(b));
        } else if (b < 0xA0) {
            name.append(QChar(high[b - 0x80]));
        } else if (b == 0xA0) {
            name.append(QChar(0x00A0));
        } else if ((b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB)) {
            name.append(QChar(char16_t(0x0E01 + (b - 0xA1))));
        } else {
            name.append(QChar(0xFFFD));
        }
    }
    return name;
}

}  // namespace meridan
