#include "ktb/claim_table.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSet>
#include <QTimeZone>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/user_error.h"
#include "ktb/ktb_texts.h"
#include "ktb/report_size.h"

namespace meridan {
namespace {

bool is_digit(QChar c) {
    return c >= u'0' && c <= u'9';
}

/// A text of digits that begins with "0" and has more than one digit: "007", "0812345678".
bool has_leading_zero(const QString& text) {
    // A lone "0" is an ordinary number and gives false, and so does "0.5", since the point is not
    // a digit.
    if (text.size() < 2 || text[0] != u'0') return false;
    for (QChar c : text)
        if (!is_digit(c)) return false;
    return true;
}

// The bounds are -2^63 and 2^63. The upper one is excluded because 2^63 itself does not fit a
// qint64, and a cast from outside the range is undefined.
bool fits_whole(double v) {
    return std::isfinite(v) && std::trunc(v) == v && v >= -9.2233720368547758e18 &&
           v < 9.2233720368547758e18;
}

// Call only after fits_whole has returned true for the value.
QString whole_text(double v) {
    return QString::number(qint64(v));
}

/// The text form of a cell as written in the report, for the digest and the amount conversion.
QString text_form(const Cell& c) {
    if (auto* s = std::get_if<QString>(&c)) return *s;
    if (auto* i = std::get_if<qint64>(&c)) return QString::number(*i);
    // A number cell 1234567890123.0 gives "1234567890123", where cell_display_text would give
    // "1234567890123.0" and so a different digest.
    if (auto* d = std::get_if<double>(&c))
        return fits_whole(*d) ? whole_text(*d) : decimal_text(*d);
    return cell_display_text(c);
}

// `whole_value` counts only when `whole` is set; `value` is filled for any successful read.
struct NumberRead {
    bool ok = false;
    bool whole = false;
    qint64 whole_value = 0;
    double value = 0;
};

/// Reads a cell of a column being typed: a number cell, or a text that reads as a number.
NumberRead read_number(const Cell& c) {
    NumberRead r;
    if (auto* d = std::get_if<double>(&c)) {
        r.ok = true;
        r.value = *d;
        r.whole = fits_whole(*d);
        if (r.whole) r.whole_value = qint64(*d);
        return r;
    }
    auto* s = std::get_if<QString>(&c);
    if (!s || !reads_as_number(*s)) return r;
    const QByteArray latin = s->toLatin1();
    if (!s->contains(u'.')) {
        // A whole text too long for an integer is not made a number: it would lose digits.
        qint64 v = 0;
        // std::from_chars takes a leading minus but not a plus, so the plus is stepped over.
        const char* first = latin.constData() + (latin.startsWith('+') ? 1 : 0);
        auto [end, ec] = std::from_chars(first, latin.constData() + latin.size(), v);
        // For example, "99999999999999999999" overflows and leaves `ok` false, which keeps the
        // whole column as texts.
        if (ec != std::errc() || end != latin.constData() + latin.size()) return r;
        r.ok = r.whole = true;
        r.whole_value = v;
        r.value = double(v);
        return r;
    }
    // A text with a decimal point never counts as whole, so a single "5.00" makes its column
    // decimal.
    r.ok = true;
    r.value = latin.toDouble();
    return r;
}

/// The reader's typing of one column: numeric when every filled cell reads as a number and no
/// filled cell is a digit text with a leading zero; otherwise delimited-text cells stay texts and
/// workbook number cells become whole or decimal numbers by their own value.
void type_column(std::vector<Cell>& cells, bool& made_numeric) {
    made_numeric = false;
    bool numeric = true;
    bool all_whole = true;
    bool any_missing = false;
    // The first pass only collects results. No cell is changed until the whole column has passed,
    // so stopping early leaves the column as it was.
    std::vector<NumberRead> reads(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        if (is_null(c)) {
            any_missing = true;
            continue;
        }
        if (auto* s = std::get_if<QString>(&c); s && has_leading_zero(*s)) {
            numeric = false;
            break;
        }
        reads[i] = read_number(c);
        if (!reads[i].ok) {
            numeric = false;
            break;
        }
        all_whole = all_whole && reads[i].whole;
    }
    if (numeric) {
        made_numeric = true;
        // One missing cell turns a whole-number column into decimals: "1", "2" become 1 and 2, but
        // "1", null, "2" become 1.0, null and 2.0.
        const bool as_whole = all_whole && !any_missing;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (is_null(cells[i])) continue;
            if (as_whole)
                cells[i] = reads[i].whole_value;
            else
                cells[i] = reads[i].value;
        }
        return;
    }
    // In a mixed column 5.0 becomes 5 and 5.5 stays; texts, date-times and nulls are not touched.
    for (Cell& c : cells) {
        if (auto* d = std::get_if<double>(&c); d && fits_whole(*d)) c = qint64(*d);
    }
}

/// A citizen ID's text: a number cell with thirteen digits, or a text of them (blanks around and
/// the card's dashes or blanks between them allowed).
bool reads_as_citizen_id(const Cell& c) {
    QString text;
    if (auto* d = std::get_if<double>(&c)) {
        if (!(*d >= 1e12 && *d < 1e13) || !fits_whole(*d)) return false;
        text = whole_text(*d);
    } else if (auto* i = std::get_if<qint64>(&c)) {
        text = QString::number(*i);
    } else if (auto* s = std::get_if<QString>(&c)) {
        text = s->trimmed();
        if (text.size() > 20) return false;
        if (text.size() > 13) {
            if (!is_digit(text.front()) || !is_digit(text.back())) return false;
            text.remove(u'-');
            text.remove(u' ');
        }
    } else {
        return false;
    }
    return is_citizen_id(text);
}

/// Refuses a column other than the hashed one whose filled cells are mostly citizen IDs: the
/// table would carry them to the server as they are.
void refuse_raw_citizen_ids(const QString& title, const std::vector<Cell>& cells) {
    qsizetype filled = 0, ids = 0;
    for (const Cell& c : cells) {
        if (is_null(c)) continue;
        ++filled;
        if (reads_as_citizen_id(c)) ++ids;
    }
    if (ids == 0 || ids * 2 <= filled) return;
    throw UserError(raw_citizen_ids_text(title, ids, filled, CID_COLUMN));
}

// Converts all cells or none: results gather in `out`, and an early return leaves `cells`
// unchanged. Whole numbers become decimals too, so an amount of 500 shows as "500.0".
void convert_amounts(std::vector<Cell>& cells, bool made_numeric) {
    std::vector<Cell> out(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        if (is_null(c)) {
            // A gap is accepted only in a column that type_column already made numeric. Among
            // texts such as "1,200.00" a null stops the conversion and the column stays text.
            if (!made_numeric) return;
            continue;
        }
        if (auto* v = std::get_if<qint64>(&c)) {
            out[i] = double(*v);
            continue;
        }
        if (auto* v = std::get_if<double>(&c)) {
            out[i] = *v;
            continue;
        }
        QString text = text_form(c);
        // "1,234.50" becomes 1234.5. A date-time cell also gets here, and its text fails to parse,
        // which stops the conversion.
        text.remove(u',');
        const std::optional<double> v = parse_amount(text);
        if (!v) return;
        out[i] = *v;
    }
    cells = std::move(out);
}

}  // namespace

