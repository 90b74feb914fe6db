#include "common/xlsx_workbook.h"

#include <zip.h>

#include <QIODevice>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <cmath>
#include <map>
#include <memory>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/sax_parser.hpp>
#include <orcus/spreadsheet/import_interface.hpp>

namespace meridan {
namespace {

namespace ss = orcus::spreadsheet;
namespace iface = orcus::spreadsheet::iface;
using ss::col_t;
using ss::color_elem_t;
using ss::row_t;

// While the workbook is read, a text cell's own text (not a shared string) is marked in its index;
// the two lists are joined at the end.
constexpr std::uint32_t OWN_TEXT = 0x80000000u;

class SharedStrings : public iface::import_shared_strings {
public:
    explicit SharedStrings(std::vector<std::string>& out) : out_(out) {}
    size_t append(std::string_view s) override {
        out_.emplace_back(s);
        return out_.size() - 1;
    }
    size_t add(std::string_view s) override { return append(s); }
    void set_segment_font(size_t) override {}
    void set_segment_bold(bool) override {}
    void set_segment_italic(bool) override {}
    void set_segment_font_name(std::string_view) override {}
    void set_segment_font_size(double) override {}
    void set_segment_font_color(color_elem_t, color_elem_t, color_elem_t, color_elem_t) override {}
    void append_segment(std::string_view s) override { segments_.append(s); }
    size_t commit_segments() override {
        out_.push_back(std::move(segments_));
        segments_.clear();
        return out_.size() - 1;
    }

private:
    std::vector<std::string>& out_;
    std::string segments_;
};

// Keeps only what tells a date: the number format of each cell format (xf).
class Styles : public iface::import_styles {
public:
    std::map<size_t, QString> codes;  // numFmtId -> code the workbook gives
    std::vector<size_t> xf_format;    // cellXfs index -> numFmtId

    std::vector<bool> date_xfs() const {
        std::vector<bool> out(xf_format.size());
        for (size_t i = 0; i < xf_format.size(); ++i) {
            const auto it = codes.find(xf_format[i]);
            out[i] = number_format_is_date(int(xf_format[i]), it != codes.end() ? it->second : QString());
        }
        return out;
    }

