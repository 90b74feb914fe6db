#include "import/xlsx_sheet.h"

#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/import_interface.hpp>

#include <QHash>
#include <QRegularExpression>
#include <cmath>
#include <string>
#include <vector>

#include "common/user_error.h"

namespace meridan {

namespace ss = orcus::spreadsheet;
namespace iface = orcus::spreadsheet::iface;

namespace {

enum class RawKind : unsigned char { Empty, Shared, Own, Number, Bool, DateTime };

struct RawCell {
    RawKind kind = RawKind::Empty;
    int xf = -1;
    double number = 0;     // Number, Bool
    std::uint32_t id = 0;  // Shared: shared-string index; Own and DateTime: index into own lists
};

}  // namespace

struct Worksheet::Data {
    std::vector<std::vector<RawCell>> rows;
    std::vector<std::string> shared;
    std::vector<std::string> own;
    std::vector<QDateTime> dates;
    std::vector<bool> date_xf;
    QDate origin{1899, 12, 30};

    RawCell& at(ss::row_t r, ss::col_t c) {
        if (r < 0 || c < 0) throw UserError(QStringLiteral("ตำแหน่งเซลล์ในไฟล์ Excel ไม่ถูกต้อง"));
        auto row = static_cast<size_t>(r);
        auto col = static_cast<size_t>(c);
        if (row >= rows.size()) rows.resize(row + 1);
        auto& cells = rows[row];
        if (col >= cells.size()) cells.resize(col + 1);
        return cells[col];
    }
    void set_own(ss::row_t r, ss::col_t c, std::string_view s) {
        RawCell& cell = at(r, c);
        cell.kind = RawKind::Own;
        cell.id = static_cast<std::uint32_t>(own.size());
        own.emplace_back(s);
    }
};

namespace {

// Only what the claims reader needs is kept: cell values, shared strings, the number format of
// each cell format (to tell dates), the date origin. Everything else is acknowledged and dropped.
class SheetSink : public iface::import_sheet {
public:
    explicit SheetSink(Worksheet::Data* d) : d_(d) {}
    void set_auto(ss::row_t r, ss::col_t c, std::string_view s) override {
        if (d_) d_->set_own(r, c, s);
    }
    void set_string(ss::row_t r, ss::col_t c, ss::string_id_t sindex) override {
        if (!d_) return;
        RawCell& cell = d_->at(r, c);
        cell.kind = RawKind::Shared;
        cell.id = static_cast<std::uint32_t>(sindex);
    }
    void set_value(ss::row_t r, ss::col_t c, double value) override {
        if (!d_) return;
        RawCell& cell = d_->at(r, c);
        cell.kind = RawKind::Number;
        cell.number = value;
    }
    void set_bool(ss::row_t r, ss::col_t c, bool value) override {
        if (!d_) return;
        RawCell& cell = d_->at(r, c);
        cell.kind = RawKind::Bool;
        cell.number = value ? 1 : 0;
    }
    void set_date_time(ss::row_t r, ss::col_t c, int year, int month, int day, int hour, int minute,
                       double second) override {
        if (!d_) return;
        RawCell& cell = d_->at(r, c);
        const double whole = std::floor(second);
        const QDateTime dt(QDate(year, month, day),
                           QTime(hour, minute, static_cast<int>(whole),
                                 static_cast<int>(std::lround((second - whole) * 1000)) % 1000));
        cell.kind = RawKind::DateTime;
        cell.id = static_cast<std::uint32_t>(d_->dates.size());
        d_->dates.push_back(dt);
    }
    // The reader gives a cell's format after its value. A format without a value leaves the cell
    // empty, so it is not stored: styled blank columns must not grow the grid.
    void set_format(ss::row_t r, ss::col_t c, size_t xf_index) override {
        if (!d_ || r < 0 || c < 0 || static_cast<size_t>(r) >= d_->rows.size()) return;
        auto& cells = d_->rows[static_cast<size_t>(r)];
        if (static_cast<size_t>(c) >= cells.size()) return;
        cells[static_cast<size_t>(c)].xf = static_cast<int>(xf_index);
    }
    void set_format(ss::row_t, ss::col_t, ss::row_t, ss::col_t, size_t) override {}
    void fill_down_cells(ss::row_t, ss::col_t, ss::row_t) override {}
    ss::range_size_t get_sheet_size() const override { return {1048576, 16384}; }
    iface::import_formula* get_formula() override;

