// .xlsx through liborcus: an import factory that keeps the first worksheet's cell values and the
// number formats needed to tell date cells from number cells.
#include <zip.h>

#include <QDate>
#include <QDateTime>
#include <QIODevice>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <map>
#include <memory>
#include <orcus/exception.hpp>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/sax_parser.hpp>
#include <orcus/spreadsheet/import_interface.hpp>
#include <string>
#include <unordered_map>

#include "common/user_error.h"
#include "ktb/report_readers.h"
#include "ktb/workbook_grid.h"

namespace meridan {
namespace {

namespace ss = orcus::spreadsheet;
namespace iface = orcus::spreadsheet::iface;
using ss::col_t;
using ss::color_elem_t;
using ss::row_t;

struct XCell {
    enum Kind : unsigned char { Empty, Text, SharedText, Number, Bool, Date } kind = Empty;
    double number = 0;
    size_t string_index = 0;
    size_t xf = 0;
    std::string text;
};

class SharedStrings : public iface::import_shared_strings {
  public:
    std::vector<std::string> strings;

    size_t append(std::string_view s) override {
        strings.emplace_back(s);
        return strings.size() - 1;
    }
    size_t add(std::string_view s) override {
        auto it = index_.find(std::string(s));
        if (it != index_.end()) return it->second;
        const size_t i = append(s);
        index_.emplace(strings.back(), i);
        return i;
    }
    void set_segment_font(size_t) override {}
    void set_segment_bold(bool) override {}
    void set_segment_italic(bool) override {}
    void set_segment_font_name(std::string_view) override {}
    void set_segment_font_size(double) override {}
    void set_segment_font_color(color_elem_t, color_elem_t, color_elem_t, color_elem_t) override {}
    void append_segment(std::string_view s) override { segments_ += s; }
    size_t commit_segments() override {
        const size_t i = append(segments_);
        segments_.clear();
        return i;
    }

  private:
    std::unordered_map<std::string, size_t> index_;
    std::string segments_;
};

/// Keeps only what tells a date: the number format of each cell format (xf).
class Styles : public iface::import_styles {
  public:
    /// Custom number format codes by their id.
    std::map<size_t, std::string> codes_by_id;
    /// Number format id of each committed cell xf, in commit order.
    std::vector<size_t> xf_format_ids;

    bool xf_is_date(size_t xf) const {
        if (xf >= xf_format_ids.size()) return false;
        const size_t id = xf_format_ids[xf];
        auto it = codes_by_id.find(id);
        if (it != codes_by_id.end()) return is_date_format_code(QString::fromStdString(it->second));
        return is_builtin_date_format(int(id));
    }

    void set_number_format_count(size_t) override {}
    void set_number_format_identifier(size_t id) override { nf_id_ = id; }
    void set_number_format_code(std::string_view s) override { nf_code_ = s; }
    size_t commit_number_format() override {
        codes_by_id[nf_id_] = nf_code_;
        nf_code_.clear();
        return nf_id_;
    }
    void set_xf_number_format(size_t index) override { xf_nf_ = index; }
    size_t commit_cell_xf() override {
        xf_format_ids.push_back(xf_nf_);
        xf_nf_ = 0;
        return xf_format_ids.size() - 1;
    }
    size_t commit_cell_style_xf() override {
        xf_nf_ = 0;
        return style_xfs_++;
    }
    size_t commit_dxf() override {
        xf_nf_ = 0;
        return dxfs_++;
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
    void set_font_underline_color(color_elem_t, color_elem_t, color_elem_t, color_elem_t) override {
    }
    void set_font_color(color_elem_t, color_elem_t, color_elem_t, color_elem_t) override {}
    void set_strikethrough_style(ss::strikethrough_style_t) override {}
    void set_strikethrough_type(ss::strikethrough_type_t) override {}
    void set_strikethrough_width(ss::strikethrough_width_t) override {}
    void set_strikethrough_text(ss::strikethrough_text_t) override {}
    size_t commit_font() override { return fonts_++; }
    void set_fill_count(size_t) override {}
    void set_fill_pattern_type(ss::fill_pattern_t) override {}
    void set_fill_fg_color(color_elem_t, color_elem_t, color_elem_t, color_elem_t) override {}
    void set_fill_bg_color(color_elem_t, color_elem_t, color_elem_t, color_elem_t) override {}
    size_t commit_fill() override { return fills_++; }
    void set_border_count(size_t) override {}
    void set_border_style(ss::border_direction_t, ss::border_style_t) override {}
    void set_border_color(ss::border_direction_t, color_elem_t, color_elem_t, color_elem_t,
                          color_elem_t) override {}
    void set_border_width(ss::border_direction_t, double, orcus::length_unit_t) override {}
    size_t commit_border() override { return borders_++; }
    void set_cell_hidden(bool) override {}
    void set_cell_locked(bool) override {}
    void set_cell_print_content(bool) override {}
    void set_cell_formula_hidden(bool) override {}
    size_t commit_cell_protection() override { return protections_++; }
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
    size_t commit_cell_style() override { return cell_styles_++; }

  private:
    size_t nf_id_ = 0;
    std::string nf_code_;
    size_t xf_nf_ = 0;
    size_t style_xfs_ = 0, dxfs_ = 0, fonts_ = 0, fills_ = 0, borders_ = 0, protections_ = 0,
           cell_styles_ = 0;
};

class Sheet;

/// Formula cells count by their cached result.
class Formula : public iface::import_formula {
  public:
    explicit Formula(Sheet& sheet) : sheet_(sheet) {}
    void set_position(row_t row, col_t col) override {
        row_ = row;
        col_ = col;
        cell_ = XCell{};
    }
    void set_formula(ss::formula_grammar_t, std::string_view) override {}
    void set_shared_formula_index(size_t) override {}
    void set_result_string(std::string_view value) override {
        cell_.kind = XCell::Text;
        cell_.text = value;
    }
    void set_result_value(double value) override {
        cell_.kind = XCell::Number;
        cell_.number = value;
    }
    void set_result_bool(bool value) override {
        cell_.kind = XCell::Bool;
        cell_.number = value ? 1 : 0;
    }
    void set_result_empty() override { cell_.kind = XCell::Empty; }
    void commit() override;