    void set_number_format_count(size_t) override {}
    void set_number_format_identifier(size_t id) override { nf_id_ = id; }
    void set_number_format_code(std::string_view s) override {
        nf_code_ = QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    size_t commit_number_format() override {
        codes[nf_id_] = nf_code_;
        nf_code_.clear();
        return nf_id_;
    }
    void set_xf_number_format(size_t index) override { xf_nf_ = index; }
    size_t commit_cell_xf() override {
        xf_format.push_back(xf_nf_);
        xf_nf_ = 0;
        return xf_format.size() - 1;
    }
    size_t commit_cell_style_xf() override {
        xf_nf_ = 0;
        return 0;
    }
    size_t commit_dxf() override {
        xf_nf_ = 0;
        return 0;
    }

    void set_font_count(size_t) override {}
    void set_font_bold(bool) override {}
    void set_font_italic(bool) override {}
    void set_font_name(std::string_view) override {}
    void set_font_size(double) override {}
    void set_font_underline(ss::underline_t) override {}
    void set_font_underline_width(ss::underline_width_t) override {}
    void set_font_underline_mode(ss::underline_mode_t) override {}
    void set_font_underline_type(ss::underline_type_t) override {}
    void set_font_underline_color(color_elem_t, color_elem_t, color_elem_t, color_elem_t) override {}
    void set_font_color(color_elem_t, color_elem_t, color_elem_t, color_elem_t) override {}
    void set_strikethrough_style(ss::strikethrough_style_t) override {}
    void set_strikethrough_type(ss::strikethrough_type_t) override {}
    void set_strikethrough_width(ss::strikethrough_width_t) override {}
    void set_strikethrough_text(ss::strikethrough_text_t) override {}
    size_t commit_font() override { return 0; }
    void set_fill_count(size_t) override {}
    void set_fill_pattern_type(ss::fill_pattern_t) override {}
    void set_fill_fg_color(color_elem_t, color_elem_t, color_elem_t, color_elem_t) override {}
    void set_fill_bg_color(color_elem_t, color_elem_t, color_elem_t, color_elem_t) override {}
    size_t commit_fill() override { return 0; }
    void set_border_count(size_t) override {}
    void set_border_style(ss::border_direction_t, ss::border_style_t) override {}
    void set_border_color(ss::border_direction_t, color_elem_t, color_elem_t, color_elem_t,
                          color_elem_t) override {}
    void set_border_width(ss::border_direction_t, double, orcus::length_unit_t) override {}
    size_t commit_border() override { return 0; }
    void set_cell_hidden(bool) override {}
    void set_cell_locked(bool) override {}
    void set_cell_print_content(bool) override {}
    void set_cell_formula_hidden(bool) override {}
    size_t commit_cell_protection() override { return 0; }
    void set_cell_xf_count(size_t) override {}
    void set_cell_style_xf_count(size_t) override {}
    void set_dxf_count(size_t) override {}
    void set_xf_font(size_t) override {}
    void set_xf_fill(size_t) override {}
    void set_xf_border(size_t) override {}
    void set_xf_protection(size_t) override {}
    void set_xf_style_xf(size_t) override {}
    void set_xf_apply_alignment(bool) override {}
    void set_xf_horizontal_alignment(ss::hor_alignment_t) override {}
    void set_xf_vertical_alignment(ss::ver_alignment_t) override {}
    void set_cell_style_count(size_t) override {}
    void set_cell_style_name(std::string_view) override {}
    void set_cell_style_xf(size_t) override {}
    void set_cell_style_builtin(size_t) override {}
    void set_cell_style_parent_name(std::string_view) override {}
    size_t commit_cell_style() override { return 0; }

private:
    size_t nf_id_ = 0;
    QString nf_code_;
    size_t xf_nf_ = 0;
};

class Sheet;

// A formula cell counts by the result the workbook cached for it.
class Formula : public iface::import_formula {
public:
    explicit Formula(Sheet& sheet) : sheet_(sheet) {}
    void set_position(row_t row, col_t col) override {
        row_ = row;
        col_ = col;
        kind_ = XlsxCell::Kind::Blank;
    }
    void set_formula(ss::formula_grammar_t, std::string_view) override {}
    void set_shared_formula_index(size_t) override {}
    void set_result_string(std::string_view value) override {
        kind_ = XlsxCell::Kind::Text;
        text_ = value;
    }
    void set_result_value(double value) override {
        kind_ = XlsxCell::Kind::Number;
        number_ = value;
    }
    void set_result_bool(bool value) override {
        kind_ = XlsxCell::Kind::Bool;
        number_ = value ? 1 : 0;
    }
    void set_result_empty() override { kind_ = XlsxCell::Kind::Blank; }
    void commit() override;

private:
    Sheet& sheet_;
    row_t row_ = 0;
    col_t col_ = 0;
    XlsxCell::Kind kind_ = XlsxCell::Kind::Blank;
    std::string text_;
    double number_ = 0;
};

class Sheet : public iface::import_sheet {
public:
    // Only the first worksheet keeps its cells (`out` set); the others are read and dropped.
    explicit Sheet(XlsxSheet* out) : out_(out), formula_(*this) {}

    XlsxCell* at(row_t row, col_t col) {
        if (!out_ || row < 0 || col < 0) return nullptr;
        auto& rows = out_->rows;
        if (size_t(row) >= rows.size()) rows.resize(size_t(row) + 1);
        auto& r = rows[size_t(row)];
        if (size_t(col) >= r.size()) r.resize(size_t(col) + 1);
        return &r[size_t(col)];
    }
    // The format may come before or after the value; either way the cell keeps it.
    XlsxCell* put(row_t row, col_t col, XlsxCell::Kind kind) {
        XlsxCell* c = at(row, col);
        if (c) {
            const std::uint32_t xf = c->xf;
            *c = XlsxCell{};
            c->kind = kind;
            c->xf = xf;
        }
        return c;
    }
    void put_text(row_t row, col_t col, std::string_view s) {
        if (XlsxCell* c = put(row, col, XlsxCell::Kind::Text)) {
            c->index = std::uint32_t(own_.size()) | OWN_TEXT;
            own_.emplace_back(s);
        }
    }
    void put_number(row_t row, col_t col, XlsxCell::Kind kind, double value) {
        if (XlsxCell* c = put(row, col, kind)) c->number = value;
    }

