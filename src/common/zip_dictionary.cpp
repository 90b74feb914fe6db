/*
 * Finds the dictionary size that each LZMA or XZ entry of a ZIP asks for, by reading headers only
 * and decompressing nothing. stated_dictionaries locates the end record, walks the central
 * directory and follows each such entry to its local header. LZMA properties are read there
 * directly, while an XZ entry's byte range goes to xz_dictionary, which walks its streams from the
 * back and hands each block header to block_dictionary. Input comes through the ReadAt callback,
 * so the length of each answer is checked before it is used. UNKNOWN is the largest quint64, so it
 * wins every std::max.
 */
#include "common/zip_dictionary.h"

#include <algorithm>

namespace meridan {

namespace {

// Builds a little-endian number from its top byte down: bytes 34 12 (hex) give 0x12, then 0x1234.
// There is no range check, so the caller must have made sure that at + bytes lies inside b.
quint64 le(const QByteArray& b, qsizetype at, int bytes) {
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// XZ's variable-length integers: 7 bits a byte, at most 9 bytes. False past `end` or when longer.
bool varint(const QByteArray& b, qsizetype& at, qsizetype end, quint64& out) {
    // The low group comes first: 0x80 0x01 gives 0 | (1 << 7) = 128. `at` ends up behind the last
    // byte read, so calls can follow one another. Nine groups make at most 63 bits, so a result
    // also fits a qint64.
    out = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= end) return false;
        const auto byte = static_cast<unsigned char>(b[at++]);
        out |= quint64(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) return true;
    }
    return false;
}

constexpr quint64 LZMA2_FILTER = 0x21;

// The dictionary an XZ block header states (its LZMA2 filter), UNKNOWN when it is no block
// header. `header` starts at the block.
quint64 block_dictionary(const QByteArray& header) {
    if (header.isEmpty() || header[0] == 0) return StatedDictionary::UNKNOWN;
    // The first byte counts four-byte units less one: 2 means a header of 12 bytes, and 255 means
    // 1024, which is why xz_dictionary reads that much for each block.
    const qsizetype size = (qsizetype(static_cast<unsigned char>(header[0])) + 1) * 4;
    if (header.size() < size) return StatedDictionary::UNKNOWN;
    const auto flags = static_cast<unsigned char>(header[1]);
    qsizetype at = 2;
    const qsizetype end = size - 4;  // the CRC32 follows the fields
    quint64 ignored = 0;
    // The two optional sizes are of no use here, but they must be read to bring `at` to the first
    // filter.
    if ((flags & 0x40) && !varint(header, at, end, ignored)) return StatedDictionary::UNKNOWN;
    if ((flags & 0x80) && !varint(header, at, end, ignored)) return StatedDictionary::UNKNOWN;
    quint64 dictionary = 0;
    // The low two flag bits hold the number of filters less one, so the loop runs one to four
    // times.
    for (int f = 0; f <= (flags & 0x03); ++f) {
        quint64 id = 0, props = 0;
        // The bound on props keeps header[at] and the step past the properties inside the header's
        // fields.
        if (!varint(header, at, end, id) || !varint(header, at, end, props) ||
            props > quint64(end - at))
            return StatedDictionary::UNKNOWN;
        if (id == LZMA2_FILTER) {
            if (props != 1) return StatedDictionary::UNKNOWN;
            dictionary =
                std::max(dictionary, lzma2_dictionary(static_cast<unsigned char>(header[at])));
        }
        at += qsizetype(props);
    }
    return dictionary;
}

const QByteArray XZ_MAGIC = QByteArrayLiteral(
    "\xFD"
    "7zXZ\0");

// The largest dictionary of the XZ data in [start, end) of the archive: every block of every
// stream, found through each stream's index from the end backwards (a block header need not
// state its size, the index always does).
quint64 xz_dictionary(qint64 start, qint64 end, const ReadAt& read_at) {
    constexpr qint64 MAX_INDEX = qint64(16) << 20;  // far beyond the index of any real entry
    quint64 dictionary = 0;
    qint64 stream_end = end;
    int streams = 0;
    while (stream_end > start) {
        // Limits how many reads an entry made of countless tiny streams can cause.
        if (++streams > 1024) return StatedDictionary::UNKNOWN;
        // Stream padding: zero bytes, four at a time, between and after streams.
        while (stream_end - 4 >= start && read_at(stream_end - 4, 4) == QByteArray(4, '\0'))
            stream_end -= 4;
        if (stream_end == start) break;
        // A stream has at least a 12-byte header and a 12-byte footer.
        if (stream_end - start < 24) return StatedDictionary::UNKNOWN;
        const QByteArray footer = read_at(stream_end - 12, 12);
        if (footer.size() != 12 || footer.mid(10, 2) != "YZ") return StatedDictionary::UNKNOWN;
        // The footer stores the index size in four-byte units less one: a stored 1 means 8 bytes.
        const qint64 index_size = (qint64(le(footer, 4, 4)) + 1) * 4;
        const qint64 index_start = stream_end - 12 - index_size;
        if (index_size > MAX_INDEX || index_start < start + 12) return StatedDictionary::UNKNOWN;
        const QByteArray index = read_at(index_start, index_size);
        if (index.size() != index_size || index[0] != 0) return StatedDictionary::UNKNOWN;
        qsizetype at = 1;
        quint64 records = 0;
        if (!varint(index, at, index.size(), records)) return StatedDictionary::UNKNOWN;
        std::vector<qint64> padded;
        qint64 blocks_size = 0;
        // The count needs no limit of its own: every record takes at least two bytes, so varint
        // fails once the index is used up.
        for (quint64 r = 0; r < records; ++r) {
            quint64 unpadded = 0, uncompressed = 0;
            if (!varint(index, at, index.size(), unpadded) ||
                !varint(index, at, index.size(), uncompressed) || unpadded == 0 ||
                unpadded > quint64(end - start))
                return StatedDictionary::UNKNOWN;
            // The index leaves out a block's padding, but the next block starts on a multiple of
            // four: 41 becomes 44.
            padded.push_back((qint64(unpadded) + 3) & ~qint64(3));
            blocks_size += padded.back();
            // Checked in every turn, so the sum stops growing long before it could overflow.
            if (blocks_size > index_start - start) return StatedDictionary::UNKNOWN;
        }
        // The blocks lie directly before the index, and the stream header before them. Finding the
        // magic there confirms that the sizes added up.
        const qint64 stream_start = index_start - blocks_size - 12;
        if (stream_start < start || read_at(stream_start, 6) != XZ_MAGIC)
            return StatedDictionary::UNKNOWN;
        qint64 block = stream_start + 12;
        for (const qint64 p : padded) {
            const quint64 d = block_dictionary(read_at(block, 1024));
            if (d == StatedDictionary::UNKNOWN) return d;
            dictionary = std::max(dictionary, d);
            block += p;
        }
        // What lies before this stream is either padding or the end of another stream.
        stream_end = stream_start;
    }
    return dictionary;
}

}  // namespace