  private:
    Sheet& sheet_;
    row_t row_ = 0;
    col_t col_ = 0;
    XCell cell_;
};

class Sheet : public iface::import_sheet {
  public:
    explicit Sheet(bool keep) : keep_(keep), formula_(*this) {}
    std::vector<std::vector<XCell>> rows;

    XCell* at(row_t row, col_t col) {
        if (!keep_ || row < 0 || col < 0) return nullptr;
        if (size_t(row) >= rows.size()) rows.resize(size_t(row) + 1);
        auto& r = rows[size_t(row)];
        if (size_t(col) >= r.size()) r.resize(size_t(col) + 1);
        return &r[size_t(col)];
    }
    void put(row_t row, col_t col, XCell cell) {
        if (XCell* c = at(row, col)) {
            cell.xf = c->xf;
            *c = std::move(cell);
        }
    }

    iface::import_formula* get_formula() override { return &formula_; }
    void set_auto(row_t row, col_t col, std::string_view s) override {
        XCell c;
        c.kind = XCell::Text;
        c.text = s;
        put(row, col, std::move(c));
    }
    void set_string(row_t row, col_t col, ss::string_id_t sindex) override {
        XCell c;
        c.kind = XCell::SharedText;
        c.string_index = sindex;
        put(row, col, std::move(c));
    }
    void set_value(row_t row, col_t col, double value) override {
        XCell c;
        c.kind = XCell::Number;
        c.number = value;
        put(row, col, std::move(c));
    }
    void set_bool(row_t row, col_t col, bool value) override {
        XCell c;
        c.kind = XCell::Bool;
        c.number = value ? 1 : 0;
        put(row, col, std::move(c));
    }
    void set_date_time(row_t row, col_t col, int year, int month, int day, int hour, int minute,
                       double second) override {
        const QDateTime t(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
        XCell c;
        c.kind = XCell::Date;
        c.number = double(t.toMSecsSinceEpoch()) + second * 1000.0;
        put(row, col, std::move(c));
    }
    void set_format(row_t row, col_t col, size_t xf_index) override {
        if (XCell* c = at(row, col)) c->xf = xf_index;
    }
    void set_format(row_t, col_t, row_t, col_t, size_t) override {}
    void fill_down_cells(row_t, col_t, row_t) override {}
    ss::range_size_t get_sheet_size() const override { return {1048576, 16384}; }

  private:
    bool keep_;
    Formula formula_;
};

void Formula::commit() {
    sheet_.put(row_, col_, std::move(cell_));
    cell_ = XCell{};
}

class GlobalSettings : public iface::import_global_settings {
  public:
    bool date1904 = false;
    void set_origin_date(int year, int, int) override { date1904 = year == 1904; }
    void set_default_formula_grammar(ss::formula_grammar_t g) override { grammar_ = g; }
    ss::formula_grammar_t get_default_formula_grammar() const override { return grammar_; }
    void set_character_set(orcus::character_set_t) override {}