    Worksheet::Data* data() const { return d_; }

private:
    Worksheet::Data* d_;
    std::unique_ptr<iface::import_formula> formula_;
};

// A formula cell gives the result the workbook cached for it.
class FormulaSink : public iface::import_formula {
public:
    explicit FormulaSink(SheetSink& sheet) : sheet_(sheet) {}
    void set_position(ss::row_t row, ss::col_t col) override {
        row_ = row;
        col_ = col;
        kind_ = RawKind::Empty;
    }
    void set_formula(ss::formula_grammar_t, std::string_view) override {}
    void set_shared_formula_index(size_t) override {}
    void set_result_string(std::string_view value) override {
        kind_ = RawKind::Own;
        text_ = value;
    }
    void set_result_value(double value) override {
        kind_ = RawKind::Number;
        number_ = value;
    }
    void set_result_bool(bool value) override {
        kind_ = RawKind::Bool;
        number_ = value ? 1 : 0;
    }
    void set_result_empty() override { kind_ = RawKind::Empty; }
    void commit() override {
        switch (kind_) {
        case RawKind::Own: sheet_.set_auto(row_, col_, text_); break;
        case RawKind::Number: sheet_.set_value(row_, col_, number_); break;
        case RawKind::Bool: sheet_.set_bool(row_, col_, number_ != 0); break;
        default: break;
        }
    }

private:
    SheetSink& sheet_;
    ss::row_t row_ = 0;
    ss::col_t col_ = 0;
    RawKind kind_ = RawKind::Empty;
    std::string text_;
    double number_ = 0;
};

iface::import_formula* SheetSink::get_formula() {
    if (!d_) return nullptr;
    if (!formula_) formula_ = std::make_unique<FormulaSink>(*this);
    return formula_.get();
}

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
    void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                                ss::color_elem_t) override {}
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

class Styles : public iface::import_styles {
public:
    std::vector<int> cell_xf_format;  // cellXfs index -> numFmtId
    QHash<int, QString> codes;        // numFmtId -> custom code

    void set_font_count(size_t) override {}
    void set_font_bold(bool) override {}
    void set_font_italic(bool) override {}
    void set_font_name(std::string_view) override {}
    void set_font_size(double) override {}
    void set_font_underline(ss::underline_t) override {}
    void set_font_underline_width(ss::underline_width_t) override {}
    void set_font_underline_mode(ss::underline_mode_t) override {}
    void set_font_underline_type(ss::underline_type_t) override {}
    void set_font_underline_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                                  ss::color_elem_t) override {}
    void set_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_strikethrough_style(ss::strikethrough_style_t) override {}
    void set_strikethrough_type(ss::strikethrough_type_t) override {}
    void set_strikethrough_width(ss::strikethrough_width_t) override {}
    void set_strikethrough_text(ss::strikethrough_text_t) override {}
    size_t commit_font() override { return 0; }
    void set_fill_count(size_t) override {}
    void set_fill_pattern_type(ss::fill_pattern_t) override {}
    void set_fill_fg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_fill_bg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    size_t commit_fill() override { return 0; }
    void set_border_count(size_t) override {}
    void set_border_style(ss::border_direction_t, ss::border_style_t) override {}
    void set_border_color(ss::border_direction_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                          ss::color_elem_t) override {}
    void set_border_width(ss::border_direction_t, double, orcus::length_unit_t) override {}
    size_t commit_border() override { return 0; }
    void set_cell_hidden(bool) override {}
    void set_cell_locked(bool) override {}
    void set_cell_print_content(bool) override {}
    void set_cell_formula_hidden(bool) override {}
    size_t commit_cell_protection() override { return 0; }

    void set_number_format_count(size_t) override {}
    void set_number_format_identifier(size_t id) override { nf_id_ = static_cast<int>(id); }
    void set_number_format_code(std::string_view s) override {
        nf_code_ = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    }
    size_t commit_number_format() override {
        if (nf_id_ >= 0) codes.insert(nf_id_, nf_code_);
        nf_id_ = -1;
        nf_code_.clear();
        return static_cast<size_t>(codes.size());
    }

