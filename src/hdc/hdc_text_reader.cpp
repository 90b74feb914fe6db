/*
 * Turns bytes pulled from a callback into checked rows of pipe-separated text. refill() keeps the
 * unread bytes in buf_ between pos_ and end_, and read_record() runs a state machine over them
 * that can pause at a chunk's end in the middle of a field. It leaves the raw fields in fields_,
 * of which the first nfields_ are current; read_header() and next_row() then check their encoding,
 * drop unwanted lines and hand the text on. read_header() has to come first: it sets width_, and
 * while that is 0 next_row() skips every line.
 */
#include "hdc/hdc_text_reader.h"

#include <QChar>
#include <cstdint>
#include <cstring>

#include "common/user_error.h"
#include "hdc/hdc_texts.h"

namespace meridan {

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Most 43-file text is ASCII; skip it eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // The mask picks the top bit of each byte, so a nonzero result means a non-ASCII byte
            // among the eight, in either byte order.
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p >= end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        unsigned min;
        unsigned cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p < len) return false;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // min refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
        // reach. Surrogates and values past U+10FFFF can have well-formed byte patterns, so they
        // are caught after decoding.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += len;
    }
    return true;
}

/// Python-style whitespace, the set a user's "blank" covers.
static bool is_blank_code_point(char32_t cp) {
    // QChar::isSpace() leaves out the four separators U+001C to U+001F, which Python's
    // str.isspace() counts as blank.
    return (cp >= 0x1C && cp <= 0x1F) || QChar::isSpace(cp);
}

