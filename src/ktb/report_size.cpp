/*
 * Works out how many bytes of JSON a report will take without building that JSON. The sums run
 * through UploadSize, which throws ReportTooLarge from inside the loop as soon as the bound is
 * passed, so a count that returns normally is within it. A raw report is measured by its filled
 * cells alone, a finished table by its cells, titles and row punctuation.
 */
#include "ktb/report_size.h"

#include <charconv>
#include <cmath>

#include "ktb/ktb_texts.h"

namespace meridan {
namespace {

// decimal_text with the upload's ten decimal places, counted rather than written.
qint64 decimal_bytes(double v) {
    if (!std::isfinite(v)) return 4;  // "null"
    // The longest fixed texts are those of tiny values, under 330 characters, so the result's
    // error code needs no look.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    const std::string_view s(buf, size_t(res.ptr - buf));
    // 2.5 counts its own 3 bytes; 0.30000000000000004 has 19 characters with the point at index 1
    // and counts as min(19, 12) = 12.
    const auto point = s.find('.');
    if (point == std::string_view::npos) return qint64(s.size()) + 2;  // ".0"
    // Beyond ten decimals the text is rounded to ten and its trailing zeros go; ten is the most.
    return qint64(std::min<size_t>(s.size(), point + 11));
}

qint64 integer_bytes(qint64 v) {
    // The longest value, -9223372036854775808, takes 20 characters.
    char buf[24];
    return std::to_chars(buf, buf + sizeof buf, v).ptr - buf;
}

}  // namespace

ReportTooLarge::ReportTooLarge() : UserError(report_too_large_short_text(MAX_UPLOAD_BYTES >> 20)) {}

QString report_too_large_text(const QString& entry, const QString& zip_name) {
    return report_too_large_long_text(entry, zip_name, MAX_UPLOAD_BYTES >> 20);
}

qint64 json_string_bytes(const QString& text) {
    // Starts with the two quotes. A Thai letter then adds 3 and a line feed 2, so a text of one of
    // each makes 7.
    qint64 n = 2;
    const qsizetype size = text.size();
    const QChar* p = text.constData();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = p[i].unicode();
        if (u < 0x20)
            n += (u == u'\n' || u == u'\r' || u == u'\t' || u == u'\b' || u == u'\f') ? 2 : 6;
        else if (u == u'"' || u == u'\\')
            n += 2;
        else if (u < 0x80)
            n += 1;
        else if (u < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < size && p[i + 1].isLowSurrogate())
            n += 4, ++i;
        else
            n += 3;  // a lone surrogate is written as the replacement character, also three bytes
    }
    return n;
}

qint64 cell_upload_bytes(const Cell& cell) {
    if (auto* s = std::get_if<QString>(&cell)) return json_string_bytes(*s);
    if (auto* i = std::get_if<qint64>(&cell)) return integer_bytes(*i);
    if (auto* d = std::get_if<double>(&cell)) return decimal_bytes(*d);
    if (auto* t = std::get_if<DateTimeMs>(&cell)) return integer_bytes(t->ms);
    return 4;
}

void check_report_size(const RawReport& report) {
    UploadSize size;
    for (size_t c = 0; c < report.columns.size(); ++c) {
        // value() gives an empty string for a column that has no title, where indexing would not
        // be allowed.
        const qint64 title = json_string_bytes(report.titles.value(qsizetype(c)).trimmed());
        for (const Cell& cell : report.columns[c]) {
            if (!is_null(cell)) size.add_member(title, cell_upload_bytes(cell));
        }
    }
}

qint64 check_upload_size(const ClaimTable& table) {
    UploadSize size;
    std::vector<qint64> titles;
    qint64 row_bytes = 2;  // the braces
    for (const QString& t : table.titles) {
        titles.push_back(json_string_bytes(t));
        // The 2 is the colon and a comma. Titles a and bc give 2 + (3 + 2) + (4 + 2) = 13; the
        // last member's surplus comma stands for the one between rows.
        row_bytes += titles.back() + 2;
    }
    for (size_t c = 0; c < table.columns.size(); ++c) {
        for (const Cell& cell : table.columns[c]) size.add(cell_upload_bytes(cell));
    }
    // Added row by row, so the bound stops the sum early and no large product is ever formed.
    for (qsizetype r = 0; r < table.row_count; ++r) size.add(row_bytes);
    return size.total();
}

}  // namespace meridan
