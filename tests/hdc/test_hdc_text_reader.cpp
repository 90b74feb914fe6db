// The reading rules of the 43-file text entries, as a table of small inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "common/user_error.h"
#include "hdc/hdc_text_reader.h"

namespace meridan {
namespace {

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;
// An expected cell the reader must report as missing. It never equals Cell(""), so a table row
// tells an absent value from one that is present but empty.
const Cell M = std::nullopt;

// Result of one parse() call. When has_header stays false no row was requested, so rows is empty
// too.
struct Parsed {
    bool has_header = false;
    std::vector<std::string> header;
    Rows rows;
};

// `chunk` small values split multi-byte characters, quotes and CR LF pairs across reads.
Parsed parse(const std::string& text, std::size_t chunk = 1 << 20) {
    // Read position shared with the callback, which captures it by reference. The reader is
    // therefore only usable inside this function.
    std::size_t at = 0;
    DelimitedTextReader reader(
        [&](char* buf, std::size_t cap) {
            // The minimum keeps `at` from passing the end, so the unsigned subtraction cannot
            // wrap. With chunk 3, the four bytes of "a\n1\n" arrive as 3, then 1, then 0 for end
            // of input. A chunk of 0 would look like an end at once.
            const std::size_t n = std::min({cap, chunk, text.size() - at});
            std::memcpy(buf, text.data() + at, n);
            at += n;
            return n;
        },
        QStringLiteral("PERSON.txt"));
    Parsed p;
    p.has_header = reader.read_header(p.header);
    std::vector<TextField> row;
    // Rows are asked for only after a header was found. A UserError from the reader passes
    // straight through to the calling test.
    while (p.has_header && reader.next_row(row)) {
        std::vector<Cell> r;
        // The missing flag decides, not the text, so a field with empty text that is not flagged
        // missing would fail against M.
        for (const auto& f : row) r.push_back(f.missing ? M : Cell(f.text));
        p.rows.push_back(r);
    }
    return p;
}

// `what` labels failures and also becomes the generated test name, so it must stay unique after
// every character other than a letter or digit has turned into an underscore.
struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> header;
    Rows rows;
};

class ReaderCases : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderCases, ReadsAsExpected) {
    const Case& c = GetParam();
    // The result must not depend on where reads end. One-byte reads cut every CR LF, doubled quote
    // and Thai character; 2 and 3 move the cuts elsewhere.
    for (std::size_t chunk :
         {std::size_t(1) << 20, std::size_t(1), std::size_t(2), std::size_t(3)}) {
        const Parsed p = parse(c.text, chunk);
        // Stops this case at once, since without a header the two comparisons below would only
        // repeat the failure.
        ASSERT_TRUE(p.has_header) << c.what;
        EXPECT_EQ(p.header, c.header) << c.what << " chunk " << chunk;
        EXPECT_EQ(p.rows, c.rows) << c.what << " chunk " << chunk;
    }
}

