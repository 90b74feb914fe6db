// The smallest .xls that FreeXL reads: a BIFF8 "Workbook" stream (globals with XF records for
// General and two built-in date formats, one sheet with NUMBER and LABEL cells) in an OLE2
// compound file of 512-byte sectors. FreeXL cannot write, and no binary sample is kept in the tree.
#include <QDate>
#include <QtEndian>
#include <cmath>
#include <cstring>

#include "ktb/report_fixtures.h"

namespace meridan::test {
namespace {

// Builds a whole .xls file in memory, from the inside out. workbook_stream() makes the BIFF
// records with record(), filling their payloads through the little-endian put helpers, and returns
// the globals followed by the sheet. make_xls() pads that stream to whole sectors and derives the
// sector numbers from its length, so the stream has to be finished before the header, directory
// and allocation table are written. The final order of these blocks must agree with the sector
// numbers they carry.
void put16(QByteArray& b, quint16 v) {
    char x[2];
    qToLittleEndian(v, x);
    b.append(x, 2);
}
void put32(QByteArray& b, quint32 v) {
    char x[4];
    qToLittleEndian(v, x);
    b.append(x, 4);
}
void put64f(QByteArray& b, double v) {
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    char x[8];
    qToLittleEndian(bits, x);
    b.append(x, 8);
}

// Writes type, length and payload. The length has 16 bits and nothing here splits a payload, so
// each must fit one record; a number cell has 14 bytes and takes 18 with its header.
void record(QByteArray& out, quint16 type, const QByteArray& payload) {
    put16(out, type);
    put16(out, quint16(payload.size()));
    out += payload;
}

QByteArray bof(quint16 kind) {
    QByteArray p;
    put16(p, 0x0600);
    put16(p, kind);
    put16(p, 0x0DBB);
    put16(p, 0x07CC);
    put32(p, 0);
    put32(p, 0x06);
    return p;
}

QByteArray xf(quint16 format) {
    QByteArray p;
    put16(p, 0);       // font
    put16(p, format);  // number format
    put16(p, 0x0001);  // locked cell XF
    p.append(14, '\0');
    return p;
}

/// Days since 1899-12-30 for the 1900 date system (after its fictitious 29 February).
double serial_of(const XDate& d) {
    // This origin makes serials right from 1900-03-01, which gives 61; 2024-03-05 at 12:00 gives
    // 45356.5.
    const QDate origin(1899, 12, 30);
    return double(origin.daysTo(QDate(d.year, d.month, d.day))) +
           (d.hour * 3600 + d.minute * 60 + d.second) / 86400.0;
}

QByteArray workbook_stream(const std::vector<XRow>& rows) {
    size_t cols = 0;
    for (const auto& r : rows) cols = std::max(cols, r.size());

    QByteArray sheet;
    record(sheet, 0x0809, bof(0x0010));
    QByteArray dim;
    put32(dim, 0);
    put32(dim, quint32(rows.size()));
    put16(dim, 0);
    put16(dim, quint16(cols));
    put16(dim, 0);
    record(sheet, 0x0200, dim);
    // Each record carries its own row and column, so a cell of none of the kinds below is left out
    // as a gap.
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const XCell& cell = rows[r][c];
            QByteArray p;
            put16(p, quint16(r));
            put16(p, quint16(c));
            if (auto* s = std::get_if<QString>(&cell)) {
                put16(p, 0);
                put16(p, quint16(s->size()));
                // Flag for 16-bit characters; the count before it is in UTF-16 units, so "ab" has
                // count 2 and four bytes.
                p.append('\x01');
                for (QChar ch : *s) put16(p, ch.unicode());
                record(sheet, 0x0204, p);
            } else if (auto* d = std::get_if<double>(&cell)) {
                put16(p, 0);
                put64f(p, *d);
                record(sheet, 0x0203, p);
            } else if (auto* n = std::get_if<XNumber>(&cell)) {
                put16(p, 0);
                put64f(p, n->value);
                record(sheet, 0x0203, p);
            } else if (auto* t = std::get_if<XDate>(&cell)) {
                const bool with_time = t->hour || t->minute || t->second;
                // Indexes into the XF records in the order they are written to globals: 1 is
                // format 14, a date, and 2 is format 22, date and time.
                put16(p, with_time ? 2 : 1);
                put64f(p, serial_of(*t));
                record(sheet, 0x0203, p);
            }
        }
    }
    record(sheet, 0x000A, {});