    iface::import_formula* get_formula() override { return &formula_; }
    void set_auto(row_t row, col_t col, std::string_view s) override { put_text(row, col, s); }
    void set_string(row_t row, col_t col, ss::string_id_t sindex) override {
        if (XlsxCell* c = put(row, col, XlsxCell::Kind::Text)) c->index = std::uint32_t(sindex);
    }
    void set_value(row_t row, col_t col, double value) override {
        put_number(row, col, XlsxCell::Kind::Number, value);
    }
    void set_bool(row_t row, col_t col, bool value) override {
        put_number(row, col, XlsxCell::Kind::Bool, value ? 1 : 0);
    }
    void set_date_time(row_t row, col_t col, int year, int month, int day, int hour, int minute,
                       double second) override {
        if (XlsxCell* c = put(row, col, XlsxCell::Kind::DateTime)) {
            c->index = std::uint32_t(out_->date_times.size());
            out_->date_times.push_back({year, month, day, hour, minute, second});
        }
    }
    void set_format(row_t row, col_t col, size_t xf_index) override {
        if (XlsxCell* c = at(row, col)) c->xf = std::uint32_t(xf_index);
    }
    void set_format(row_t, col_t, row_t, col_t, size_t) override {}
    void fill_down_cells(row_t, col_t, row_t) override {}
    ss::range_size_t get_sheet_size() const override { return {1048576, 16384}; }

    std::vector<std::string>& own_texts() { return own_; }

private:
    XlsxSheet* out_;
    Formula formula_;
    std::vector<std::string> own_;
};

void Formula::commit() {
    switch (kind_) {
    case XlsxCell::Kind::Text: sheet_.put_text(row_, col_, text_); break;
    case XlsxCell::Kind::Number:
    case XlsxCell::Kind::Bool: sheet_.put_number(row_, col_, kind_, number_); break;
    default: sheet_.put(row_, col_, XlsxCell::Kind::Blank); break;
    }
}

class GlobalSettings : public iface::import_global_settings {
public:
    explicit GlobalSettings(QDate& origin) : origin_(origin) {}
    void set_origin_date(int year, int month, int day) override { origin_ = QDate(year, month, day); }
    void set_default_formula_grammar(ss::formula_grammar_t g) override { grammar_ = g; }
    ss::formula_grammar_t get_default_formula_grammar() const override { return grammar_; }
    void set_character_set(orcus::character_set_t) override {}

private:
    QDate& origin_;
    ss::formula_grammar_t grammar_ = ss::formula_grammar_t::xlsx;
};

// Plain "A1" and "A1:C9" references, which the sheet reader needs for its dimension and cell
// positions; anything else, or a cell outside the sheet's limits, is refused.
class A1Resolver : public iface::import_reference_resolver {
public:
    ss::src_address_t resolve_address(std::string_view a) override {
        size_t i = 0;
        if (i < a.size() && a[i] == '$') ++i;
        long col = 0;
        for (; i < a.size() && a[i] >= 'A' && a[i] <= 'Z' && col <= 16384; ++i) col = col * 26 + (a[i] - 'A' + 1);
        if (i < a.size() && a[i] == '$') ++i;
        long row = 0;
        const size_t digits = i;
        for (; i < a.size() && a[i] >= '0' && a[i] <= '9' && row <= 1048576; ++i) row = row * 10 + (a[i] - '0');
        if (col == 0 || row == 0 || i == digits || i != a.size() || col > 16384 || row > 1048576)
            throw XlsxBadReference(a);
        return {0, row_t(row - 1), col_t(col - 1)};
    }
    ss::src_range_t resolve_range(std::string_view a) override {
        const auto colon = a.find(':');
        if (colon == std::string_view::npos) {
            const auto p = resolve_address(a);
            return {p, p};
        }
        return {resolve_address(a.substr(0, colon)), resolve_address(a.substr(colon + 1))};
    }
};

class Factory : public iface::import_factory {
public:
    explicit Factory(XlsxSheet& out) : out_(out), strings_(out.texts), settings_(out.origin) {}

    iface::import_global_settings* get_global_settings() override { return &settings_; }
    iface::import_shared_strings* get_shared_strings() override { return &strings_; }
    iface::import_styles* get_styles() override { return &styles_; }
    iface::import_reference_resolver* get_reference_resolver(ss::formula_ref_context_t) override {
        return &resolver_;
    }
    iface::import_sheet* append_sheet(ss::sheet_t, std::string_view name) override {
        sheets_.push_back(std::make_unique<Sheet>(sheets_.empty() ? &out_ : nullptr));
        names_.emplace_back(name);
        return sheets_.back().get();
    }
    iface::import_sheet* get_sheet(std::string_view name) override {
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return sheets_[i].get();
        return nullptr;
    }
    iface::import_sheet* get_sheet(ss::sheet_t index) override {
        return index >= 0 && size_t(index) < sheets_.size() ? sheets_[size_t(index)].get() : nullptr;
    }
    void finalize() override {}