// Column count decides a row's fate: under a|b|c, 1|2|3|4 has four fields and is dropped, while 5
// becomes 5 and two missing cells. The byte-order mark literal is split before "cid" because a hex
// escape would otherwise take the c as another digit.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReaderCases,
    ::testing::Values(
        Case{"LF", "a|b\n1|2\n3|4\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        Case{"CR LF and no final break", "a|b\r\n1|2\r\n3|4", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        Case{"lone CR", "a|b\r1|2\r3|4\r", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        Case{"mixed breaks", "a\r\n1\r2\n3\r\n", {"a"}, {{"1"}, {"2"}, {"3"}}},
        Case{"values untrimmed, no conversion", "a|b\n 01 |1.50\n", {"a", "b"}, {{" 01 ", "1.50"}}},
        Case{"missing words",
             "a|b|c|d\n|NULL|nan|x\nNaN|null| NULL|None\n",
             {"a", "b", "c", "d"},
             {{M, M, M, "x"}, {"NaN", "null", " NULL", "None"}}},
        Case{"quoted separator, break and doubled quote",
             "a|b\n\"x|y\"|\"l1\nl2\"\n\"say \"\"hi\"\"\"|z\n",
             {"a", "b"},
             {{"x|y", "l1\nl2"}, {"say \"hi\"", "z"}}},
        Case{"quoted CR LF kept inside", "a\n\"1\r\n2\"\n", {"a"}, {{"1\r\n2"}}},
        Case{"text after closing quote appended", "a|b\n\"ab\"cd|e\n", {"a", "b"}, {{"abcd", "e"}}},
        Case{"quoted empty and NULL are missing", "a|b\n\"\"|\"NULL\"\n", {"a", "b"}, {{M, M}}},
        Case{"quote inside unquoted field is literal", "a\nx\"y\n", {"a"}, {{"x\"y"}}},
        Case{"blank lines skipped, tabs too, also before header",
             "\n  \n\t\na|b\n\n1|2\n \t \n\r\n3|4\n",
             {"a", "b"},
             {{"1", "2"}, {"3", "4"}}},
        Case{"over-long line skipped, short padded",
             "a|b|c\n1|2|3|4\n5\n6|7\n",
             {"a", "b", "c"},
             {{"5", M, M}, {"6", "7", M}}},
        Case{"line ending in a separator is one field longer",
             "a|b\n1|2|\n3|\n",
             {"a", "b"},
             {{"3", M}}},
        Case{"byte-order mark dropped",
             "\xEF\xBB\xBF"
             "cid|name\n1|x\n",
             {"cid", "name"},
             {{"1", "x"}}},
        Case{"Thai text",
             "name\n\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2\n",
             {"name"},
             {{"\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2"}}},
        Case{"header only", "a|b\n", {"a", "b"}, {}},
        Case{"a line of one blank-looking quoted field is data", "a\n\" \"\n", {"a"}, {{" "}}}),
    [](const auto& info) {
        std::string n = info.param.what;
        // googletest accepts only letters, digits and underscores here, so "lone CR" becomes
        // lone_CR. The cast matters because isalnum is undefined for negative char values.
        std::replace_if(
            n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
            '_');
        return n;
    });

TEST(DelimitedTextReader, EmptyOrBlankEntryHasNoHeader) {
    EXPECT_FALSE(parse("").has_header);
    EXPECT_FALSE(parse("\n \r\n\t\n").has_header);
    EXPECT_FALSE(parse("\xEF\xBB\xBF").has_header);
}

TEST(DelimitedTextReader, FailuresNameTheEntryAndLine) {
    struct Bad {
        std::string text;
        const char* expected;
    };
    const std::vector<Bad> bad = {
        {"a|b\n1|2\n\"open|3\n4|5\n", "บรรทัด 3"},  // quote never closed
        {"a\n1\n\xFF\n", "บรรทัด 3"},               // not UTF-8
        {"a\n\xC0\xAF\n", "บรรทัด 2"},              // overlong form
        {"a\n\xED\xA0\x80\n", "บรรทัด 2"},          // surrogate
        {"a\n\xE0\xB8\n", "บรรทัด 2"},              // cut short
        {"a|b\n1|2|\xFE\n", "บรรทัด 2"},            // even in a line that would be skipped
    };
    for (const auto& b : bad) {
        try {
            parse(b.text);
            // Reached only if nothing was thrown. It is non-fatal, so the remaining inputs still
            // run.
            ADD_FAILURE() << "no failure for " << b.text;
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("PERSON.txt"))) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(b.expected))) << e.text().toStdString();
        }
    }
}