char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t* len) {
    const auto c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    // Stops a sequence at the end of s, so the loop below does not read past it. i itself must be
    // below s.size().
    if (i + n > s.size()) n = int(s.size() - i);
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    // Each further byte adds six bits: E0 B8 81 goes from 0 to 0x38 and then to 0xE01.
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    *len = std::size_t(n);
    return cp;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty()) {
        std::size_t len;
        if (!is_blank_code_point(decode_utf8_at(s, 0, &len))) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // Walks back over continuation bytes to the lead byte, since the last character may be
        // several bytes long and has to be decoded and removed whole.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len;
        if (!is_blank_code_point(decode_utf8_at(s, start, &len))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

bool is_missing_word(std::string_view s) {
    // The match is exact: "null", "NaN" and a single space are ordinary values.
    return s.empty() || s == "NULL" || s == "nan";
}

DelimitedTextReader::DelimitedTextReader(Source source, QString entry_name)
    : source_(std::move(source)), entry_name_(std::move(entry_name)), buf_(1 << 20) {}

bool DelimitedTextReader::refill() {
    if (eof_) return false;
    pos_ = 0;
    end_ = source_(buf_.data(), buf_.size());
    if (first_chunk_) {
        first_chunk_ = false;
        // A byte-order mark could in theory arrive split over short reads.
        while (end_ < 3) {
            const std::size_t more = source_(buf_.data() + end_, buf_.size() - end_);
            if (more == 0) break;
            end_ += more;
        }
        if (end_ >= 3 && static_cast<unsigned char>(buf_[0]) == 0xEF &&
            static_cast<unsigned char>(buf_[1]) == 0xBB &&
            static_cast<unsigned char>(buf_[2]) == 0xBF) {
            pos_ = 3;
        }
    }
    // A first chunk of just the byte-order mark leaves pos_ and end_ both at 3, and the second
    // call then fetches what follows. A count of 0 sets eof_, after which the source is not called
    // again.
    if (end_ == 0 || pos_ == end_) {
        if (end_ == 0) eof_ = true;
        return end_ != 0 && refill();
    }
    return true;
}

// Takes whole fields, not chunks, since a character may be split between two refills. Zero bytes
// are looked for first because they are valid UTF-8 and is_valid_utf8() would let them pass.
void DelimitedTextReader::check_utf8(const std::string& s) const {
    if (s.find('\0') != std::string::npos) {
        throw UserError(not_utf8_zero_byte_text(entry_name_, record_line_));
    }
    if (!is_valid_utf8(s)) {
        throw UserError(not_utf8_text(entry_name_, record_line_));
    }
}

bool DelimitedTextReader::read_record() {
    enum State { Start, Unquoted, Quoted, QuoteSeen };
    State st = Start;
    RawField* f = nullptr;
    nfields_ = 0;
    record_bytes_ = 0;
    too_wide_ = false;
    long long quote_line = 0;
    bool quoted_cr = false;
    // Counts separators and field text, and throws before the text is stored, so a line cannot
    // grow in memory past the bound. Exactly 16,777,216 bytes still pass.
    auto count = [&](std::size_t n) {
        record_bytes_ += n;
        if (record_bytes_ > MAX_LINE_BYTES) {
            throw UserError(line_too_long_text(entry_name_, record_line_, MAX_LINE_BYTES >> 20));
        }
    };
    auto new_field = [&] {
        if (nfields_ > 0) count(1);  // the separator
        // Past the bound the fields of the line are no longer kept: the last one takes them.
        if (nfields_ == MAX_COLUMNS + 1) {
            // One field more than MAX_COLUMNS is kept, so 1,001 fields are stored and the 1,002nd
            // sets this flag.
            too_wide_ = true;
            check_utf8(f->text);  // as every field of a skipped line is
            f->text.clear();
            f->quoted = false;
            return;
        }
        if (fields_.size() <= nfields_) fields_.emplace_back();
        f = &fields_[nfields_++];
        f->text.clear();
        f->quoted = false;
    };
    auto append = [&](const char* p, std::size_t n) {
        count(n);
        f->text.append(p, n);
    };
    auto end_line = [&](char d) {
        ++line_;
        // The LF of a CR LF pair may lie in the next chunk or be met by the next call, so a member
        // remembers to drop it.
        if (d == '\r') skip_lf_ = true;
    };

    for (;;) {
        if (pos_ == end_ && !refill()) break;
        if (skip_lf_) {
            skip_lf_ = false;
            if (buf_[pos_] == '\n') {
                ++pos_;
                continue;
            }
        }
        // Set after a pending LF is dropped and before the first field is opened, so errors name
        // the line on which this record begins.
        if (st == Start && nfields_ == 0) record_line_ = line_;
        switch (st) {
            case Start:
                // Only an opening quote is consumed here. Other bytes are left for the Unquoted
                // state, so "a||b" gives "a", an empty field and "b".
                new_field();
                if (buf_[pos_] == '"') {
                    f->quoted = true;
                    quote_line = line_;
                    ++pos_;
                    st = Quoted;
                } else {
                    st = Unquoted;
                }
                break;
            case Unquoted: {
                const std::size_t s = pos_;
                const char* b = buf_.data();
                while (pos_ < end_) {
                    const char d = b[pos_];
                    if (d == '|' || d == '\n' || d == '\r') break;
                    ++pos_;
                }
                append(b + s, pos_ - s);
                if (pos_ == end_) break;
                const char d = b[pos_++];
                if (d == '|') {
                    st = Start;
                } else {
                    end_line(d);
                    return true;
                }
                break;
            }
            case Quoted: {
                const std::size_t s = pos_;
                const char* b = buf_.data();
                while (pos_ < end_) {
                    const char d = b[pos_];
                    if (d == '"') break;
                    if (d == '\r') {
                        ++line_;
                        quoted_cr = true;
                    } else {
                        // The CR of a CR LF pair has already counted the line, so its LF must not
                        // count again. quoted_cr lives outside the loop because the pair may be
                        // split between two chunks.
                        if (d == '\n' && !quoted_cr) ++line_;
                        quoted_cr = false;
                    }
                    ++pos_;
                }
                append(b + s, pos_ - s);
                if (pos_ == end_) break;
                ++pos_;
                st = QuoteSeen;
                break;
            }
            case QuoteSeen: {
                // A quote inside a quoted field is ambiguous until the next byte is seen: "a""b"
                // gives a"b, while "ab"c gives abc.
                const char d = buf_[pos_];
                if (d == '"') {
                    append("\"", 1);
                    ++pos_;
                    st = Quoted;
                } else if (d == '|') {
                    ++pos_;
                    st = Start;
                } else if (d == '\n' || d == '\r') {
                    ++pos_;
                    end_line(d);
                    return true;
                } else {
                    // Text after the closing quote belongs to the value.
                    st = Unquoted;
                }
                break;
            }
        }
    }
    // End of the entry.
    if (st == Quoted) {
        throw UserError(unclosed_quote_text(entry_name_, quote_line));
    }
    if (st == Start) {
        if (nfields_ == 0) return false;
        new_field();  // the line ended in a separator
    }
    return true;
}

bool DelimitedTextReader::record_is_blank() const {
    // A quoted empty field makes a real line with one missing value, so it is not blank.
    if (nfields_ != 1 || fields_[0].quoted) return false;
    for (char c : fields_[0].text) {
        if (c != ' ' && c != '\t') return false;
    }
    return true;
}

bool DelimitedTextReader::read_header(std::vector<std::string>& names) {
    while (read_record()) {
        for (std::size_t i = 0; i < nfields_; ++i) check_utf8(fields_[i].text);
        if (record_is_blank()) continue;
        if (too_wide_ || nfields_ > MAX_COLUMNS) {
            throw UserError(too_many_columns_text(entry_name_, MAX_COLUMNS));
        }
        names.clear();
        for (std::size_t i = 0; i < nfields_; ++i) names.push_back(fields_[i].text);
        width_ = nfields_;
        return true;
    }
    return false;
}

bool DelimitedTextReader::next_row(std::vector<TextField>& row) {
    while (read_record()) {
        for (std::size_t i = 0; i < nfields_; ++i) check_utf8(fields_[i].text);
        // The encoding check has already run, so bad bytes in a line skipped here still stop the
        // reading.
        if (record_is_blank() || too_wide_ || nfields_ > width_) continue;
        row.resize(width_);
        for (std::size_t i = 0; i < width_; ++i) {
            if (i < nfields_) {
                // Swapping avoids a copy and gives the old string's memory back to the reader,
                // which pays off when the caller passes the same row again.
                row[i].text.swap(fields_[i].text);
                row[i].missing = is_missing_word(row[i].text);
            } else {
                row[i].text.clear();
                row[i].missing = true;
            }
        }
        return true;
    }
    return false;
}

}  // namespace meridan
