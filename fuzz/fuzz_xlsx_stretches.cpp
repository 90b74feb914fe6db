// A long worksheet is read in stretches of rows on several threads, cut apart by a scanner of its
// own; a short one is read whole. Here the input is the worksheet's rows (optionally with the text
// before and after them, after lines "@@head" and "@@tail"), repeated until the sheet is long
// enough to be cut, and packed into a workbook. The sheet is read twice, once with the process
// on one CPU (read whole) and once on all of them (in stretches): both must read the same.
#include <sched.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "stored_zip.h"
#include "xlsx_checks.h"

using namespace meridan;
using meridan::fuzz::expect;

namespace {

// Comfortably past the length from which a sheet is read in stretches.
constexpr std::size_t SHEET_BYTES = 600 * 1024;

// HEAD leaves sheetData open and TAIL closes it, so the repeated rows fall inside. An input that
// brings its own head or tail replaces these.
const std::string_view HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
const std::string_view TAIL = "</sheetData></worksheet>";

// The reader reaches the sheet by following links: this part names xl/workbook.xml, whose sheet
// carries r:id rId1, which WORKBOOK_RELS resolves to worksheets/sheet1.xml.
const std::string_view ROOT_RELS =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";
const std::string_view WORKBOOK =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"claims\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
const std::string_view WORKBOOK_RELS =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
    "Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>";
// Shared-string cells in the input can use indexes 0 to 2; the last entry is split into two runs
// that together spell "two runs".
const std::string_view SHARED_STRINGS =
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>CID</t></si>"
    "<si><t>กิจกรรม</t></si><si><r><t>two </t></r><r><t>runs</t></r></si></sst>";
// A cell's style index picks an xf here: 0 is the general format, 1 the built-in date format 14,
// and 2 the custom dd/mm/yyyy format 164.
const std::string_view STYLES =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts>"
    "<numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/></numFmts><cellXfs><xf numFmtId=\"0\"/>"
    "<xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";

// Holds either a sheet or the text of the refusal.
struct Reading {
    std::optional<XlsxSheet> sheet;
    std::string error;
};

// Pid 0 means the calling thread, and threads it starts later inherit its mask. The mask stays in
// force after the return, so each reading sets its own. Only a runtime_error counts as a refusal;
// other exceptions end the run.
Reading read_on_cpus(const QByteArray& xlsx, const cpu_set_t& cpus) {
    expect(sched_setaffinity(0, sizeof cpus, &cpus) == 0, "the CPUs can be chosen");
    Reading r;
    try {
        r.sheet = read_first_xlsx_sheet(xlsx);
    } catch (const std::runtime_error& e) {
        r.error = e.what();
    }
    return r;
}

// Text and date cells hold indexes into their own sheet's tables. The two readings may number
// these differently, so the values behind the indexes are compared, not the indexes.
bool same_cell(const XlsxSheet& a, const XlsxCell& x, const XlsxSheet& b, const XlsxCell& y) {
    if (x.kind != y.kind) return false;
    switch (x.kind) {
        case XlsxCell::Kind::Text:
            return a.text(x) == b.text(y);
        case XlsxCell::Kind::DateTime:
            return a.date_times[x.index] == b.date_times[y.index];
        case XlsxCell::Kind::Blank:
            return true;
        default:
            // Comparing bytes lets a NaN equal the same NaN, which == would deny, and tells 0.0
            // from -0.0.
            return std::memcmp(&x.number, &y.number, sizeof x.number) == 0;
    }
}

bool same(const Reading& a, const Reading& b) {
    if (a.sheet.has_value() != b.sheet.has_value() || a.error != b.error) return false;
    // Neither reading has a sheet here, and their errors were found equal above.
    if (!a.sheet) return true;
    const XlsxSheet &s = *a.sheet, &t = *b.sheet;
    if (s.found != t.found || s.date1904 != t.date1904 || s.rows.size() != t.rows.size())
        return false;
    for (std::size_t r = 0; r < s.rows.size(); ++r) {
        if (s.rows[r].size() != t.rows[r].size()) return false;
        for (std::size_t c = 0; c < s.rows[r].size(); ++c) {
            if (!same_cell(s, s.rows[r][c], t, t.rows[r][c])) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view head = HEAD, tail = TAIL;
    // The tail is cut off first, so the search for "@@rows" below sees only head and rows. For
    // example "@@head\nH\n@@rows\nR\n@@tail\nT" gives head "H", rows "R" and tail "T".
    if (const std::size_t t = in.find("\n@@tail\n"); t != std::string_view::npos) {
        tail = in.substr(t + 8);
        in = in.substr(0, t);
    }
    if (in.starts_with("@@head\n")) {
        const std::size_t rows = in.find("\n@@rows\n");
        if (rows == std::string_view::npos) return -1;
        head = in.substr(7, rows - 7);
        in = in.substr(rows + 8);
    }
    // Empty rows would never lengthen the sheet, and the loop below would not end.
    if (in.empty()) return -1;

    std::string sheet(head);
    // The loop passes SHEET_BYTES by less than one copy of the rows, so one allocation is enough
    // unless the head alone is longer. A head of 100 bytes with rows of 1000 takes 615 copies,
    // 615100 bytes against a goal of 614400.
    sheet.reserve(SHEET_BYTES + in.size() + tail.size());
    while (sheet.size() < SHEET_BYTES) sheet += in;
    sheet += tail;
    const QByteArray xlsx = fuzz::stored_zip({{"[Content_Types].xml", "<Types/>"},
                                              {"_rels/.rels", ROOT_RELS},
                                              {"xl/workbook.xml", WORKBOOK},
                                              {"xl/_rels/workbook.xml.rels", WORKBOOK_RELS},
                                              {"xl/sharedStrings.xml", SHARED_STRINGS},
                                              {"xl/styles.xml", STYLES},
                                              {"xl/worksheets/sheet1.xml", sheet}});

    // Read once, before the first reading narrows the mask; read after that, it could hold a
    // single CPU.
    static const cpu_set_t all = [] {
        cpu_set_t s;
        expect(sched_getaffinity(0, sizeof s, &s) == 0, "the CPUs can be read");
        return s;
    }();
    // Takes the first CPU the process is allowed to use. CPU 0 may lie outside that set, and
    // sched_setaffinity would then fail.
    static const cpu_set_t one = [] {
        cpu_set_t s;
        CPU_ZERO(&s);
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &all)) {
                CPU_SET(i, &s);
                break;
            }
        }
        return s;
    }();
    // The one-CPU reading goes first, so the thread is back on its full mask when the run ends.
    const Reading whole = read_on_cpus(xlsx, one);
    const Reading stretches = read_on_cpus(xlsx, all);
    expect(same(whole, stretches), "read in stretches, the sheet reads as when read whole");
    // The two readings are equal by now, so checking one sheet covers both.
    if (whole.sheet) fuzz::check_sheet(*whole.sheet);
    return 0;
}
