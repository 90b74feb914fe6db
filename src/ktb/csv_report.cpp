/*
 * Turns the bytes of a CSV report into a RawReport of titles and columns, or throws a UserError.
 * The whole input is first checked as UTF-8, then the heading lines are passed over by counting
 * line ends, and only then does CsvParser split what follows into records. The first record gives
 * the titles and fixes the width; later ones are padded or refused against it and moved cell by
 * cell into the columns. The parser keeps its byte position and physical line number between
 * calls, so records are read forwards, once.
 */
#include <cstdint>
#include <string>

#include "common/user_error.h"
#include "ktb/report_readers.h"
#include "ktb/report_size.h"

namespace meridan {
namespace {

/// Checks strict UTF-8 and names the first byte that does not decode, as a strict decoder does.
void check_utf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    // The position counts from the start of the file, byte order mark included. For a broken
    // sequence it is that of the lead byte, not of the continuation byte that failed.
    auto fail = [&](qsizetype pos, const char* reason) {
        throw UserError(QStringLiteral("'utf-8' codec can't decode byte 0x%1 in position %2: %3")
                            .arg(p[pos], 2, 16, QLatin1Char('0'))
                            .arg(pos)
                            .arg(QLatin1String(reason)));
    };
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        // lo and hi bound the second byte only; lead bytes that could start an overlong form, a
        // surrogate or a code point above U+10FFFF narrow them. For example ED A0 80 would be the
        // surrogate U+D800: ED sets hi to 0x9F, A0 lies above it, and the sequence is refused at
        // the position of ED.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            fail(i, "invalid start byte");
        }
        for (int k = 1; k < len; ++k) {
            if (i + k >= n) fail(i, "unexpected end of data");
            const unsigned char b = p[i + k];
            const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) fail(i, "invalid continuation byte");
        }
        i += len;
    }
}

// A missing-value text becomes a null cell even when it was quoted, since read_quoted passes its
// text through here too. Cutting at ASCII commas, quotes and line ends never splits a multi-byte
// character, so what check_utf8 let through still decodes whole.
Cell field_cell(const char* data, qsizetype size) {
    QString s = QString::fromUtf8(data, size);
    if (is_missing_text(s)) return {};
    return s;
}

// A KTB report has some twenty columns, lines of a few hundred bytes and a few thousand rows;
// the bounds leave room for far more, and keep a crafted file from filling the memory.
constexpr qsizetype MAX_LINE_BYTES = qsizetype(1) << 20;
constexpr size_t MAX_COLUMNS = 1000;
constexpr qint64 MAX_CELLS = qint64(1) << 24;

[[noreturn]] void line_too_long(int line) {
    throw UserError(QStringLiteral("CSV line %1 is longer than the program reads (more than %2 MB)")
                        .arg(line)
                        .arg(MAX_LINE_BYTES >> 20));
}

class CsvParser {
  public:
    CsvParser(const char* data, qsizetype size, int first_line)
        : p_(data), n_(size), line_(first_line) {}

    /// The number of titles, for the message of a line with far too many fields.
    void set_titles(size_t titles) { titles_ = titles; }

    /// Reads the next record that is not a blank line; false at the end.
    bool next(std::vector<Cell>& fields, int& line_no) {
        for (;;) {
            if (i_ >= n_) return false;
            line_no = line_;
            if (at_line_end() || blank_line()) {
                skip_rest_of_line();
                continue;
            }
            fields.clear();
            // These two stay at the first byte and line of the record while line breaks inside
            // quotes move i_ and line_ on, so the size limit covers the whole record and its
            // message names the line where the record begins.
            record_start_ = i_;
            record_line_ = line_;
            read_record(fields);
            return true;
        }
    }

  private:
    bool at_line_end() const { return p_[i_] == '\n' || p_[i_] == '\r'; }

    // A line of nothing but spaces and tabs counts as blank, while one of bare commas is a record
    // of empty fields.
    bool blank_line() const {
        qsizetype k = i_;
        while (k < n_ && (p_[k] == ' ' || p_[k] == '\t')) ++k;
        return k >= n_ || p_[k] == '\n' || p_[k] == '\r';
    }

    void skip_rest_of_line() {
        while (i_ < n_ && !at_line_end()) ++i_;
        end_line();
    }

    void end_line() {
        if (i_ < n_ && p_[i_] == '\r') {
            ++i_;
            if (i_ < n_ && p_[i_] == '\n') ++i_;
        } else if (i_ < n_ && p_[i_] == '\n') {
            ++i_;
        }
        ++line_;
    }

    void read_record(std::vector<Cell>& fields) {
        for (;;) {
            if (fields.size() >= max_fields_) too_many_fields(fields.size() + 1);
            if (i_ < n_ && p_[i_] == '"') {
                read_quoted(fields);
            } else {
                const qsizetype from = i_;
                while (i_ < n_ && p_[i_] != ',' && !at_line_end()) ++i_;
                fields.push_back(field_cell(p_ + from, i_ - from));
            }
            if (i_ - record_start_ > MAX_LINE_BYTES) line_too_long(record_line_);
            if (i_ < n_ && p_[i_] == ',') {
                ++i_;
                // A comma that ends the line still opens a field: "a,b," gives three fields, the
                // last one null.
                if (i_ >= n_ || at_line_end()) {
                    if (fields.size() >= max_fields_) too_many_fields(fields.size() + 1);
                    fields.emplace_back();
                    if (i_ < n_) end_line();
                    return;
                }
                continue;
            }
            if (i_ < n_) end_line();
            return;
        }
    }

