#include "common/xlsx_workbook.h"

#include <libxml/parser.h>

#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "common/zip_archive.h"

// The package is read through the program's one ZIP reader, part by part as a stream; nothing of
// a part is trusted for sizes. Parts are found the way the package itself names them: the
// workbook through the package's relationships, the first sheet, the shared strings and the
// styles through the workbook's, with relative targets resolved and names compared without regard
// to case. Elements and attributes are taken by their local names, so prefixed namespaces (as some
// writers use) read the same.

namespace meridan {
namespace {

using Xml = QXmlStreamReader;

// Excel's own limits of a sheet.
constexpr long MAX_ROWS = 1048576;
constexpr long MAX_COLUMNS = 16384;

// What a workbook may make this reader hold, whatever it claims. Cells are counted as they are
// stored, a row's cells side by side, so the gaps before a cell take room too; a sheet may hold
// far more gaps than values, but not so many that a small file fills the memory with them. Texts
// are counted by their characters and a share for each text.
class Budget {
  public:
    static constexpr qint64 MAX_CELLS = qint64(1) << 25;
    static constexpr qint64 GAPS_PER_VALUE = 64;
    static constexpr qint64 FREE_GAPS = qint64(1) << 20;
    static constexpr qint64 MAX_TEXT = qint64(1) << 28;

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

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// One part of the package being read as XML.
class XmlPart {
  public:
    XmlPart(const ZipArchive& zip, const ZipEntryInfo& entry)
        : name_(entry.name),
          device_(std::make_unique<ZipEntryDevice>(zip.open_entry(entry.index))),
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
QString decode_escapes(QString s) {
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

// The text of a shared-string item or an inline string: its own text or its rich-text runs
// joined; the phonetic runs (rPh) that East Asian workbooks add are not part of the text.
QString read_string_item(XmlPart& part) {
    Xml& x = part.xml();
    QString out;
    int depth = 1, text_at = 0, phonetic_at = 0;
    while (depth > 0 && !x.atEnd()) {
        switch (part.next()) {
            case Xml::StartElement:
                ++depth;
                if (phonetic_at == 0 && x.name() == u"rPh")
                    phonetic_at = depth;
                else if (phonetic_at == 0 && text_at == 0 && x.name() == u"t")
                    text_at = depth;
                break;
            case Xml::EndElement:
                if (depth == text_at) text_at = 0;
                if (depth == phonetic_at) phonetic_at = 0;
                --depth;
                break;
            case Xml::Characters:
                if (text_at != 0) out += x.text();
                break;
            default:
                break;
        }
    }
    return decode_escapes(std::move(out));
}

bool parse_uint(QStringView s, long limit, long& out) {
    out = 0;
    if (s.isEmpty()) return false;
    for (const QChar ch : s) {
        if (ch < u'0' || ch > u'9') return false;
        out = out * 10 + (ch.unicode() - u'0');
        if (out > limit) return false;
    }
    return true;
}

bool parse_number(QStringView s, double& out) {
    s = s.trimmed();
    char buf[128];
    if (s.isEmpty() || s.size() >= qsizetype(sizeof buf)) return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t ch = s[i].unicode();
        if (ch > 0x7F) return false;
        buf[i] = char(ch);
    }
    const char* end = buf + s.size();
    const auto [p, ec] = std::from_chars(buf, end, out);
    return ec == std::errc() && p == end && std::isfinite(out);
}

// A typed date cell: an ISO 8601 date, date and time, or time of day; a zone, if written, is
// passed over, as date cells carry the wall-clock time.
std::optional<CivilDateTime> parse_iso_date(const QString& s, bool date1904) {
    static const QRegularExpression iso(QStringLiteral(
        R"(^(?:(\d{4})-(\d{2})-(\d{2}))?(?:(?:^|[T ])(\d{2}):(\d{2})(?::(\d{2}(?:[.,]\d+)?))?)?)"
        R"((?:Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const QRegularExpressionMatch m = iso.match(s.trimmed());
    if (!m.hasMatch() || (m.capturedLength(1) == 0 && m.capturedLength(4) == 0))
        return std::nullopt;
    int msecs = 0;
    if (m.capturedLength(4) > 0) {
        const int h = m.capturedView(4).toInt(), mi = m.capturedView(5).toInt();
        const double sec = m.capturedLength(6) ? m.captured(6).replace(u',', u'.').toDouble() : 0;
        if (h > 23 || mi > 59 || sec >= 60) return std::nullopt;
        msecs = int(std::llround(((h * 60.0 + mi) * 60.0 + sec) * 1000.0));
        if (msecs >= 86400000) return std::nullopt;
    }
    if (m.capturedLength(1) == 0) {
        // A time alone is a time on the date system's day 0, as a time serial below 1 is.
        std::optional<CivilDateTime> day0 = excel_serial_date(0, date1904);
        day0->msecs = msecs;
        return day0;
    }
    const QDate d(m.capturedView(1).toInt(), m.capturedView(2).toInt(), m.capturedView(3).toInt());
    if (!d.isValid()) return std::nullopt;
    return CivilDateTime{d, msecs};
}

// ---- the package and its relationships ----

struct Relationship {
    QString type;    // the last segment of the type URI: "worksheet", "styles", ...
    QString target;  // the part name, resolved
};

QString folder_of(const QString& part) {
    return part.left(part.lastIndexOf(u'/') + 1);
}

// A relationship target as a part name: relative to the source part's folder unless it starts with
// "/", percent-escapes decoded, "." and ".." resolved.
QString resolve_target(const QString& source_part, const QString& target) {
    QString t = QUrl::fromPercentEncoding(target.toUtf8());
    t.replace(u'\\', u'/');
    QStringList parts;
    if (!t.startsWith(u'/')) parts = folder_of(source_part).split(u'/', Qt::SkipEmptyParts);
    for (const QString& seg : t.split(u'/', Qt::SkipEmptyParts)) {
        if (seg == QLatin1String(".")) continue;
        if (seg == QLatin1String("..")) {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts << seg;
    }
    return parts.join(u'/');
}

class Package {
  public:
    explicit Package(const QByteArray& bytes) : zip_(ZipArchive::open_memory(bytes)) {}

    const ZipEntryInfo* find(const QString& part) const {
        const ZipEntryInfo* e = zip_.find(part);
        return e && !e->directory ? e : nullptr;
    }
    std::unique_ptr<XmlPart> open(const QString& part) const {
        const ZipEntryInfo* e = find(part);
        return e ? std::make_unique<XmlPart>(zip_, *e) : nullptr;
    }

    // The relationships of a part ("" for the package itself), keyed by their ids, in order.
    std::vector<std::pair<QString, Relationship>> relationships(const QString& source) const {
        std::vector<std::pair<QString, Relationship>> out;
        const QString rels = folder_of(source) + QStringLiteral("_rels/") +
                             source.mid(source.lastIndexOf(u'/') + 1) + QStringLiteral(".rels");
        const std::unique_ptr<XmlPart> part = open(rels);
        if (!part) return out;
        Xml& x = part->xml();
        while (!x.atEnd()) {
            if (part->next() != Xml::StartElement || x.name() != u"Relationship") continue;
            QString id, type, target;
            bool external = false;
            for (const auto& a : x.attributes()) {
                if (a.name() == u"Id")
                    id = a.value().toString();
                else if (a.name() == u"Type")
                    type = a.value().toString();
                else if (a.name() == u"Target")
                    target = a.value().toString();
                else if (a.name() == u"TargetMode")
                    external = a.value() == u"External";
            }
            if (external || target.isEmpty()) continue;
            out.push_back(
                {id, {type.mid(type.lastIndexOf(u'/') + 1), resolve_target(source, target)}});
        }
        part->finish();
        return out;
    }

    const ZipArchive& zip() const { return zip_; }

  private:
    ZipArchive zip_;
};

QString first_of_type(const std::vector<std::pair<QString, Relationship>>& rels, QStringView type) {
    for (const auto& [id, rel] : rels) {
        if (rel.type == type) return rel.target;
    }
    return QString();
}

// What the workbook part tells: its date system, and the parts of its first worksheet, shared
// strings and styles.
struct WorkbookParts {
    bool date1904 = false;
    QString sheet, shared_strings, styles;
};

WorkbookParts read_workbook(const Package& pkg) {
    QString workbook = first_of_type(pkg.relationships(QString()), u"officeDocument");
    // A package without its relationships still has its workbook where every writer puts it.
    if (workbook.isEmpty() || !pkg.find(workbook)) workbook = QStringLiteral("xl/workbook.xml");
    const std::unique_ptr<XmlPart> part = pkg.open(workbook);
    if (!part) fail(QStringLiteral("not an .xlsx workbook: the package holds no workbook part"));

    WorkbookParts out;
    QStringList sheet_ids;
    Xml& x = part->xml();
    while (!x.atEnd()) {
        if (part->next() != Xml::StartElement) continue;
        if (x.name() == u"workbookPr") {
            const QStringView v = x.attributes().value(QStringLiteral("date1904"));
            out.date1904 = v == u"1" || v == u"true";
        } else if (x.name() == u"sheet") {
            for (const auto& a : x.attributes()) {
                if (a.name() == u"id") sheet_ids << a.value().toString();
            }
        }
    }
    part->finish();

    const auto rels = pkg.relationships(workbook);
    if (rels.empty()) {
        out.sheet = QStringLiteral("xl/worksheets/sheet1.xml");
        out.shared_strings = QStringLiteral("xl/sharedStrings.xml");
        out.styles = QStringLiteral("xl/styles.xml");
        return out;
    }
    // Chart sheets stand among the sheets too; the first sheet that is a worksheet is taken.
    for (const QString& id : sheet_ids) {
        for (const auto& [rel_id, rel] : rels) {
            if (rel_id == id && rel.type == u"worksheet") {
                out.sheet = rel.target;
                break;
            }
        }
        if (!out.sheet.isEmpty()) break;
    }
    out.shared_strings = first_of_type(rels, u"sharedStrings");
    out.styles = first_of_type(rels, u"styles");
    return out;
}

std::vector<QString> read_shared_strings(XmlPart& part, Budget& budget) {
    std::vector<QString> out;
    Xml& x = part.xml();
    while (!x.atEnd()) {
        if (part.next() != Xml::StartElement || x.name() != u"si") continue;
        out.push_back(read_string_item(part));
        budget.text(out.back().size());
    }
    part.finish();
    return out;
}

// Per cell format (cellXfs, which the cells' "s" counts in): whether it shows a date.
std::vector<bool> read_date_formats(XmlPart& part) {
    std::map<long, QString> codes;
    std::vector<long> xf_formats;
    Xml& x = part.xml();
    int depth = 0;
    QString section;  // the child of styleSheet being read
    while (!x.atEnd()) {
        const Xml::TokenType t = part.next();
        if (t == Xml::EndElement) {
            if (--depth == 1) section.clear();
            continue;
        }
        if (t != Xml::StartElement) continue;
        ++depth;
        if (depth == 2) section = x.name().toString();
        if (depth != 3) continue;
        long id = 0;
        if (section == u"numFmts" && x.name() == u"numFmt") {
            const auto a = x.attributes();
            if (parse_uint(a.value(QStringLiteral("numFmtId")), 0xFFFF, id))
                codes[id] = a.value(QStringLiteral("formatCode")).toString();
        } else if (section == u"cellXfs" && x.name() == u"xf") {
            if (!parse_uint(x.attributes().value(QStringLiteral("numFmtId")), 0xFFFF, id)) id = 0;
            xf_formats.push_back(id);
        }
    }
    part.finish();
    std::vector<bool> out(xf_formats.size());
    for (size_t i = 0; i < xf_formats.size(); ++i) {
        const auto it = codes.find(xf_formats[i]);
        out[i] =
            number_format_is_date(int(xf_formats[i]), it != codes.end() ? it->second : QString());
    }
    return out;
}

// ---- the worksheet's cells ----

// Column and row (from 0) of an "AB12" reference; false when it is not one within the limits.
bool parse_reference(QStringView ref, long& row, long& col) {
    col = 0;
    qsizetype i = 0;
    for (; i < ref.size() && ref[i] >= u'A' && ref[i] <= u'Z'; ++i) {
        col = col * 26 + (ref[i].unicode() - u'A' + 1);
        if (col > MAX_COLUMNS) return false;
    }
    if (col == 0 || !parse_uint(ref.mid(i), MAX_ROWS, row) || row == 0) return false;
    --col;
    --row;
    return true;
}

// The cell types of the "t" attribute; a number when there is none.
enum class CellType { Number, Shared, Inline, FormulaText, Error, Bool, Date };

CellType cell_type(QStringView t) {
    if (t == u"s") return CellType::Shared;
    if (t == u"inlineStr") return CellType::Inline;
    if (t == u"str") return CellType::FormulaText;
    if (t == u"e") return CellType::Error;
    if (t == u"b") return CellType::Bool;
    if (t == u"d") return CellType::Date;
    return CellType::Number;
}

// What the cells of a worksheet need from the rest of the workbook.
struct SheetContext {
    size_t shared_count = 0;
    const std::vector<bool>* date_formats = nullptr;
    bool date1904 = false;
    Budget* budget = nullptr;
};

// Rows as one stretch of a worksheet gives them, before they are put in place: their own texts and
// dates are counted from 0 within the stretch (LOCAL marks such a text).
struct ParsedRow {
    long index = -1;  // -1: the row after the one before it
    std::vector<XlsxCell> cells;
};
struct ParsedRows {
    std::vector<ParsedRow> rows;
    std::vector<QString> texts;
    std::vector<CivilDateTime> dates;
};
constexpr std::uint32_t LOCAL = 0x80000000u;

// Reads the row elements of a worksheet into ParsedRows, with libxml2's SAX parser: worksheets are
// by far the longest parts, and it reads them several times faster than a pull reader. A row
// without "r" is the row after the one before it, or the row its first cell's reference names; a
// cell without "r" follows the one before it in its row.
class RowReader {
  public:
    explicit RowReader(const SheetContext& context) : ctx_(context) {}

    ParsedRows read(ZipEntryStream& stream, const QString& part_name) {
        static std::once_flag init;
        std::call_once(init, [] { xmlInitParser(); });
        xmlSAXHandler sax{};
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = &RowReader::on_start;
        sax.endElementNs = &RowReader::on_end;
        sax.characters = &RowReader::on_chars;
        sax.cdataBlock = &RowReader::on_chars;
        sax.internalSubset = &RowReader::on_dtd;
        sax.serror = [](void*, xmlErrorPtr) {};  // told once at the end, not on standard error

        std::vector<char> buffer(256 * 1024);
        qint64 n = stream.read(buffer.data(), 4);  // the parser tells the encoding from these
        parser_ = xmlCreatePushParserCtxt(&sax, this, buffer.data(), int(n), nullptr);
        if (!parser_) fail(QStringLiteral("%1: out of memory").arg(part_name));
        const std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> owner(parser_,
                                                                               xmlFreeParserCtxt);
        // No network, no entity substitution: a worksheet names nothing outside itself.
        xmlCtxtUseOptions(parser_, XML_PARSE_NONET);
        int rc = 0;
        while (rc == 0 && !error_ && (n = stream.read(buffer.data(), qint64(buffer.size()))) > 0)
            rc = xmlParseChunk(parser_, buffer.data(), int(n), 0);
        if (rc == 0 && !error_) rc = xmlParseChunk(parser_, nullptr, 0, 1);
        if (error_) std::rethrow_exception(error_);
        if (rc != 0 || !parser_->wellFormed) {
            const xmlError* e = xmlCtxtGetLastError(parser_);
            fail(QStringLiteral("%1, line %2: %3")
                     .arg(part_name)
                     .arg(e ? e->line : 0)
                     .arg(e && e->message ? QString::fromUtf8(e->message).trimmed()
                                          : QStringLiteral("not well-formed")));
        }
        // The entry's own check (CRC or authentication code) comes at its very end.
        while (stream.read(buffer.data(), qint64(buffer.size())) > 0) {
        }
        return std::move(out_);
    }

  private:
    using Bytes = std::string_view;

    static Bytes bytes(const xmlChar* s) { return Bytes(reinterpret_cast<const char*>(s)); }

    // libxml2 is C: nothing may be thrown through it, so a failure stops the parser and is thrown
    // once it has returned.
    template <typename F>
    static void guarded(void* self, F&& f) {
        auto* r = static_cast<RowReader*>(self);
        if (r->error_) return;
        try {
            f(*r);
        } catch (...) {
            r->error_ = std::current_exception();
            xmlStopParser(r->parser_);
        }
    }

    static void on_start(void* self, const xmlChar* local, const xmlChar*, const xmlChar*, int,
                         const xmlChar**, int count, int, const xmlChar** attrs) {
        guarded(self, [&](RowReader& r) { r.start(bytes(local), count, attrs); });
    }
    static void on_end(void* self, const xmlChar* local, const xmlChar*, const xmlChar*) {
        guarded(self, [&](RowReader& r) { r.end(bytes(local)); });
    }
    static void on_chars(void* self, const xmlChar* ch, int len) {
        auto* r = static_cast<RowReader*>(self);
        if (r->capture_) r->capture_->append(reinterpret_cast<const char*>(ch), size_t(len));
    }
    // A document type declaration is refused: no part of a workbook has one, and it is the way to
    // entity expansion.
    static void on_dtd(void* self, const xmlChar*, const xmlChar*, const xmlChar*) {
        guarded(self,
                [](RowReader&) { fail(QStringLiteral("unexpected document type declaration")); });
    }

    // Attribute i of libxml2's attribute array: local name, prefix, URI, value start, value end.
    static Bytes attr_name(const xmlChar** a, int i) { return bytes(a[5 * i]); }
    static Bytes attr_value(const xmlChar** a, int i) {
        return Bytes(reinterpret_cast<const char*>(a[5 * i + 3]),
                     size_t(a[5 * i + 4] - a[5 * i + 3]));
    }

    void start(Bytes name, int count, const xmlChar** attrs) {
        ++depth_;
        if (cell_depth_ > 0) return start_in_cell(name);
        if (name == "sheetData") {
            in_data_ = true;
        } else if (in_data_ && name == "row") {
            start_row(count, attrs);
        } else if (in_data_ && name == "c") {
            start_cell(count, attrs);
        }
    }

    void end(Bytes name) {
        if (cell_depth_ > 0) {
            if (depth_ == text_depth_) {
                text_depth_ = 0;
                capture_ = nullptr;
            }
            if (depth_ == phonetic_depth_) phonetic_depth_ = 0;
            if (depth_ == value_depth_) {
                value_depth_ = 0;
                capture_ = nullptr;
            }
            if (depth_ == cell_depth_) end_cell();
        } else if (name == "sheetData") {
            in_data_ = false;
        }
        --depth_;
    }

    void start_row(int count, const xmlChar** attrs) {
        ParsedRow& row = out_.rows.emplace_back();
        for (int i = 0; i < count; ++i) {
            if (attr_name(attrs, i) != "r") continue;
            const Bytes r = attr_value(attrs, i);
            long n = 0;
            if (!parse_uint(QString::fromLatin1(r.data(), qsizetype(r.size())), MAX_ROWS, n) ||
                n == 0)
                throw XlsxBadReference(r);
            row.index = n - 1;
        }
        col_ = -1;
    }

    void start_cell(int count, const xmlChar** attrs) {
        if (out_.rows.empty()) out_.rows.emplace_back();  // a cell outside any row
        ParsedRow& row = out_.rows.back();
        type_ = CellType::Number;
        style_ = 0;
        bool placed = false;
        for (int i = 0; i < count; ++i) {
            const Bytes name = attr_name(attrs, i);
            const Bytes value = attr_value(attrs, i);
            if (name == "r") {
                long r = 0, col = 0;
                if (!parse_reference(QString::fromLatin1(value.data(), qsizetype(value.size())), r,
                                     col))
                    throw XlsxBadReference(value);
                if (row.index < 0 && row.cells.empty()) row.index = r;
                col_ = col;
                placed = true;
            } else if (name == "s") {
                if (!parse_uint(QString::fromLatin1(value.data(), qsizetype(value.size())),
                                0xFFFFFF, style_))
                    style_ = 0;
            } else if (name == "t") {
                type_ = cell_type(QString::fromUtf8(value.data(), qsizetype(value.size())));
            }
        }
        if (!placed && ++col_ >= MAX_COLUMNS)
            throw XlsxBadReference("column " + std::to_string(col_ + 1));
        cell_depth_ = depth_;
        has_value_ = has_inline_ = false;
        value_bytes_.clear();
        inline_bytes_.clear();
    }

    // Inside a cell: its value, its inline string (rich-text runs joined, phonetic runs left
    // out); the formula and anything else are passed over.
    void start_in_cell(Bytes name) {
        if (depth_ == cell_depth_ + 1) {
            if (name == "v") {
                has_value_ = true;
                value_depth_ = depth_;
                capture_ = &value_bytes_;
            } else if (name == "is") {
                has_inline_ = true;
                inline_depth_ = depth_;
            }
        } else if (inline_depth_ > 0 && phonetic_depth_ == 0 && text_depth_ == 0) {
            if (name == "rPh") {
                phonetic_depth_ = depth_;
            } else if (name == "t") {
                text_depth_ = depth_;
                capture_ = &inline_bytes_;
            }
        }
    }

    void end_cell() {
        cell_depth_ = inline_depth_ = 0;
        const QString value =
            QString::fromUtf8(value_bytes_.data(), qsizetype(value_bytes_.size()));
        QString inline_text;
        if (has_inline_)
            inline_text = decode_escapes(
                QString::fromUtf8(inline_bytes_.data(), qsizetype(inline_bytes_.size())));
        store(out_.rows.back(), type_, style_, has_value_, has_inline_, std::move(inline_text),
              value);
    }

    void store(ParsedRow& row, CellType type, long style, bool has_value, bool has_inline,
               QString inline_text, const QString& value) {
        if (type == CellType::Inline || has_inline) {
            if (has_inline) return put_text(row, std::move(inline_text));
            if (has_value) return put_text(row, decode_escapes(value));
            return;
        }
        // A formula whose result was never worked out has no value, nor does a styled empty cell.
        if (!has_value) return;
        if (type == CellType::Shared) {
            long i = 0;
            if (!parse_uint(value.trimmed(), 0x7FFFFFFF, i) || size_t(i) >= ctx_.shared_count)
                fail(
                    QStringLiteral("the worksheet refers to shared string %1, which does not exist")
                        .arg(value));
            XlsxCell& c = place(row);
            c.kind = XlsxCell::Kind::Text;
            c.index = std::uint32_t(i);
        } else if (type == CellType::FormulaText || type == CellType::Error) {
            put_text(row, decode_escapes(value));
        } else if (type == CellType::Bool) {
            const QString v = value.trimmed();
            XlsxCell& c = place(row);
            c.kind = XlsxCell::Kind::Bool;
            c.number = v == u"1" || v == u"true" ? 1 : 0;
        } else if (type == CellType::Date) {
            if (const auto d = parse_iso_date(value, ctx_.date1904)) {
                XlsxCell& c = place(row);
                c.kind = XlsxCell::Kind::DateTime;
                c.index = std::uint32_t(out_.dates.size());
                out_.dates.push_back(*d);
            } else {
                put_text(row, value);
            }
        } else {
            double number = 0;
            if (!parse_number(value, number)) return put_text(row, decode_escapes(value));
            const std::vector<bool>& dates = *ctx_.date_formats;
            const bool date = size_t(style) < dates.size() && dates[size_t(style)];
            XlsxCell& c = place(row);
            c.kind = date ? XlsxCell::Kind::DateSerial : XlsxCell::Kind::Number;
            c.number = number;
        }
    }

    void put_text(ParsedRow& row, QString text) {
        ctx_.budget->text(text.size());
        if (out_.texts.size() >= LOCAL) fail(QStringLiteral("the workbook holds too many texts"));
        XlsxCell& c = place(row);
        c.kind = XlsxCell::Kind::Text;
        c.index = std::uint32_t(out_.texts.size()) | LOCAL;
        out_.texts.push_back(std::move(text));
    }

    // The cell at the current column, the row made long enough; the gaps before it stay Blank.
    XlsxCell& place(ParsedRow& row) {
        const size_t c = size_t(col_);
        ctx_.budget->cell(qint64(c >= row.cells.size() ? c - row.cells.size() : 0));
        if (c >= row.cells.size()) row.cells.resize(c + 1);
        row.cells[c] = XlsxCell{};
        return row.cells[c];
    }

    const SheetContext& ctx_;
    ParsedRows out_;
    xmlParserCtxtPtr parser_ = nullptr;
    std::exception_ptr error_;
    int depth_ = 0;
    bool in_data_ = false;
    long col_ = -1;
    // The cell being read.
    int cell_depth_ = 0, value_depth_ = 0, inline_depth_ = 0, text_depth_ = 0, phonetic_depth_ = 0;
    CellType type_ = CellType::Number;
    long style_ = 0;
    bool has_value_ = false, has_inline_ = false;
    std::string value_bytes_, inline_bytes_;
    std::string* capture_ = nullptr;
};

// Puts parsed rows in place in the sheet, stretch after stretch in the worksheet's order.
class RowPlacer {
  public:
    RowPlacer(XlsxSheet& sheet, Budget& budget) : sheet_(sheet), budget_(budget) {}

    void place(ParsedRows&& parsed) {
        const auto text_base = std::uint32_t(sheet_.texts.size());
        const auto date_base = std::uint32_t(sheet_.date_times.size());
        if (sheet_.texts.size() + parsed.texts.size() >= LOCAL)
            fail(QStringLiteral("the workbook holds too many texts"));
        for (ParsedRow& pr : parsed.rows) {
            row_ = pr.index >= 0 ? pr.index : row_ + 1;
            if (row_ >= MAX_ROWS) throw XlsxBadReference("row " + std::to_string(row_ + 1));
            if (pr.cells.empty()) continue;
            for (XlsxCell& c : pr.cells) {
                if (c.kind == XlsxCell::Kind::Text && (c.index & LOCAL))
                    c.index = text_base + (c.index & ~LOCAL);
                else if (c.kind == XlsxCell::Kind::DateTime)
                    c.index += date_base;
            }
            auto& rows = sheet_.rows;
            if (size_t(row_) >= rows.size()) {
                budget_.gaps(qint64(row_) - qint64(rows.size()));
                rows.resize(size_t(row_) + 1);
            }
            auto& row = rows[size_t(row_)];
            if (row.empty()) {
                row = std::move(pr.cells);
                continue;
            }
            // The same row again: its later cells count.
            if (pr.cells.size() > row.size()) row.resize(pr.cells.size());
            for (size_t i = 0; i < pr.cells.size(); ++i) {
                if (pr.cells[i].kind != XlsxCell::Kind::Blank) row[i] = pr.cells[i];
            }
        }
        sheet_.texts.insert(sheet_.texts.end(), std::make_move_iterator(parsed.texts.begin()),
                            std::make_move_iterator(parsed.texts.end()));
        sheet_.date_times.insert(sheet_.date_times.end(), parsed.dates.begin(), parsed.dates.end());
    }

  private:
    XlsxSheet& sheet_;
    Budget& budget_;
    long row_ = -1;
};

void read_rows(const ZipArchive& zip, const ZipEntryInfo& entry, const SheetContext& ctx,
               XlsxSheet& sheet) {
    ZipEntryStream stream = zip.open_entry(entry.index);
    RowPlacer(sheet, *ctx.budget).place(RowReader(ctx).read(stream, entry.name));
}

}  // namespace

qint64 CivilDateTime::msecs_since_1970() const {
    return QDate(1970, 1, 1).daysTo(date) * 86400000 + msecs;
}

std::optional<CivilDateTime> excel_serial_date(double serial, bool date1904) {
    // Past 3e6 days every serial is beyond the year 9999 in either system.
    if (!std::isfinite(serial) || serial < 0 || serial >= 3e6) return std::nullopt;
    // Serial 60 is the 29 February 1900 that never was; the days before it start one day later.
    const double days = !date1904 && serial < 60 ? serial + 1 : serial;
    const qint64 ms = std::llround(days * 86400000.0);
    const QDate origin = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    CivilDateTime out{origin.addDays(ms / 86400000), int(ms % 86400000)};
    if (out.date.year() > 9999) return std::nullopt;
    return out;
}

XlsxSheet read_first_xlsx_sheet(const QByteArray& xlsx) {
    const Package pkg(xlsx);
    const WorkbookParts parts = read_workbook(pkg);
    XlsxSheet sheet;
    sheet.date1904 = parts.date1904;
    const ZipEntryInfo* cells = parts.sheet.isEmpty() ? nullptr : pkg.find(parts.sheet);
    if (!cells) return sheet;

    Budget budget;
    if (const std::unique_ptr<XmlPart> sst = pkg.open(parts.shared_strings))
        sheet.texts = read_shared_strings(*sst, budget);
    std::vector<bool> date_formats;
    if (const std::unique_ptr<XmlPart> styles = pkg.open(parts.styles))
        date_formats = read_date_formats(*styles);
    const SheetContext context{sheet.texts.size(), &date_formats, sheet.date1904, &budget};
    read_rows(pkg.zip(), *cells, context, sheet);
    sheet.found = true;
    return sheet;
}

bool number_format_is_date(int id, const QString& code) {
    if (!code.isEmpty()) return is_date_format_code(code);
    // Built-in date and time formats, with the East Asian and Thai ones (27-36, 50-58, 71-81).
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58) || (id >= 71 && id <= 81);
}

bool is_date_format_code(const QString& code) {
    // Elapsed times ([h]:mm, [mm]:ss) are bracketed but still times.
    static const QRegularExpression elapsed(QStringLiteral("\\[(h+|m+|s+)\\]"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (elapsed.match(code).hasMatch()) return true;
    // Quoted texts, escaped characters and other bracketed parts ([Red], [$-th-TH]) carry no date
    // tokens; what is left of the first section (positive numbers) shows a date or a time when it
    // has any of their letters, Thai Buddhist years (bb, e) among them.
    QString bare;
    bool quoted = false;
    int bracket = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar ch = code[i];
        if (quoted) {
            if (ch == u'"') quoted = false;
            continue;
        }
        if (ch == u'"') {
            quoted = true;
        } else if (ch == u'\\' || ch == u'_' || ch == u'*') {
            ++i;
        } else if (ch == u'[') {
            ++bracket;
        } else if (ch == u']') {
            if (bracket > 0) --bracket;
        } else if (bracket == 0) {
            bare.append(ch.toLower());
        }
    }
    bare = bare.section(u';', 0, 0);
    if (bare.contains(QLatin1String("general"))) return false;
    static const QRegularExpression date_letters(QStringLiteral("[ydmhs]|bb|e{1,4}(?![+-])"));
    return bare.contains(date_letters);
}

}  // namespace meridan