bool is_citizen_id(const QString& text) {
    if (text.size() != 13) return false;
    int sum = 0;
    for (int i = 0; i < 13; ++i) {
        if (!is_digit(text[i])) return false;
        if (i < 12) sum += (text[i].unicode() - u'0') * (13 - i);
    }
    return (11 - sum % 11) % 10 == text[12].unicode() - u'0';
}

bool is_missing_text(const QString& text) {
    for (QChar c : text)
        if (!c.isSpace()) return false;
    return true;
}

// Accepts "12" and "-0.5" but not ".5", "5.", "1e3" or " 5". Only ASCII digits pass, so the later
// toLatin1 loses nothing.
bool reads_as_number(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    const qsizetype digits_from = i;
    while (i < n && is_digit(text[i])) ++i;
    if (i == digits_from) return false;
    if (i < n && text[i] == u'.') {
        ++i;
        const qsizetype decimals_from = i;
        while (i < n && is_digit(text[i])) ++i;
        if (i == decimals_from) return false;
    }
    return i == n;
}

std::optional<QString> hash_cid(const Cell& value, const QString& salt) {
    if (is_null(value)) return std::nullopt;
    // Trimming comes before the salt is added, so blanks around an ID do not alter its digest.
    // Changing this order or the encoding would change the digests.
    const QByteArray bytes = (text_form(value).trimmed() + salt).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<double> parse_amount(const QString& input) {
    const QString text = input.trimmed();
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    qsizetype digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++digits;
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && is_digit(text[i])) ++i, ++digits;
    }
    // Digits are counted on both sides of the point, so ".5" and "5." pass while "." or a bare
    // sign does not.
    if (digits == 0) return std::nullopt;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
        const qsizetype exp_from = i;
        while (i < n && is_digit(text[i])) ++i;
        if (i == exp_from) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    const QByteArray latin = text.toLatin1();
    double v = 0;
    const char* first = latin.constData() + (latin.startsWith('+') ? 1 : 0);
    auto [end, ec] = std::from_chars(first, latin.constData() + latin.size(), v);
    if (end != latin.constData() + latin.size()) return std::nullopt;
    // A well-formed text can still exceed a double: "1e999" gives nothing, not infinity.
    if (ec == std::errc::result_out_of_range) return std::nullopt;
    if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString decimal_text(double value, int max_decimals) {
    if (!std::isfinite(value)) return QString::number(value);
    // The longest fixed forms, of the very largest and very smallest doubles, stay under 330
    // characters.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    const auto point = s.find('.');
    // With a limit of 10, 0.30000000000000004 has 17 decimals, is rounded to "0.3000000000" and
    // stripped to "0.3". The limit must be at least 1: the stripping relies on the point to stop
    // it.
    if (point != std::string::npos && int(s.size() - point - 1) > max_decimals) {
        res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, max_decimals);
        s.assign(buf, res.ptr);
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.push_back('0');
    } else if (point == std::string::npos) {
        s += ".0";
    }
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