    void set_cell_xf_count(size_t) override {}
    void set_cell_style_xf_count(size_t) override {}
    void set_dxf_count(size_t) override {}
    void set_xf_font(size_t) override {}
    void set_xf_fill(size_t) override {}
    void set_xf_border(size_t) override {}
    void set_xf_protection(size_t) override {}
    void set_xf_number_format(size_t index) override { xf_format_ = static_cast<int>(index); }
    void set_xf_style_xf(size_t) override {}
    void set_xf_apply_alignment(bool) override {}
    void set_xf_horizontal_alignment(ss::hor_alignment_t) override {}
    void set_xf_vertical_alignment(ss::ver_alignment_t) override {}
    size_t commit_cell_xf() override {
        cell_xf_format.push_back(xf_format_);
        xf_format_ = 0;
        return cell_xf_format.size() - 1;
    }
    size_t commit_cell_style_xf() override {
        xf_format_ = 0;
        return 0;
    }
    size_t commit_dxf() override {
        xf_format_ = 0;
        return 0;
    }
    void set_cell_style_count(size_t) override {}
    void set_cell_style_name(std::string_view) override {}
    void set_cell_style_xf(size_t) override {}
    void set_cell_style_builtin(size_t) override {}
    void set_cell_style_parent_name(std::string_view) override {}
    size_t commit_cell_style() override { return 0; }

private:
    int nf_id_ = -1;
    QString nf_code_;
    int xf_format_ = 0;
};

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

// Cell references in A1 form ("B12"), which the xlsx reader asks to have resolved.
class A1Resolver : public iface::import_reference_resolver {
public:
    ss::src_address_t resolve_address(std::string_view a) override {
        size_t i = 0;
        if (i < a.size() && a[i] == '$') ++i;
        long col = 0;
        for (; i < a.size() && a[i] >= 'A' && a[i] <= 'Z'; ++i) col = col * 26 + (a[i] - 'A' + 1);
        if (i < a.size() && a[i] == '$') ++i;
        long row = 0;
        const size_t digits = i;
        for (; i < a.size() && a[i] >= '0' && a[i] <= '9'; ++i) row = row * 10 + (a[i] - '0');
        if (col == 0 || row == 0 || i == digits || i != a.size() || col > 16384 || row > 1048576) {
            throw UserError(QStringLiteral("ตำแหน่งเซลล์ในไฟล์ Excel ไม่ถูกต้อง: %1")
                                .arg(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))));
        }
        return {0, static_cast<ss::row_t>(row - 1), static_cast<ss::col_t>(col - 1)};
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
    explicit Factory(Worksheet::Data& d) : d_(d), strings_(d.shared), settings_(d.origin) {}

    iface::import_global_settings* get_global_settings() override { return &settings_; }
    iface::import_shared_strings* get_shared_strings() override { return &strings_; }
    iface::import_styles* get_styles() override { return &styles_; }
    iface::import_reference_resolver* get_reference_resolver(ss::formula_ref_context_t) override {
        return &resolver_;
    }
    // Sheets arrive in workbook order; only the first keeps its cells.
    iface::import_sheet* append_sheet(ss::sheet_t, std::string_view name) override {
        sheets_.push_back(std::make_unique<SheetSink>(sheets_.empty() ? &d_ : nullptr));
        names_.emplace_back(name);
        return sheets_.back().get();
    }
    iface::import_sheet* get_sheet(std::string_view name) override {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == name) return sheets_[i].get();
        }
        return nullptr;
    }
    iface::import_sheet* get_sheet(ss::sheet_t index) override {
        if (index < 0 || static_cast<size_t>(index) >= sheets_.size()) return nullptr;
        return sheets_[static_cast<size_t>(index)].get();
    }
    void finalize() override {}

    const Styles& styles() const { return styles_; }

private:
    Worksheet::Data& d_;
    SharedStrings strings_;
    GlobalSettings settings_;
    Styles styles_;
    A1Resolver resolver_;
    std::vector<std::unique_ptr<SheetSink>> sheets_;
    std::vector<std::string> names_;
};

QString number_text(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e18) {
        return QString::number(static_cast<qint64>(v));
    }
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