    // Joins the cells' own texts to the shared ones and tells the numbers shown as dates.
    void finish() {
        out_.found = !sheets_.empty();
        if (sheets_.empty()) return;
        const auto shared = std::uint32_t(out_.texts.size());
        const std::vector<bool> date_xf = styles_.date_xfs();
        for (auto& row : out_.rows) {
            for (XlsxCell& c : row) {
                if (c.kind == XlsxCell::Kind::Text && (c.index & OWN_TEXT)) {
                    c.index = shared + (c.index & ~OWN_TEXT);
                } else if (c.kind == XlsxCell::Kind::Number && c.xf < date_xf.size() && date_xf[c.xf]) {
                    c.kind = XlsxCell::Kind::DateSerial;
                }
            }
        }
        auto& own = sheets_.front()->own_texts();
        out_.texts.insert(out_.texts.end(), std::make_move_iterator(own.begin()),
                          std::make_move_iterator(own.end()));
        std::vector<std::string>().swap(own);
    }

private:
    XlsxSheet& out_;
    SharedStrings strings_;
    GlobalSettings settings_;
    Styles styles_;
    A1Resolver resolver_;
    std::vector<std::unique_ptr<Sheet>> sheets_;
    std::vector<std::string> names_;
};

// One entry of a ZIP package, read as a stream.
class ZipEntryDevice : public QIODevice {
public:
    explicit ZipEntryDevice(zip_file_t* file) : file_(file) { open(QIODevice::ReadOnly); }
    ~ZipEntryDevice() override {
        if (file_) zip_fclose(file_);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 max) override {
        if (!file_) return -1;
        const zip_int64_t n = zip_fread(file_, data, zip_uint64_t(max));
        return n < 0 ? -1 : qint64(n);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    zip_file_t* file_;
};

// The entries of an .xlsx package, read from memory.
class Package {
public:
    explicit Package(const QByteArray& bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* src = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
        if (src) {
            za_ = zip_open_from_source(src, ZIP_RDONLY, &error);
            if (!za_) zip_source_free(src);
        }
        zip_error_fini(&error);
    }
    ~Package() {
        if (za_) zip_discard(za_);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    QByteArray read(const QString& name) const {
        QByteArray out;
        if (!za_) return out;
        const zip_int64_t i = zip_name_locate(za_, name.toUtf8().constData(), 0);
        zip_stat_t st;
        if (i < 0 || zip_stat_index(za_, zip_uint64_t(i), 0, &st) != 0) return out;
        zip_file_t* f = zip_fopen_index(za_, zip_uint64_t(i), 0);
        if (!f) return out;
        ZipEntryDevice dev(f);
        if ((st.valid & ZIP_STAT_SIZE) && st.size < (zip_uint64_t(1) << 31)) {
            out.resize(qsizetype(st.size));
            qsizetype done = 0;
            while (done < out.size()) {
                const qint64 n = dev.read(out.data() + done, out.size() - done);
                if (n <= 0) break;
                done += qsizetype(n);
            }
            out.resize(done);
            return out;
        }
        return dev.readAll();
    }

private:
    zip_t* za_ = nullptr;
};

// The part name of the workbook's first worksheet.
QString first_sheet_part(const Package& pkg) {
    static const QString rel_ns =
        QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
    QString rid;
    QXmlStreamReader wb(pkg.read(QStringLiteral("xl/workbook.xml")));
    while (!wb.atEnd() && rid.isEmpty()) {
        if (wb.readNext() == QXmlStreamReader::StartElement && wb.name() == QLatin1String("sheet"))
            rid = wb.attributes().value(rel_ns, QStringLiteral("id")).toString();
    }
    QXmlStreamReader rels(pkg.read(QStringLiteral("xl/_rels/workbook.xml.rels")));
    while (!rid.isEmpty() && !rels.atEnd()) {
        if (rels.readNext() == QXmlStreamReader::StartElement && rels.name() == QLatin1String("Relationship") &&
            rels.attributes().value(QStringLiteral("Id")) == rid) {
            const QString target = rels.attributes().value(QStringLiteral("Target")).toString();
            return target.startsWith(u'/') ? target.mid(1) : QStringLiteral("xl/") + target;
        }
    }
    return QStringLiteral("xl/worksheets/sheet1.xml");
}

// Column and row (from 0) of an "AB12" reference; false when it is not one.
bool parse_ref(std::string_view ref, long& row, long& col) {
    col = 0;
    row = 0;
    size_t i = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && col <= 16384) col = col * 26 + (ref[i++] - 'A' + 1);
    const size_t digits_from = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && row <= 1048576) row = row * 10 + (ref[i++] - '0');
    if (col == 0 || i == digits_from || i != ref.size()) return false;
    --col;
    --row;
    return true;
}

// Collects the texts of "inlineStr" cells from a worksheet's XML.
class InlineStringHandler {
public:
    explicit InlineStringHandler(XlsxSheet& sheet) : sheet_(sheet) {}

