// The .xlsx reader on arbitrary bytes, taken as the whole file.
#include "xlsx_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    meridan::fuzz::check_workbook(meridan::fuzz::input_bytes(data, size));
    return 0;
}