QString SheetValue::to_text() const {
    switch (kind) {
    case Kind::Empty: return QString();
    case Kind::Text: return text;
    case Kind::Number: return number_text(number);
    case Kind::Bool: return number != 0 ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::DateTime:
        return date_time.time() == QTime(0, 0) ? date_time.toString(QStringLiteral("yyyy-MM-dd"))
                                               : date_time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    return QString();
}

Worksheet::Worksheet() : d_(std::make_unique<Data>()) {}
Worksheet::~Worksheet() = default;
Worksheet::Worksheet(Worksheet&&) noexcept = default;
Worksheet& Worksheet::operator=(Worksheet&&) noexcept = default;

int Worksheet::row_count() const { return static_cast<int>(d_->rows.size()); }

int Worksheet::column_count(int row) const {
    if (row < 0 || row >= row_count()) return 0;
    return static_cast<int>(d_->rows[static_cast<size_t>(row)].size());
}

SheetValue Worksheet::cell(int row, int column) const {
    SheetValue v;
    if (column < 0 || column >= column_count(row)) return v;
    const RawCell& c = d_->rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
    switch (c.kind) {
    case RawKind::Empty: break;
    case RawKind::Shared:
    case RawKind::Own: {
        const auto& pool = c.kind == RawKind::Shared ? d_->shared : d_->own;
        if (c.id < pool.size()) {
            const std::string& s = pool[c.id];
            v.kind = SheetValue::Kind::Text;
            v.text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
        }
        break;
    }
    case RawKind::Number:
        if (c.xf >= 0 && static_cast<size_t>(c.xf) < d_->date_xf.size() &&
            d_->date_xf[static_cast<size_t>(c.xf)]) {
            v.date_time = excel_serial_to_datetime(c.number, d_->origin);
            if (v.date_time.isValid()) {
                v.kind = SheetValue::Kind::DateTime;
                break;
            }
        }
        v.kind = SheetValue::Kind::Number;
        v.number = c.number;
        break;
    case RawKind::Bool:
        v.kind = SheetValue::Kind::Bool;
        v.number = c.number;
        break;
    case RawKind::DateTime:
        v.kind = SheetValue::Kind::DateTime;
        v.date_time = d_->dates[c.id];
        break;
    }
    return v;
}

bool number_format_is_date(int id, const QString& code) {
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
        (id >= 50 && id <= 58) || (id >= 71 && id <= 81)) {
        return true;
    }
    if (code.isEmpty()) return false;
    // Quoted texts, escaped characters and bracketed parts ([Red], [$-th-TH]) carry no date tokens;
    // what is left shows a date or a time when it has any of their letters.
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
            bracket = std::max(0, bracket - 1);
        } else if (bracket == 0) {
            bare.append(ch.toLower());
        }
    }
    if (bare.contains(QLatin1String("general"))) return false;
    static const QRegularExpression date_letters(QStringLiteral("[ydmhs]|bb|e{1,4}(?![+-])"));
    return bare.contains(date_letters);
}

QDateTime excel_serial_to_datetime(double serial, QDate origin) {
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) return QDateTime();
    const auto whole = static_cast<qint64>(std::floor(serial));
    auto msecs = static_cast<qint64>(std::llround((serial - static_cast<double>(whole)) * 86400000.0));
    qint64 days = whole;
    if (msecs >= 86400000) {
        ++days;
        msecs -= 86400000;
    }
    return QDateTime(origin.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}

Worksheet read_first_worksheet(const QByteArray& xlsx) {
    Worksheet sheet;
    try {
        Factory factory(*sheet.d_);
        orcus::orcus_xlsx reader(&factory);
        reader.read_stream(std::string_view(xlsx.constData(), static_cast<size_t>(xlsx.size())));
        const Styles& styles = factory.styles();
        sheet.d_->date_xf.resize(styles.cell_xf_format.size());
        for (size_t i = 0; i < styles.cell_xf_format.size(); ++i) {
            const int id = styles.cell_xf_format[i];
            sheet.d_->date_xf[i] = number_format_is_date(id, styles.codes.value(id));
        }
    } catch (const UserError&) {
        throw;
    } catch (const std::exception& e) {
        throw UserError(QStringLiteral("อ่านไฟล์ Excel ไม่ได้: %1").arg(QString::fromUtf8(e.what())));
    }
    return sheet;
}

}  // namespace meridan