QString cell_display_text(const Cell& cell) {
    if (auto* s = std::get_if<QString>(&cell)) return *s;
    if (auto* i = std::get_if<qint64>(&cell)) return QString::number(*i);
    if (auto* d = std::get_if<double>(&cell)) return decimal_text(*d);
    if (auto* t = std::get_if<DateTimeMs>(&cell)) {
        // The wall-clock time was stored as UTC, so formatting in UTC gives it back without a zone
        // shift.
        return QDateTime::fromMSecsSinceEpoch(t->ms, Qt::UTC)
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return QString();
}

ClaimTable finish_claim_table(RawReport raw, const QString& salt) {
    const qsizetype ncols = raw.titles.size();
    const qsizetype nrows = raw.row_count;

    // Columns first, then rows: a row counts as empty only over the columns that stay.
    std::vector<qsizetype> kept_columns;
    for (qsizetype c = 0; c < ncols; ++c) {
        const auto& cells = raw.columns[size_t(c)];
        for (const Cell& cell : cells) {
            if (!is_null(cell)) {
                kept_columns.push_back(c);
                break;
            }
        }
    }
    std::vector<qsizetype> kept_rows;
    kept_rows.reserve(size_t(nrows));
    for (qsizetype r = 0; r < nrows; ++r) {
        for (qsizetype c : kept_columns) {
            if (!is_null(raw.columns[size_t(c)][size_t(r)])) {
                kept_rows.push_back(r);
                break;
            }
        }
    }

    ClaimTable table;
    table.row_count = qsizetype(kept_rows.size());
    QStringList titles;
    std::vector<bool> is_cid;
    for (qsizetype c : kept_columns) {
        QString t = raw.titles[c].trimmed();
        if (t.isEmpty()) t = QStringLiteral("Unnamed: %1").arg(c);
        is_cid.push_back(t == CID_COLUMN);
        titles << t;
    }
    // Repeated titles get ".1", ".2", ... so that every member of a row object has its own name.
    QSet<QString> taken;
    if (titles.contains(CID_COLUMN)) taken.insert(CID_HASH_COLUMN);
    for (QString& t : titles) {
        if (taken.contains(t)) {
            int k = 1;
            while (taken.contains(QStringLiteral("%1.%2").arg(t).arg(k))) ++k;
            t = QStringLiteral("%1.%2").arg(t).arg(k);
        }
        taken.insert(t);
    }

    int cid_index = -1;
    std::vector<Cell> cid_cells;
    for (size_t k = 0; k < kept_columns.size(); ++k) {
        std::vector<Cell>& src = raw.columns[size_t(kept_columns[k])];
        std::vector<Cell> cells;
        if (kept_rows.size() == size_t(nrows)) {
            cells = std::move(src);
        } else {
            cells.reserve(kept_rows.size());
            for (qsizetype r : kept_rows) cells.push_back(std::move(src[size_t(r)]));
        }
        std::vector<Cell>().swap(src);
        if (is_cid[k]) {
            // The ID is hashed from its text as written, never typed through a number. A second
            // ID column (a title repeated, or one that differs only by blanks) is left out: the
            // IDs themselves never leave the load.
            if (cid_index < 0) {
                cid_index = int(k);
                cid_cells = std::move(cells);
            }
            continue;
        }
        refuse_raw_citizen_ids(titles[qsizetype(k)], cells);
        bool made_numeric = false;
        type_column(cells, made_numeric);
        if (titles[qsizetype(k)] == AMOUNT_COLUMN) convert_amounts(cells, made_numeric);
        table.titles << titles[qsizetype(k)];
        table.columns.push_back(std::move(cells));
    }
    if (cid_index >= 0) {
        std::vector<Cell> digests(cid_cells.size());
        for (size_t r = 0; r < cid_cells.size(); ++r) {
            if (auto h = hash_cid(cid_cells[r], salt)) digests[r] = std::move(*h);
        }
        table.titles << CID_HASH_COLUMN;
        table.columns.push_back(std::move(digests));
    }
    // The nulls, the digests and the rows' punctuation come on top of what the readers counted.
    check_upload_size(table);
    return table;
}

}  // namespace meridan
