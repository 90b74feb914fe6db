// Writes a realistic 43-file ZIP: hdc-zip-gen OUT.zip [PERSONS [HOSPCODE]]
// Services, screenings and diagnoses scale with the persons as in the benchmark (10, 4 and 16
// each).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "hdc_bench_data.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hdc-zip-gen OUT.zip [PERSONS [HOSPCODE]]\n");
        return 2;
    }
    try {
        meridan::bench::DataSize size;
        if (argc > 2) {
            size.persons = std::max(1, std::atoi(argv[2]));
            size.services = size.persons * 10;
            size.specialpp = size.persons * 4;
            size.diagnoses = size.persons * 16;
        }
        const std::string hospcode = argc > 3 ? argv[3] : "07001";
        const auto text =
            std::filesystem::temp_directory_path() / ("hdc-zip-gen-" + std::to_string(::getpid()));
        meridan::bench::write_43_files(text.string(), argv[1], size, hospcode);
        std::filesystem::remove_all(text);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
