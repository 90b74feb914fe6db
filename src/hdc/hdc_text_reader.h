#pragma once
// Streaming reader of the pipe-separated text files of a 43-file export.
//
// Rules: strict UTF-8 (a leading byte-order mark is dropped), "|" between fields, fields in double
// quotes may hold separators, line breaks and doubled quotes, lines end in LF, CR LF or a lone CR.
// Lines that are empty or hold only spaces and tabs are skipped, also before the header. Data lines
// with more fields than the header are skipped, shorter ones are padded with missing values. An
// empty field, "NULL" and "nan" are missing values; nothing is trimmed or converted.
//
// Bounds: a line (a quoted field's line breaks included) holds at most MAX_LINE_BYTES, and a
// header at most MAX_COLUMNS names. A file that breaks either is refused with a message naming
// it and the bound; data lines wider than the header are skipped as any longer line is, without
// their surplus fields being kept. A NUL byte is refused like any text that is not UTF-8: it is
// what UTF-16 text looks like when read as bytes.

#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace meridan {

/// One field of a data line: text in UTF-8, or missing.
struct TextField {
    std::string text;
    bool missing = false;
};

/// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

/// The code point starting at byte `i` of well-formed UTF-8 `s`; `*len` receives its byte length.
char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t* len);

/// `s` without leading and trailing whitespace (Unicode white space, as users mean "blank").
std::string_view trim_blanks(std::string_view s);

/// True when a field's text (after unquoting) stands for a missing value.
bool is_missing_word(std::string_view s);

class DelimitedTextReader {
  public:
    /// A 43-file line holds a few hundred bytes; a free-text field may hold some kilobytes.
    static constexpr std::size_t MAX_LINE_BYTES = std::size_t(16) << 20;
    /// The widest 43-file data set has some sixty columns. SQLite takes at most 2,000 per table.
    static constexpr std::size_t MAX_COLUMNS = 1000;

    /// Fills `buf` with up to `capacity` bytes and returns how many; 0 at the end. May throw.
    using Source = std::function<std::size_t(char* buf, std::size_t capacity)>;

    /// `entry_name` names the file in error messages.
    DelimitedTextReader(Source source, QString entry_name);

    /// Reads the header (the first non-blank line). False when the file holds no line at all.
    bool read_header(std::vector<std::string>& names);

    /// Reads the next data line into `row`, exactly as many fields as the header. False at the end.
    bool next_row(std::vector<TextField>& row);

    /// Physical line number (from 1) where the last line read began.
    long long line_number() const { return record_line_; }

  private:
    struct RawField {
        std::string text;
        bool quoted = false;
    };

    bool read_record();
    bool refill();
    void check_utf8(const std::string& s) const;
    bool record_is_blank() const;

    Source source_;
    QString entry_name_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool first_chunk_ = true;
    bool skip_lf_ = false;
    long long line_ = 1;
    long long record_line_ = 0;
    std::vector<RawField> fields_;
    std::size_t nfields_ = 0;
    std::size_t width_ = 0;
    std::size_t record_bytes_ = 0;
    bool too_wide_ = false;  // the line has more fields than MAX_COLUMNS; the rest were dropped
};

}  // namespace meridan
