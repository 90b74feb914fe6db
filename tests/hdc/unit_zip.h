#pragma once
// 43-file ZIP entries of one unit, for the journeys that log in as that unit: the report they give
// carries the unit's own code, so the run goes on to the upload.

#include <string>
#include <vector>

#include "hdc/hdc_test_zip.h"

namespace meridan::test {

/// `people` persons of `hospcode`, the first half women; everyone visited on 1 January 2025 and
/// screened for colon cancer, the women also for cervical cancer. `first_pid` keeps the persons of
/// two ZIPs of one unit apart, so that a second ZIP adds to the figures.
inline std::vector<ZipEntry> unit_entries(const std::string& hospcode, int people,
                                          int first_pid = 1) {
    std::string person = "HOSPCODE|CID|PID|NAME|LNAME|SEX|BIRTH|NATION|TYPEAREA|DISCHARGE\n";
    std::string service = "HOSPCODE|PID|SEQ|DATE_SERV\n";
    std::string specialpp = "HOSPCODE|PID|SEQ|DATE_SERV|PPSPECIAL\n";
    std::string diagnosis = "HOSPCODE|PID|SEQ|DIAGCODE\n";
    for (int i = 0; i < people; ++i) {
        const std::string pid = std::to_string(first_pid + i);
        const bool woman = i < (people + 1) / 2;
        std::string cid = "3" + hospcode + pid;
        cid.insert(1, 13 - cid.size(), '0');
        person += hospcode + "|" + cid + "|" + pid + "|ชื่อ" + pid + "|สกุล|" + (woman ? "2" : "1") +
                  "|19700101|099|1|9\n";
        service += hospcode + "|" + pid + "|" + pid + "|20250101\n";
        specialpp += hospcode + "|" + pid + "|" + pid + "|20250101|1B0060\n";
        if (woman) {
            specialpp += hospcode + "|" + pid + "|" + pid + "|20250101|1B0046\n";
            diagnosis += hospcode + "|" + pid + "|" + pid + "|Z014\n";
        }
        diagnosis += hospcode + "|" + pid + "|" + pid + "|Z121\n";
    }
    return {{"PERSON.txt", person},
            {"SERVICE.txt", service},
            {"SPECIALPP.txt", specialpp},
            {"DIAGNOSIS_OPD.txt", diagnosis}};
}

}  // namespace meridan::test