    void read_quoted(std::vector<Cell>& fields) {
        const int started = line_;
        std::string buf;
        ++i_;
        for (;;) {
            if (i_ >= n_) {
                throw UserError(
                    QStringLiteral("CSV: a quoted field that starts on line %1 is never closed")
                        .arg(started));
            }
            const char c = p_[i_];
            if (c == '"') {
                if (i_ + 1 < n_ && p_[i_ + 1] == '"') {
                    buf.push_back('"');
                    i_ += 2;
                    continue;
                }
                ++i_;
                break;
            }
            // A line break inside quotes stays in the field but still moves the line count. A CR
            // followed by LF is not counted here, because the LF counts on the next round; CRLF
            // thus adds one.
            if (c == '\n' || (c == '\r' && !(i_ + 1 < n_ && p_[i_ + 1] == '\n'))) ++line_;
            buf.push_back(c);
            ++i_;
            // Tested inside the loop, so a quote that is never closed stops at the limit instead
            // of copying the rest of a large file into buf.
            if (i_ - record_start_ > MAX_LINE_BYTES) line_too_long(record_line_);
        }
        // Text after the closing quote belongs to the same field.
        while (i_ < n_ && p_[i_] != ',' && !at_line_end()) buf.push_back(p_[i_++]);
        fields.push_back(field_cell(buf.data(), qsizetype(buf.size())));
    }

    // titles_ is 0 until set_titles is called, which marks the title line as the one being read.
    // Callers pass the count that would have been reached, 1001, so count - 1 prints the limit of
    // 1000.
    [[noreturn]] void too_many_fields(size_t count) const {
        if (titles_ == 0) {
            throw UserError(
                QStringLiteral("CSV: the title line has more than %1 columns, more than "
                               "the program reads")
                    .arg(MAX_COLUMNS));
        }
        throw UserError(
            QStringLiteral("CSV line %1 has more than %2 fields where the title line has %3")
                .arg(record_line_)
                .arg(count - 1)
                .arg(titles_));
    }

    const char* p_;
    qsizetype n_;
    qsizetype i_ = 0;
    int line_;
    qsizetype record_start_ = 0;
    int record_line_ = 0;
    size_t max_fields_ = MAX_COLUMNS;
    size_t titles_ = 0;
};

}  // namespace

RawReport read_csv_report(const QByteArray& bytes) {
    check_utf8(bytes);
    const char* p = bytes.constData();
    qsizetype n = bytes.size();
    qsizetype i = 0;
    if (n >= 3 && bytes.startsWith("\xEF\xBB\xBF")) i = 3;
    // The first seven physical lines are the report's heading, whatever they hold.
    int skipped = 0;
    while (i < n && skipped < KTB_SKIPPED_LINES) {
        if (p[i] == '\n') {
            ++skipped;
        } else if (p[i] == '\r') {
            ++skipped;
            if (i + 1 < n && p[i + 1] == '\n') ++i;
        }
        ++i;
    }

    CsvParser parser(p + i, n - i, skipped + 1);
    std::vector<Cell> fields;
    int line_no = 0;
    if (!parser.next(fields, line_no))
        throw UserError(QStringLiteral("No columns to parse from file"));

    RawReport report;
    for (const Cell& c : fields) {
        const QString* s = std::get_if<QString>(&c);
        report.titles << (s ? *s : QString());
    }
    const size_t width = fields.size();
    report.columns.resize(width);
    parser.set_titles(width);
    // Every filled field goes into the upload with its column's title: a long title over many
    // short lines makes an upload far larger than the file.
    std::vector<qint64> title_bytes;
    for (const QString& t : report.titles) title_bytes.push_back(json_string_bytes(t.trimmed()));
    UploadSize upload;
    while (parser.next(fields, line_no)) {
        // Checked before the row is stored. With 20 columns, 838860 rows make 16777200 cells and
        // pass; one more would make 16777220, above the limit of 16777216.
        if (qint64(report.row_count + 1) * qint64(width) > MAX_CELLS) {
            throw UserError(
                QStringLiteral("CSV: the report holds more than %1 cells, more than the "
                               "program reads")
                    .arg(MAX_CELLS));
        }
        // The parser lets through up to 1000 fields, so a line only somewhat too long is refused
        // here, with its exact count.
        if (fields.size() > width) {
            throw UserError(QStringLiteral("CSV line %1 has %2 fields where the title line has %3")
                                .arg(line_no)
                                .arg(fields.size())
                                .arg(width));
        }
        // Sizes are taken before the loop below moves the cells out; afterwards fields[c] could no
        // longer be relied on to hold its text.
        for (size_t c = 0; c < width && c < fields.size(); ++c) {
            if (!is_null(fields[c]))
                upload.add_member(title_bytes[c], cell_upload_bytes(fields[c]));
        }
        // A short line is padded with nulls, so each column ends up with row_count entries.
        for (size_t c = 0; c < width; ++c) {
            report.columns[c].push_back(c < fields.size() ? std::move(fields[c]) : Cell{});
        }
        ++report.row_count;
    }
    return report;
}

}  // namespace meridan