  private:
    ss::formula_grammar_t grammar_ = ss::formula_grammar_t::xlsx;
};

/// Plain "A1" and "A1:C9" references, which the sheet reader needs for its dimension and cell
/// positions; anything else is refused.
class A1Resolver : public iface::import_reference_resolver {
  public:
    ss::src_address_t resolve_address(std::string_view a) override {
        ss::src_address_t r{0, 0, 0};
        size_t i = 0;
        if (i < a.size() && a[i] == '$') ++i;
        long col = 0;
        const size_t col_from = i;
        while (i < a.size() && a[i] >= 'A' && a[i] <= 'Z') col = col * 26 + (a[i++] - 'A' + 1);
        if (i < a.size() && a[i] == '$') ++i;
        long row = 0;
        const size_t row_from = i;
        while (i < a.size() && a[i] >= '0' && a[i] <= '9') row = row * 10 + (a[i++] - '0');
        if (i == col_from || i == row_from || i != a.size() || col == 0 || row == 0)
            throw orcus::invalid_arg_error("invalid cell reference: " + std::string(a));
        r.column = ss::col_t(col - 1);
        r.row = ss::row_t(row - 1);
        return r;
    }
    ss::src_range_t resolve_range(std::string_view range) override {
        const size_t colon = range.find(':');
        if (colon == std::string_view::npos) {
            const auto a = resolve_address(range);
            return {a, a};
        }
        return {resolve_address(range.substr(0, colon)), resolve_address(range.substr(colon + 1))};
    }
};

class Factory : public iface::import_factory {
  public:
    SharedStrings strings;
    Styles styles;
    GlobalSettings globals;
    std::vector<std::unique_ptr<Sheet>> sheets;

    iface::import_global_settings* get_global_settings() override { return &globals; }
    iface::import_shared_strings* get_shared_strings() override { return &strings; }
    iface::import_styles* get_styles() override { return &styles; }
    iface::import_reference_resolver* get_reference_resolver(ss::formula_ref_context_t) override {
        return &resolver;
    }
    A1Resolver resolver;
    std::vector<std::string> names;

    iface::import_sheet* append_sheet(ss::sheet_t, std::string_view name) override {
        // Only the first worksheet is kept; the others are read and dropped.
        sheets.push_back(std::make_unique<Sheet>(sheets.empty()));
        names.emplace_back(name);
        return sheets.back().get();
    }
    iface::import_sheet* get_sheet(std::string_view name) override {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return sheets[i].get();
        return nullptr;
    }
    iface::import_sheet* get_sheet(ss::sheet_t index) override {
        return index >= 0 && size_t(index) < sheets.size() ? sheets[size_t(index)].get() : nullptr;
    }
    void finalize() override {}
};

Cell text_cell(const QString& t) {
    if (is_missing_text(t)) return {};
    return t;
}
Cell text_cell(const std::string& s) {
    return text_cell(QString::fromStdString(s));
}

/// One entry of a ZIP package, read as a stream so that a large worksheet is never held whole.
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

/// The entries of an .xlsx package, read from memory.
class Package {
  public:
    explicit Package(const QByteArray& bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* src =
            zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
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

    /// The entry as a stream, or nothing when it is missing.
    std::unique_ptr<QIODevice> open(const QString& name) const {
        if (!za_) return nullptr;
        const zip_int64_t i = zip_name_locate(za_, name.toUtf8().constData(), 0);
        if (i < 0) return nullptr;
        zip_file_t* f = zip_fopen_index(za_, zip_uint64_t(i), 0);
        if (!f) return nullptr;
        return std::make_unique<ZipEntryDevice>(f);
    }
    QByteArray read(const QString& name) const {
        QByteArray out;
        if (!za_) return out;
        const zip_int64_t i = zip_name_locate(za_, name.toUtf8().constData(), 0);
        zip_stat_t st;
        if (i < 0 || zip_stat_index(za_, zip_uint64_t(i), 0, &st) != 0) return out;
        auto dev = open(name);
        if (!dev) return out;
        if ((st.valid & ZIP_STAT_SIZE) && st.size < (zip_uint64_t(1) << 31)) {
            out.resize(qsizetype(st.size));
            qsizetype done = 0;
            while (done < out.size()) {
                const qint64 n = dev->read(out.data() + done, out.size() - done);
                if (n <= 0) break;
                done += qsizetype(n);
            }
            out.resize(done);
            return out;
        }
        return dev->readAll();
    }

  private:
    zip_t* za_ = nullptr;
};

/// The part name of the workbook's first worksheet.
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
        if (rels.readNext() == QXmlStreamReader::StartElement &&
            rels.name() == QLatin1String("Relationship") &&
            rels.attributes().value(QStringLiteral("Id")) == rid) {
            const QString target = rels.attributes().value(QStringLiteral("Target")).toString();
            return target.startsWith(u'/') ? target.mid(1) : QStringLiteral("xl/") + target;
        }
    }
    return QStringLiteral("xl/worksheets/sheet1.xml");
}

/// Column and row (from 0) of an "AB12" reference; false when it is not one.
bool parse_ref(QStringView ref, long& row, long& col) {
    col = 0;
    row = 0;
    qsizetype i = 0;
    while (i < ref.size() && ref[i] >= u'A' && ref[i] <= u'Z')
        col = col * 26 + (ref[i++].unicode() - 'A' + 1);
    const qsizetype digits_from = i;
    while (i < ref.size() && ref[i].isDigit()) row = row * 10 + (ref[i++].unicode() - '0');
    if (col == 0 || i == digits_from || i != ref.size()) return false;
    --col;
    --row;
    return true;
}

/// Collects the texts of "inlineStr" cells from a worksheet's XML.
class InlineStringHandler {
  public:
    explicit InlineStringHandler(std::vector<std::vector<Cell>>& grid) : grid_(grid) {}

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
            if (parse_ref(QString::fromLatin1(attr_r_.data(), qsizetype(attr_r_.size())), r, c)) {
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
        if (size_t(row_) >= grid_.size()) grid_.resize(size_t(row_) + 1);
        auto& cells = grid_[size_t(row_)];
        if (size_t(col_) >= cells.size()) cells.resize(size_t(col_) + 1);
        cells[size_t(col_)] = text_cell(text_);
    }

