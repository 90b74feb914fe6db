#pragma once
// The parts of an .xlsx package read as XML with QXmlStreamReader: the package's and the
// workbook's relationships, the workbook part, the shared strings and the cell formats of the
// styles; and the bounds of what a workbook may make the reader hold.

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/zip_archive.h"

namespace meridan::xlsx {

using Xml = QXmlStreamReader;

// What a workbook may make this reader hold, whatever it claims. Cells are counted as they are
// stored, a row's cells side by side, so the gaps before a cell take room too; a sheet may hold
// far more gaps than values, but not so many that a small file fills the memory with them. Texts
// are counted by their characters and a share for each text.
class Budget {
  public:
    // Some 16 million cells: Excel's full million rows of 16 filled columns.
    static constexpr qint64 MAX_CELLS = qint64(1) << 24;
    static constexpr qint64 GAPS_PER_VALUE = 64;
    static constexpr qint64 FREE_GAPS = qint64(1) << 20;
    static constexpr qint64 MAX_TEXT = qint64(1) << 27;
    // One text, in characters (a shared string) or in UTF-8 bytes (a cell of the sheet): Excel
    // itself takes at most 32,767 characters in a cell.
    static constexpr qint64 MAX_ONE_TEXT = qint64(1) << 20;
    // What the parts of the package may inflate to. A worksheet of Excel's full million rows with
    // a dozen filled columns stays well below the first. The shared strings and the small parts
    // (relationships, workbook, styles) are read by a reader that holds each text and attribute
    // whole, so their bounds are what bounds its memory.
    static constexpr qint64 MAX_PART_BYTES = qint64(1) << 30;
    static constexpr qint64 MAX_STRINGS_BYTES = qint64(128) << 20;
    static constexpr qint64 MAX_SMALL_PART_BYTES = qint64(16) << 20;

    // One value, with the gaps before it in its row.
    void cell(qint64 gaps_before) { check(++values_, gaps_ += gaps_before); }
    // Empty rows before a row.
    void gaps(qint64 n) { check(values_, gaps_ += n); }
    void text(qint64 chars) {
        if ((text_ += chars + 16) > MAX_TEXT)
            throw std::runtime_error("the workbook holds too much text to read");
    }

  private:
    static void check(qint64 values, qint64 gaps) {
        if (values + gaps > MAX_CELLS || gaps > values * GAPS_PER_VALUE + FREE_GAPS)
            throw std::runtime_error("the worksheet is too large to read");
    }

    qint64 values_ = 0, gaps_ = 0, text_ = 0;
};

[[noreturn]] inline void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// One part of the package being read as XML.
class XmlPart {
  public:
    XmlPart(const ZipArchive& zip, const ZipEntryInfo& entry,
            qint64 max_bytes = Budget::MAX_SMALL_PART_BYTES)
        : name_(entry.name),
          device_(std::make_unique<ZipEntryDevice>(zip.open_entry(entry.index, {}, max_bytes))),
          xml_(device_.get()) {}

    Xml& xml() { return xml_; }

    // The next token; a document type declaration is refused, as no part of a workbook has one
    // and it is the way to entity expansion.
    Xml::TokenType next() {
        const Xml::TokenType t = xml_.readNext();
        if (t == Xml::DTD)
            fail(QStringLiteral("%1: unexpected document type declaration").arg(name_));
        return t;
    }

    // Reads the rest of the part, so that the ZIP entry is checked to its end, and throws when the
    // part was not well-formed or could not be read.
    void finish() {
        while (!xml_.atEnd()) next();
        if (device_ && device_->failed()) fail(device_->errorString());
        if (xml_.hasError()) {
            fail(QStringLiteral("%1, line %2: %3")
                     .arg(name_)
                     .arg(xml_.lineNumber())
                     .arg(xml_.errorString()));
        }
    }

    // Skips to the end of the current element.
    void skip() {
        for (int depth = 1; depth > 0 && !xml_.atEnd();) {
            const Xml::TokenType t = next();
            if (t == Xml::StartElement) ++depth;
            if (t == Xml::EndElement) --depth;
        }
    }

    // The text of the current element (its characters, child elements passed over).
    void text(QString& out) {
        out.resize(0);  // keeps the buffer
        for (int depth = 1; depth > 0 && !xml_.atEnd();) {
            switch (next()) {
                case Xml::StartElement:
                    ++depth;
                    break;
                case Xml::EndElement:
                    --depth;
                    break;
                case Xml::Characters:
                    if (depth == 1) out += xml_.text();
                    break;
                default:
                    break;
            }
        }
    }

  private:
    QString name_;
    std::unique_ptr<ZipEntryDevice> device_;
    Xml xml_;
};

// Characters that XML cannot carry stand in OOXML texts as "_xHHHH_" (a carriage return is
// "_x000D_"); "_x005F_" escapes an underscore that would otherwise start one.
inline QString decode_escapes(QString s) {
    if (!s.contains(QLatin1String("_x"))) return s;
    QString out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i] == u'_' && i + 6 < n && s[i + 1] == u'x' && s[i + 6] == u'_') {
            bool ok = false;
            const uint code = QStringView(s).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out.append(QChar(char16_t(code)));
                i += 6;
                continue;
            }
        }
        out.append(s[i]);
    }
    return out;
}

// A decimal number of ASCII digits no greater than `limit`.
inline bool parse_uint(QStringView s, long limit, long& out) {
    out = 0;
    if (s.isEmpty()) return false;
    for (const QChar ch : s) {
        if (ch < u'0' || ch > u'9') return false;
        out = out * 10 + (ch.unicode() - u'0');
        if (out > limit) return false;
    }
    return true;
}

// A relationship of a part to another.
struct Relationship {
    QString type;    // the last segment of the type URI: "worksheet", "styles", ...
    QString target;  // the part name, resolved
};

// The package held in memory: its parts by name, opened as XML.
class Package {
  public:
    explicit Package(const QByteArray& bytes) : zip_(ZipArchive::open_memory(bytes)) {}

    const ZipEntryInfo* find(const QString& part) const {
        const ZipEntryInfo* e = zip_.find(part);
        return e && !e->directory ? e : nullptr;
    }
    std::unique_ptr<XmlPart> open(const QString& part,
                                  qint64 max_bytes = Budget::MAX_SMALL_PART_BYTES) const {
        const ZipEntryInfo* e = find(part);
        return e ? std::make_unique<XmlPart>(zip_, *e, max_bytes) : nullptr;
    }

    // The relationships of a part ("" for the package itself), keyed by their ids, in order.
    std::vector<std::pair<QString, Relationship>> relationships(const QString& source) const;

    const ZipArchive& zip() const { return zip_; }

  private:
    ZipArchive zip_;
};

// What the workbook part tells: its date system, and the parts of its first worksheet, shared
// strings and styles.
struct WorkbookParts {
    bool date1904 = false;
    QString sheet, shared_strings, styles;
};

WorkbookParts read_workbook(const Package& pkg);

// The shared strings, each counted in `budget`.
std::vector<QString> read_shared_strings(XmlPart& part, Budget& budget);

// Per cell format (cellXfs, which the cells' "s" counts in): whether it shows a date.
std::vector<bool> read_date_formats(XmlPart& part);

}  // namespace meridan::xlsx