    void doctype(const orcus::sax::doctype_declaration&) {}
    void start_declaration(std::string_view) {}
    void end_declaration(std::string_view) {}
    void attribute(const orcus::sax::parser_attribute& a) {
        if (a.name == "r")
            attr_r_.assign(a.value);
        else if (a.name == "t")
            attr_t_.assign(a.value);
    }
    void start_element(const orcus::sax::parser_element& e) {
        if (e.name == "row") {
            long n = 0;
            row_ = (!attr_r_.empty() && (n = std::atol(attr_r_.c_str())) > 0) ? n - 1 : row_ + 1;
            col_ = -1;
        } else if (e.name == "c") {
            long r = 0, c = 0;
            if (parse_ref(attr_r_, r, c)) {
                row_ = r;
                col_ = c;
            } else {
                ++col_;
            }
            in_inline_ = attr_t_ == "inlineStr";
            text_.clear();
        } else if (in_inline_ && e.name == "rPh") {
            ++phonetic_;
        } else if (in_inline_ && e.name == "t" && phonetic_ == 0) {
            in_text_ = true;
        }
        attr_r_.clear();
        attr_t_.clear();
    }
    void end_element(const orcus::sax::parser_element& e) {
        if (e.name == "t") {
            in_text_ = false;
        } else if (e.name == "rPh") {
            if (phonetic_ > 0) --phonetic_;
        } else if (e.name == "c" && in_inline_) {
            in_inline_ = false;
            store();
        }
    }
    void characters(std::string_view v, bool) {
        if (in_text_) text_.append(v);
    }

private:
    void store() {
        if (row_ < 0 || col_ < 0 || row_ > 1048575 || col_ > 16383) return;
        auto& rows = sheet_.rows;
        if (size_t(row_) >= rows.size()) rows.resize(size_t(row_) + 1);
        auto& cells = rows[size_t(row_)];
        if (size_t(col_) >= cells.size()) cells.resize(size_t(col_) + 1);
        XlsxCell& c = cells[size_t(col_)];
        c = XlsxCell{};
        c.kind = XlsxCell::Kind::Text;
        c.index = std::uint32_t(sheet_.texts.size());
        sheet_.texts.push_back(text_);
    }

    XlsxSheet& sheet_;
    std::string attr_r_, attr_t_, text_;
    long row_ = -1, col_ = -1;
    bool in_inline_ = false, in_text_ = false;
    int phonetic_ = 0;
};

// liborcus 0.17 passes over cells of the "inlineStr" kind, which streaming writers (Apache POI's
// SXSSF, libxlsxwriter's constant-memory mode) produce for every text; they are read here from
// the first worksheet's XML.
void read_inline_strings(const QByteArray& xlsx, XlsxSheet& sheet) {
    const Package pkg(xlsx);
    const QByteArray xml = pkg.read(first_sheet_part(pkg));
    if (!xml.contains("inlineStr")) return;
    InlineStringHandler handler(sheet);
    orcus::sax_parser<InlineStringHandler> parser(xml.constData(), size_t(xml.size()), handler);
    parser.parse();
}

}  // namespace

XlsxSheet read_first_xlsx_sheet(const QByteArray& xlsx) {
    XlsxSheet sheet;
    {
        Factory factory(sheet);
        orcus::orcus_xlsx reader(&factory);
        reader.read_stream(std::string_view(xlsx.constData(), size_t(xlsx.size())));
        factory.finish();
    }
    if (sheet.found) read_inline_strings(xlsx, sheet);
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
