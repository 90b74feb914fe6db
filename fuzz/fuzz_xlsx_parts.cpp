// The .xlsx reader on arbitrary package members. A mutated member inside a real package fails
// its CRC, so most mutations of the XML never reach the XML reader; here the input names the
// members and gives their text, and the harness packs them into a ZIP with correct CRCs:
//
//     @@ xl/workbook.xml
//     <workbook ...>...</workbook>
//     @@ xl/worksheets/sheet1.xml
//     ...
//
// A line "@@ NAME" starts a member; the line break before the next "@@ " ends it.
#include <string_view>
#include <vector>

#include "stored_zip.h"
#include "xlsx_checks.h"

namespace {

using meridan::fuzz::Member;

std::vector<Member> split_members(std::string_view in) {
    std::vector<Member> out;
    std::size_t at = in.find("@@ ");
    while (at != std::string_view::npos) {
        const std::size_t name_end = in.find('\n', at);
        if (name_end == std::string_view::npos) break;
        const std::size_t next = in.find("\n@@ ", name_end);
        const std::size_t end = next == std::string_view::npos ? in.size() : next;
        out.push_back(
            {in.substr(at + 3, name_end - at - 3), in.substr(name_end + 1, end - name_end - 1)});
        at = next == std::string_view::npos ? next : next + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<Member> members =
        split_members(std::string_view(reinterpret_cast<const char*>(data), size));
    if (members.empty() || members.size() > 64) return -1;  // not worth keeping in the corpus
    meridan::fuzz::check_workbook(meridan::fuzz::stored_zip(members));
    return 0;
}
