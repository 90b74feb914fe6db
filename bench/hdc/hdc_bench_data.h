#pragma once
// Generator of realistic 43-file ZIPs for the benchmarks and the demo: the 43 standard files with
// their usual columns, Thai names, CIDs and dates, deterministic for one seed.

#include <string>
#include <vector>

namespace meridan::bench {

struct DataSize {
    int persons = 50000;
    int services = 500000;
    int specialpp = 200000;
    int diagnoses = 800000;
    int other_rows = 300;  ///< rows of each of the remaining 39 files
    int pid_offset = 0;    ///< added to every person id, so several ZIPs add up in one store
};

/// The names of the 43 files, in the order in which `write_43_files` puts them into its ZIPs.
std::vector<std::string> names_43();

/// Zips the 43 files of `text_dir` (as `write_43_files` names them) into `zip_path`, in that
/// order: a ZIP of several units' rows joined file by file is read as one unit's is.
void zip_43_files(const std::string& text_dir, const std::string& zip_path);

/// Writes the 43 text files into `text_dir` (created) and zips them into `zip_path`.
/// `hospcode` is the unit of every row.
void write_43_files(const std::string& text_dir, const std::string& zip_path, const DataSize& size,
                    const std::string& hospcode = "07001", unsigned seed = 2568);

}  // namespace meridan::bench
