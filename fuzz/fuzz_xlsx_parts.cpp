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
#include "stored_zip.h"
#include "xlsx_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<meridan::fuzz::Member> members =
        meridan::fuzz::split_members(std::string_view(reinterpret_cast<const char*>(data), size));
    if (members.empty() || members.size() > 64) return -1;  // not worth keeping in the corpus
    meridan::fuzz::check_workbook(meridan::fuzz::stored_zip(members));
    return 0;
}
