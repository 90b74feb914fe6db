#include "common/xlsx_rows.h"

#include <libxml/parser.h>

#include <QRegularExpression>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <string_view>

namespace meridan::xlsx {
namespace {

// Excel's own limits of a sheet.
constexpr long MAX_ROWS = 1048576;
constexpr long MAX_COLUMNS = 16384;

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

// The same on the bytes of a worksheet's value or attribute, without making a QString of them:
// a sheet has as many of them as cells.
std::string_view trim_ascii(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool ascii_only(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    }
    return true;
}

bool parse_digits(std::string_view s, long limit, long& out) {
    out = 0;
    if (s.empty()) return false;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
        out = out * 10 + (ch - '0');
        if (out > limit) return false;
    }
    return true;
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

// Column and row (from 0) of an "AB12" reference; false when it is not one within the limits.
bool parse_reference(std::string_view ref, long& row, long& col) {
    col = 0;
    std::size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) {
        col = col * 26 + (ref[i] - 'A' + 1);
        if (col > MAX_COLUMNS) return false;
    }
    if (col == 0 || !parse_digits(ref.substr(i), MAX_ROWS, row) || row == 0) return false;
    --col;
    --row;
    return true;
}

// The cell types of the "t" attribute; a number when there is none.
enum class CellType { Number, Shared, Inline, FormulaText, Error, Bool, Date };

CellType cell_type(std::string_view t) {
    if (t == "s") return CellType::Shared;
    if (t == "inlineStr") return CellType::Inline;
    if (t == "str") return CellType::FormulaText;
    if (t == "e") return CellType::Error;
    if (t == "b") return CellType::Bool;
    if (t == "d") return CellType::Date;
    return CellType::Number;
}

// A row as the worksheet gives it, before it is put in place.
struct ParsedRow {
    long index = -1;  // -1: the row after the one before it
    std::vector<XlsxCell> cells;
};
using ParsedRows = std::vector<ParsedRow>;

// Reads the row elements of a worksheet into ParsedRows, with libxml2's SAX parser: worksheets are
// by far the longest parts, and it reads them several times faster than a pull reader. A row
// without "r" is the row after the one before it, or the row its first cell's reference names; a
// cell without "r" follows the one before it in its row.
class RowReader {
  public:
    // Texts and typed dates go straight to `sheet`, after what it already holds.
    RowReader(const SheetContext& context, XlsxSheet& sheet) : ctx_(context), sheet_(sheet) {}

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
        if (!r->capture_) return;
        if (qint64(r->capture_->size()) + len > Budget::MAX_ONE_TEXT) {
            guarded(self, [](RowReader&) {
                fail(QStringLiteral("a cell holds more than %1 bytes of text")
                         .arg(Budget::MAX_ONE_TEXT));
            });
            return;
        }
        r->capture_->append(reinterpret_cast<const char*>(ch), size_t(len));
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
        ParsedRow& row = out_.emplace_back();
        for (int i = 0; i < count; ++i) {
            if (attr_name(attrs, i) != "r") continue;
            const Bytes r = attr_value(attrs, i);
            long n = 0;
            if (!parse_digits(r, MAX_ROWS, n) || n == 0) throw XlsxBadReference(r);
            row.index = n - 1;
        }
        col_ = -1;
    }

    void start_cell(int count, const xmlChar** attrs) {
        if (out_.empty()) out_.emplace_back();  // a cell outside any row
        ParsedRow& row = out_.back();
        type_ = CellType::Number;
        style_ = 0;
        bool placed = false;
        for (int i = 0; i < count; ++i) {
            const Bytes name = attr_name(attrs, i);
            const Bytes value = attr_value(attrs, i);
            if (name == "r") {
                long r = 0, col = 0;
                if (!parse_reference(value, r, col)) throw XlsxBadReference(value);
                if (row.index < 0 && row.cells.empty()) row.index = r;
                col_ = col;
                placed = true;
            } else if (name == "s") {
                if (!parse_digits(value, 0xFFFFFF, style_)) style_ = 0;
            } else if (name == "t") {
                type_ = cell_type(value);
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
        if (!has_inline_ && has_value_ && fast_store()) return;
        const QString value =
            QString::fromUtf8(value_bytes_.data(), qsizetype(value_bytes_.size()));
        QString inline_text;
        if (has_inline_)
            inline_text = decode_escapes(
                QString::fromUtf8(inline_bytes_.data(), qsizetype(inline_bytes_.size())));
        store(out_.back(), type_, style_, has_value_, has_inline_, std::move(inline_text), value);
    }

    // The two kinds of cell that fill a sheet, a shared string and a plain number, straight from
    // their bytes; false sends the cell the general way.
    bool fast_store() {
        const std::string_view v = trim_ascii(value_bytes_);
        if (type_ == CellType::Shared) {
            long i = 0;
            if (!parse_digits(v, 0x7FFFFFFF, i) || size_t(i) >= ctx_.shared_count) return false;
            XlsxCell& c = place(out_.back());
            c.kind = XlsxCell::Kind::Text;
            c.index = std::uint32_t(i);
            return true;
        }
        if (type_ != CellType::Number || v.empty() || v.size() >= 128 || !ascii_only(v)) {
            return false;
        }
        double number = 0;
        const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
        if (ec != std::errc() || p != v.data() + v.size() || !std::isfinite(number)) return false;
        const std::vector<bool>& dates = *ctx_.date_formats;
        const bool date = size_t(style_) < dates.size() && dates[size_t(style_)];
        XlsxCell& c = place(out_.back());
        c.kind = date ? XlsxCell::Kind::DateSerial : XlsxCell::Kind::Number;
        c.number = number;
        return true;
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
                c.index = std::uint32_t(sheet_.date_times.size());
                sheet_.date_times.push_back(*d);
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
        if (sheet_.texts.size() >= UINT32_MAX)
            fail(QStringLiteral("the workbook holds too many texts"));
        XlsxCell& c = place(row);
        c.kind = XlsxCell::Kind::Text;
        c.index = std::uint32_t(sheet_.texts.size());
        sheet_.texts.push_back(std::move(text));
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
    XlsxSheet& sheet_;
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

// Puts parsed rows in place in the sheet, in the worksheet's order.
class RowPlacer {
  public:
    RowPlacer(XlsxSheet& sheet, Budget& budget) : sheet_(sheet), budget_(budget) {}

    void place(ParsedRows&& parsed) {
        for (ParsedRow& pr : parsed) {
            row_ = pr.index >= 0 ? pr.index : row_ + 1;
            if (row_ >= MAX_ROWS) throw XlsxBadReference("row " + std::to_string(row_ + 1));
            if (pr.cells.empty()) continue;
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
    }

  private:
    XlsxSheet& sheet_;
    Budget& budget_;
    long row_ = -1;
};

}  // namespace

void read_rows(const ZipArchive& zip, const ZipEntryInfo& entry, const SheetContext& ctx,
               XlsxSheet& sheet) {
    ZipEntryStream stream = zip.open_entry(entry.index, {}, Budget::MAX_PART_BYTES);
    ParsedRows rows = RowReader(ctx, sheet).read(stream, entry.name);
    RowPlacer(sheet, *ctx.budget).place(std::move(rows));
}

}  // namespace meridan::xlsx
