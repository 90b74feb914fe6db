// The 43-file text reader on arbitrary bytes, then what the import does with each line (column
// names, pseudonyms). The bytes are read twice, once in one piece and once in pieces of a few
// bytes, which splits characters, quotes and line ends over reads: both must read the same.
#include <algorithm>
#include <cstring>
#include <set>

#include "fuzz_support.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_text_reader.h"

using namespace meridan;
using meridan::fuzz::expect;

namespace {

// What one pass over the input gave. rows and lines run in parallel, one line number per row, and
// error stays empty unless the reader refused the input.
struct Reading {
    std::vector<std::string> header;
    std::vector<std::vector<TextField>> rows;
    std::vector<long long> lines;
    QString error;
};

// Rows read before a refusal are compared too, so both passes must stop at the same row with the
// same text, not merely both fail.
bool same(const Reading& a, const Reading& b) {
    if (a.header != b.header || a.lines != b.lines || a.error != b.error) return false;
    if (a.rows.size() != b.rows.size()) return false;
    for (std::size_t r = 0; r < a.rows.size(); ++r) {
        if (a.rows[r].size() != b.rows[r].size()) return false;
        for (std::size_t i = 0; i < a.rows[r].size(); ++i) {
            if (a.rows[r][i].text != b.rows[r][i].text ||
                a.rows[r][i].missing != b.rows[r][i].missing)
                return false;
        }
    }
    return true;
}

// The reader pulls its bytes through the callback, which keeps its place in `at`; a return of 0
// tells it that the input is used up.
Reading read_all(const std::uint8_t* data, std::size_t size, bool in_pieces) {
    std::size_t at = 0;
    std::size_t turn = 0;
    DelimitedTextReader reader(
        [&](char* buf, std::size_t capacity) {
            std::size_t n = size - at;
            // Piece sizes cycle through 1 to 5 bytes: an input of 12 bytes arrives as 1, 2, 3, 4
            // and 2, given a large enough buffer.
            if (in_pieces) n = std::min(n, std::size_t(1 + turn++ % 5));
            n = std::min(n, capacity);
            if (n) std::memcpy(buf, data + at, n);
            at += n;
            return n;
        },
        QStringLiteral("PERSON.txt"));
    Reading out;
    try {
        // Without a header there are no rows to read, and the empty Reading is still compared with
        // the other pass.
        if (!reader.read_header(out.header)) return out;
        std::vector<TextField> row;
        while (reader.next_row(row)) {
            expect(row.size() == out.header.size(), "a data line has the header's width");
            out.rows.push_back(row);
            out.lines.push_back(reader.line_number());
        }
    } catch (const UserError& e) {
        expect(!e.text().isEmpty(), "a refused file tells why");
        // The rows gathered so far stay in `out` beside the error.
        out.error = e.text();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Reading whole = read_all(data, size, false);
    expect(same(whole, read_all(data, size, true)), "reading in pieces reads the same");

    expect(whole.header.size() <= DelimitedTextReader::MAX_COLUMNS, "the header is bounded");
    for (const auto& row : whole.rows) {
        for (const TextField& f : row) {
            expect(f.text.find('\0') == std::string::npos, "no NUL reaches a value");
        }
    }
    for (const std::string& name : whole.header) {
        expect(is_valid_utf8(name), "the header is UTF-8");
        expect(name.find('\0') == std::string::npos, "no NUL reaches a column name");
        (void)trim_blanks(name);
    }
    // Header fields may be empty or repeated in the input; the normalised names must be neither,
    // and must keep the count so that each still matches its field by position.
    const std::vector<std::string> columns = normalise_column_names(whole.header);
    expect(columns.size() == whole.header.size(), "one column name per header field");
    std::set<std::string> seen;
    for (const std::string& c : columns) {
        expect(!c.empty(), "no column is left without a name");
        expect(seen.insert(c).second, "column names differ");
    }
    (void)choose_merge_keys("person", columns);
    // Any field may stand in any column, so every value goes through both pseudonym functions.
    // Where the result is discarded, the call only has to return without throwing or crashing.
    for (const auto& row : whole.rows) {
        for (const TextField& f : row) {
            expect(is_valid_utf8(f.text), "a field is UTF-8");
            (void)trim_blanks(f.text);
            (void)pseudonymise_cid(f.text);
            expect(is_valid_utf8(pseudonymise_name(f.text, f.missing)), "a masked name is UTF-8");
        }
    }
    return 0;
}