    QByteArray globals;
    record(globals, 0x0809, bof(0x0005));
    QByteArray cp;
    put16(cp, 1200);
    record(globals, 0x0042, cp);
    QByteArray dm;
    put16(dm, 0);
    record(globals, 0x0022, dm);
    record(globals, 0x00E0, xf(0));
    record(globals, 0x00E0, xf(14));
    record(globals, 0x00E0, xf(22));
    // Streams under 4096 bytes would belong in the mini stream; filler records keep this one above.
    const QByteArray filler(2000, ' ');
    // With these two the globals come to 4134 bytes, so even a report without rows passes the
    // limit.
    record(globals, 0x005C, filler);
    record(globals, 0x005C, filler);
    const QString name = QStringLiteral("Report");
    QByteArray bs;
    put32(bs, 0);  // patched below
    bs.append('\0');
    bs.append('\0');
    bs.append(char(name.size()));
    bs.append('\0');
    bs += name.toLatin1();
    const qsizetype bs_at = globals.size() + 4;
    record(globals, 0x0085, bs);
    record(globals, 0x000A, {});
    // Only now is the length of the globals final, and it is also where the sheet begins; bs_at
    // skipped the record's four header bytes.
    qToLittleEndian(quint32(globals.size()), globals.data() + bs_at);
    return globals + sheet;
}

// Makes one 128-byte entry. The name field has 64 bytes including a closing zero, so a name can
// have 31 characters; an unused entry has length 0.
QByteArray dir_entry(const QString& name, quint8 type, quint32 child, quint32 start, quint32 size) {
    QByteArray e;
    QByteArray n;
    for (QChar ch : name) put16(n, ch.unicode());
    put16(n, 0);
    e += n;
    e.append(64 - n.size(), '\0');
    put16(e, name.isEmpty() ? 0 : quint16(n.size()));
    e.append(char(type));
    e.append(char(1));
    put32(e, 0xFFFFFFFF);
    put32(e, 0xFFFFFFFF);
    put32(e, child);
    e.append(16 + 4 + 16, '\0');
    put32(e, start);
    put32(e, size);
    put32(e, 0);
    return e;
}

}  // namespace

QByteArray make_xls(const std::vector<XRow>& rows) {
    QByteArray stream = workbook_stream(rows);
    const quint32 size = quint32(stream.size());
    // The outer remainder keeps a full last sector from gaining another: 5000 bytes get 120 more,
    // 5120 get none.
    stream.append((512 - stream.size() % 512) % 512, '\0');
    const quint32 w = quint32(stream.size() / 512);
    // The table has to cover its own sectors too, at 128 entries each: 126 stream sectors fit with
    // one, 127 need two.
    quint32 fat_sectors = 1;
    while (w + 1 + fat_sectors > fat_sectors * 128) ++fat_sectors;
    const quint32 dir_sector = w;

    QByteArray header;
    header += QByteArray::fromHex("D0CF11E0A1B11AE1");
    header.append(16, '\0');
    put16(header, 0x003E);
    put16(header, 0x0003);
    put16(header, 0xFFFE);
    put16(header, 9);
    put16(header, 6);
    header.append(6, '\0');
    put32(header, 0);
    put32(header, fat_sectors);
    put32(header, dir_sector);
    put32(header, 0);
    put32(header, 4096);
    put32(header, 0xFFFFFFFE);
    put32(header, 0);
    put32(header, 0xFFFFFFFE);
    put32(header, 0);
    for (quint32 i = 0; i < 109; ++i)
        put32(header, i < fat_sectors ? dir_sector + 1 + i : 0xFFFFFFFF);

    QByteArray dir;
    dir += dir_entry(QStringLiteral("Root Entry"), 5, 1, 0xFFFFFFFE, 0);
    dir += dir_entry(QStringLiteral("Workbook"), 2, 0xFFFFFFFF, 0, size);
    dir += dir_entry(QString(), 0, 0xFFFFFFFF, 0, 0);
    dir += dir_entry(QString(), 0, 0xFFFFFFFF, 0, 0);

    QByteArray fat;
    // Each entry names the next sector: three stream sectors give 1, 2, end of chain.
    for (quint32 i = 0; i < w; ++i) put32(fat, i + 1 < w ? i + 1 : 0xFFFFFFFE);
    put32(fat, 0xFFFFFFFE);
    for (quint32 i = 0; i < fat_sectors; ++i) put32(fat, 0xFFFFFFFD);
    while (fat.size() < qsizetype(fat_sectors) * 512) put32(fat, 0xFFFFFFFF);

    return header + stream + dir + fat;
}

}  // namespace meridan::test