// The bounds of a line and of a header: a refusal naming the file, the line and the bound. A data
// line far wider than the header is skipped like any longer line, without its fields being kept.
TEST(DelimitedTextReader, BoundsOfLinesAndHeaders) {
    const std::size_t max_line = DelimitedTextReader::MAX_LINE_BYTES;
    std::string columns_1000, columns_1001;
    // The first string collects c0|c1 up to |c999, the second only |c1000.
    for (int i = 0; i < 1001; ++i) {
        (i < 1000 ? columns_1000 : columns_1001) += (i ? "|c" : "c") + std::to_string(i);
    }
    // Joins the two parts, giving a header exactly one column over the limit.
    columns_1001 = columns_1000 + columns_1001;
    struct Bad {
        const char* what;
        std::string text;
        const char* expected;
    };
    // Sizes sit just past the bound: 2 * max_line + 4 inner quotes stand for max_line + 2
    // characters. Strings holding NUL bytes pass an explicit length, 12 or 10, because
    // construction from a plain literal would stop at the first NUL.
    const std::vector<Bad> bad = {
        {"a line without an end", "a\n1\n" + std::string(max_line + 1, 'x'),
         "บรรทัด 3 ยาวเกินกว่าที่โปรแกรมอ่านได้ (เกิน 16 MB ต่อบรรทัด)"},
        {"a header without an end", std::string(max_line + 1, 'x'), "บรรทัด 1 ยาวเกิน"},
        {"a quoted field over many lines",
         "a|b\n1|\"" + std::string(max_line / 2 + 1, '\n') + std::string(max_line / 2, 'y') +
             "\"\n",
         "บรรทัด 2 ยาวเกิน"},
        {"doubled quotes count as the quote each stands for",
         "a\n\"" + std::string(2 * max_line + 4, '"') + "\"\n", "บรรทัด 2 ยาวเกิน"},
        {"a header of 1,001 columns", columns_1001 + "\n1\n", "เกิน 1000 คอลัมน์"},
        {"a header of 100,000 columns", std::string(100000, '|') + "\n", "เกิน 1000 คอลัมน์"},
        {"a line of separators only", "a\n" + std::string(max_line + 1, '|'), "บรรทัด 2 ยาวเกิน"},
        {"UTF-16 without a mark", std::string("p\0i\0d\0\n\0001\0\n\0", 12), "UTF-16"},
        {"a NUL in a value", std::string("a|b\n1|x\0y\n", 10), "บรรทัด 2"},
        {"not UTF-8 far beyond the header's width", "a\n" + std::string(5000, '|') + "\xFF|\n",
         "ไม่ใช่ข้อความ UTF-8"},
    };
    for (const auto& b : bad) {
        // Names the failing input by its label, as the text itself can run to megabytes.
        SCOPED_TRACE(b.what);
        try {
            // Reads of 65,536 bytes make the long inputs span many refills.
            parse(b.text, 1 << 16);
            ADD_FAILURE() << "no failure";
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("PERSON.txt"))) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(b.expected))) << e.text().toStdString();
        }
    }
    // The column limit is inclusive: 1,000 columns pass, and the one-field row is padded rather
    // than dropped.
    const Parsed widest = parse(columns_1000 + "\n1\n");
    EXPECT_EQ(widest.header.size(), 1000u);
    ASSERT_EQ(widest.rows.size(), 1u);
    // 500,000 separators make 500,001 fields against two columns. The row must vanish without
    // disturbing the one after it.
    const Parsed skipped = parse("a|b\n" + std::string(500000, '|') + "\n1|2\n");
    EXPECT_EQ(skipped.rows, (Rows{{Cell("1"), Cell("2")}}));
    // A line of exactly max_line bytes is accepted, so its line break does not count towards the
    // bound.
    const Parsed longest = parse("a\n" + std::string(max_line, 'z') + "\n");
    // Guards the indexing below, which would be undefined on an empty result.
    ASSERT_EQ(longest.rows.size(), 1u);
    EXPECT_EQ(longest.rows[0][0]->size(), max_line);
}

TEST(Utf8, ValidatorAgreesWithQt) {
    const std::vector<std::string> samples = {"",
                                              "abc",
                                              "\xE0\xB8\x81",
                                              "\xF0\x9F\x98\x80",
                                              "\xF4\x90\x80\x80",
                                              "\xC3",
                                              "\x80",
                                              "abcdefgh\xE0\xB8\x81ijklmnop",
                                              "\xEF\xBF\xBF"};
    for (const auto& s : samples) {
        const QByteArray b(s.data(), qsizetype(s.size()));
        // Qt replaces malformed input with U+FFFD, so only valid bytes survive the round trip:
        // "\x80" comes back as EF BF BD and differs. The samples include a code point above
        // U+10FFFF, which is invalid, and U+FFFF, which is valid.
        const bool qt_ok = QString::fromUtf8(b).toUtf8() == b;
        EXPECT_EQ(is_valid_utf8(s), qt_ok) << s;
    }
}

}  // namespace
}  // namespace meridan