    std::vector<std::vector<Cell>>& grid_;
    std::string attr_r_, attr_t_, text_;
    long row_ = -1, col_ = -1;
    bool in_inline_ = false, in_text_ = false;
    int phonetic_ = 0;
};

/// liborcus 0.17 passes over cells of the "inlineStr" kind, which streaming writers produce for
/// every text; they are read here from the first worksheet's XML.
void apply_inline_strings(const QByteArray& xlsx, std::vector<std::vector<Cell>>& grid) {
    const Package pkg(xlsx);
    const QByteArray xml = pkg.read(first_sheet_part(pkg));
    if (!xml.contains("inlineStr")) return;
    InlineStringHandler handler(grid);
    orcus::sax_parser<InlineStringHandler> parser(xml.constData(), size_t(xml.size()), handler);
    parser.parse();
}

}  // namespace

RawReport read_xlsx_report(const QByteArray& bytes) {
    Factory factory;
    try {
        orcus::orcus_xlsx reader(&factory);
        reader.read_stream(std::string_view(bytes.constData(), size_t(bytes.size())));
    } catch (const std::exception& e) {
        throw UserError(QStringLiteral("the .xlsx workbook cannot be read: %1")
                            .arg(QString::fromUtf8(e.what())));
    }
    if (factory.sheets.empty())
        throw UserError(QStringLiteral("the .xlsx workbook has no worksheet"));

    std::vector<std::vector<Cell>> grid;
    auto& rows = factory.sheets.front()->rows;
    grid.resize(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        auto& row = rows[r];
        auto& out = grid[r];
        out.resize(row.size());
        for (size_t c = 0; c < row.size(); ++c) {
            const XCell& x = row[c];
            switch (x.kind) {
                case XCell::Empty:
                    break;
                case XCell::Text:
                    out[c] = text_cell(x.text);
                    break;
                case XCell::SharedText:
                    if (x.string_index < factory.strings.strings.size())
                        out[c] = text_cell(factory.strings.strings[x.string_index]);
                    break;
                case XCell::Bool:
                    out[c] = QString::fromLatin1(x.number != 0 ? "TRUE" : "FALSE");
                    break;
                case XCell::Date:
                    out[c] = DateTimeMs{qint64(std::llround(x.number))};
                    break;
                case XCell::Number:
                    if (factory.styles.xf_is_date(x.xf))
                        out[c] = excel_serial_to_datetime(x.number, factory.globals.date1904);
                    else
                        out[c] = x.number;
                    break;
            }
        }
        std::vector<XCell>().swap(row);
    }
    try {
        apply_inline_strings(bytes, grid);
    } catch (const std::exception& e) {
        throw UserError(QStringLiteral("the .xlsx workbook cannot be read: %1")
                            .arg(QString::fromUtf8(e.what())));
    }
    return grid_to_report(std::move(grid));
}

}  // namespace meridan