// Even properties give 2 and odd ones 3, shifted: 22 gives 2 << 22, or 8 MiB, and 23 gives 3 <<
// 22, or 12 MiB. 40 is a case of its own, one byte short of 4 GiB.
quint64 lzma2_dictionary(unsigned char property) {
    if (property > 40) return StatedDictionary::UNKNOWN;
    if (property == 40) return 0xFFFFFFFFu;
    return quint64(2 | (property & 1)) << (property / 2 + 11);
}

std::vector<StatedDictionary> stated_dictionaries(qint64 size, const ReadAt& read_at) {
    std::vector<StatedDictionary> out;
    // The end record: 22 bytes and a comment of up to 65,535.
    const qint64 tail_start = std::max<qint64>(0, size - 22 - 65535);
    const QByteArray tail = read_at(tail_start, size - tail_start);
    qsizetype eocd = tail.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    while (eocd >= 0 && tail.size() - eocd < 22) eocd = tail.lastIndexOf("PK\x05\x06", eocd - 1);
    if (eocd < 0) return out;
    quint64 count = le(tail, eocd + 10, 2);
    quint64 cd_size = le(tail, eocd + 12, 4);
    quint64 cd_offset = le(tail, eocd + 16, 4);
    qint64 cd_end = tail_start + eocd;
    // The ZIP64 locator is 20 bytes long and stands directly before the end record. If no ZIP64
    // record can be read where it points, the 32-bit values stay in use.
    if (eocd >= 20 && tail.mid(eocd - 20, 4) == "PK\x06\x07") {
        const qint64 z64 = qint64(le(tail, eocd - 20 + 8, 8));
        const QByteArray rec = read_at(z64, 56);
        if (rec.size() == 56 && rec.startsWith("PK\x06\x06")) {
            count = le(rec, 32, 8);
            cd_size = le(rec, 40, 8);
            cd_offset = le(rec, 48, 8);
            cd_end = z64;
        }
    }
    // 46 bytes is the fixed part of a directory record, so a larger count cannot be true. The size
    // check also keeps cd_start from going negative.
    if (cd_size > quint64(cd_end) || count > cd_size / 46) return out;
    // Bytes before the archive (a self-extracting stub) shift every offset the archive states.
    const qint64 cd_start = cd_end - qint64(cd_size);
    // With a directory that is found at 1500 but stated at 1000, the shift is 500. The min keeps
    // it from falling below zero.
    const qint64 shift = cd_start - qint64(std::min<quint64>(cd_offset, quint64(cd_start)));
    const QByteArray cd = read_at(cd_start, qint64(cd_size));
    if (cd.size() != qsizetype(cd_size)) return out;
    qsizetype at = 0;
    for (quint64 i = 0; i < count && at + 46 <= cd.size(); ++i) {
        if (cd.mid(at, 4) != "PK\x01\x02") break;
        const quint64 flags = le(cd, at + 8, 2);
        quint64 method = le(cd, at + 10, 2);
        quint64 compressed = le(cd, at + 20, 4);
        const quint64 uncompressed32 = le(cd, at + 24, 4);
        const qsizetype name_len = qsizetype(le(cd, at + 28, 2));
        const qsizetype extra_len = qsizetype(le(cd, at + 30, 2));
        const qsizetype comment_len = qsizetype(le(cd, at + 32, 2));
        quint64 offset = le(cd, at + 42, 4);
        const qsizetype next = at + 46 + name_len + extra_len + comment_len;
        if (next > cd.size()) break;
        const QByteArray name = cd.mid(at + 46, name_len);
        // ZIP64 sizes and offset, and the real method of a WinZip AES entry.
        for (qsizetype e = at + 46 + name_len; e + 4 <= at + 46 + name_len + extra_len;) {
            const quint64 id = le(cd, e, 2);
            const qsizetype len = qsizetype(le(cd, e + 2, 2));
            const qsizetype data = e + 4;
            if (data + len > at + 46 + name_len + extra_len) break;
            if (id == 0x0001) {
                qsizetype f = data;
                // The ZIP64 field holds only those values whose 32-bit field is all ones, in a
                // fixed order. The uncompressed size comes first, so it has to be stepped over
                // although it is not used.
                if (uncompressed32 == 0xFFFFFFFF && f + 8 <= data + len) f += 8;
                if (compressed == 0xFFFFFFFF && f + 8 <= data + len) {
                    compressed = le(cd, f, 8);
                    f += 8;
                }
                if (offset == 0xFFFFFFFF && f + 8 <= data + len) offset = le(cd, f, 8);
            } else if (id == 0x9901 && len >= 7) {
                method = le(cd, data + 5, 2);
            }
            e = data + len;
        }
        at = next;
        StatedDictionary s;
        // Kept as the directory states it; the shift is applied only to the reads below.
        s.local_offset = qint64(offset);
        s.raw_name = name;
        // Encrypted data would not show its headers in the clear, so such an entry keeps a
        // dictionary of 0.
        if ((method != 14 && method != 95) || (flags & 1)) {
            out.push_back(std::move(s));
            continue;
        }
        const qint64 local = qint64(offset) + shift;
        const QByteArray head = read_at(local, 30);
        if (head.size() != 30 || !head.startsWith("PK\x03\x04")) {
            out.push_back(std::move(s));
            continue;
        }
        // The name and extra lengths are taken from the local header, since they may differ from
        // those in the directory.
        const qint64 data = local + 30 + qint64(le(head, 26, 2)) + qint64(le(head, 28, 2));
        if (method == 14) {
            // LZMA: a version (2 bytes), the size of the properties (2), then the properties:
            // one byte of lc/lp/pb and the dictionary size (4).
            const QByteArray props = read_at(data, 9);
            if (props.size() == 9 && le(props, 2, 2) >= 5) s.dictionary = le(props, 5, 4);
        } else {
            const qint64 end = data + qint64(compressed);
            s.dictionary = compressed > quint64(size) ? StatedDictionary::UNKNOWN
                                                      : xz_dictionary(data, end, read_at);
        }
        out.push_back(std::move(s));
    }
    // Sorting puts equal offsets side by side, which std::unique needs. As the sort is stable, the
    // record listed first in the directory is the one kept.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.local_offset < b.local_offset; });
    // Two records of one local header are one entry to the reader.
    out.erase(
        std::unique(out.begin(), out.end(),
                    [](const auto& a, const auto& b) { return a.local_offset == b.local_offset; }),
        out.end());
    return out;
}

}  // namespace meridan
