// Benchmark of the 43-file store and the indicators.
//
//   hdc-bench [WORK_DIR]         generates a ZIP of 50,000 persons, 500,000 services, 200,000
//                                screenings and 800,000 diagnoses, then measures, each in a child
//                                process of its own (for its peak memory): the floor of sqlite3's
//                                .import of the same text, the first import into an empty store,
//                                the re-import of the same ZIP, calculate_indicators and the
//                                outreach list.
//   hdc-bench import [--phases] STORE ZIP [KEEP_KEY_INDEX]   one import (child mode); 0 drops
//                                the key index after each entry, so that every merge passes over
//                                the table. --phases prints where the time and the writes went
//                                (see import_phases.h), a table and then a JSON line, on stderr.
//   hdc-bench indicators STORE   one calculation (child mode)
//   hdc-bench worklist STORE     the outreach list of all four indicators (child mode); the list
//                                is to take under 2 s and 150 MB on the first store
//   hdc-bench make TEXT_DIR ZIP UNIT PERSONS   one unit's data set (for bench/run): unit 0 is the
//                                one above at 50,000 persons, units 1.. add persons of their own
//   hdc-bench repeated [WORK_DIR [MIB]]   small ZIPs (made with Info-ZIP zip) that stand for many
//                                rows: one line repeated, a cycle of lines, distinct lines, each
//                                of MIB MiB of text (default 512), imported into an empty store
//                                and again into the store it made, with the peak memory of each
//   hdc-bench zip TEXT_DIR ZIP   zips the 43 files of TEXT_DIR in the generator's order (for
//                                bench/run's ZIPs of several units' rows joined file by file)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/user_error.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_store.h"
#include "hdc/indicators.h"
#include "hdc/worklist.h"
#include "hdc_bench_data.h"
#include "import_phases.h"

namespace fs = std::filesystem;
using namespace meridan;

namespace {

struct Measure {
    double seconds = 0;
    double peak_mb = 0;
};

/// Runs `argv` as a child, optionally feeding `input` on its standard input.
Measure run_child(const std::vector<std::string>& args, const std::string& input = {}) {
    int pipefd[2] = {-1, -1};
    if (!input.empty() && pipe(pipefd) != 0) throw std::runtime_error("pipe");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!input.empty()) {
            dup2(pipefd[0], 0);
            close(pipefd[0]);
            close(pipefd[1]);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (!input.empty()) {
        close(pipefd[0]);
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(pipefd[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        close(pipefd[1]);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("child failed: " + args[0]);
    return {std::chrono::duration<double>(end - start).count(), double(usage.ru_maxrss) / 1024.0};
}

int child_import(const char* store_path, const char* zip_path, const char* keep_key_index,
                 bool phases) {
    std::optional<bench::ImportPhases> watch;
    if (phases) watch.emplace();
    {
        HdcStore store(QString::fromLocal8Bit(store_path));
        if (watch) watch->watch(store.handle());
        HdcImportLimits limits;
        if (keep_key_index) limits.keep_key_index = std::strcmp(keep_key_index, "0") != 0;
        import_zip(store, QString::fromLocal8Bit(zip_path), 1, 1, {}, limits);
    }
    if (watch) {
        watch->finish();
        std::fprintf(stderr, "%s%s\n", watch->table().c_str(), watch->json().c_str());
    }
    return 0;
}

int child_indicators(const char* store_path) {
    HdcStore store(QString::fromLocal8Bit(store_path));
    const KpiReport r = calculate_indicators(
        store, QStringLiteral("07001"), [](const QString&) {},
        fixed_clock(QDateTime(QDate(2025, 10, 1), QTime(9, 0))));
    std::fprintf(stderr, "%s\n", r.to_json().constData());
    return 0;
}

/// The outreach list of all four indicators, as the HDC tab's button builds it (no JHCIS).
int child_worklist(const char* store_path) {
    HdcStore store(QString::fromLocal8Bit(store_path));
    const Worklist list = build_worklist(store, QStringLiteral("07001"), 2026);
    for (const auto& page : list.pages)
        std::fprintf(stderr, "%s\n", worklist_count_text(page).toUtf8().constData());
    return 0;
}

/// Writes `bytes` of person lines into `path`: line i holds key `key(i)`.
template <class Key>
void write_person_lines(const fs::path& path, std::uintmax_t bytes, Key key) {
    std::ofstream out(path, std::ios::binary);
    out << "HOSPCODE|PID|CID|NAME|LNAME|TYPEAREA\n";
    std::uintmax_t written = 0;
    std::string line;
    for (std::uint64_t i = 0; written < bytes; ++i) {
        line = "07001|" + std::to_string(key(i)) + "|1101700203451|Somchai|Jaidee|1\n";
        out << line;
        written += line.size();
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

/// The ZIPs of repeated and distinct lines, each imported twice, with their peak memory.
int repeated_rows(const fs::path& work, std::uintmax_t mib) {
    fs::create_directories(work);
    const std::string self = fs::canonical("/proc/self/exe").string();
    struct Case {
        const char* what;
        std::uint64_t cycle;  // distinct keys, repeated in turn; 0: every line its own key
    };
    std::printf("%-40s %10s %10s %9s %9s %9s %9s\n", "input", "text MB", "ZIP MB", "1st s",
                "1st MB", "2nd s", "2nd MB");
    for (const Case c : {Case{"one line repeated", 1}, Case{"a cycle of 100,000 lines", 100000},
                         Case{"distinct lines", 0}}) {
        const fs::path dir = work / "repeated", text = dir / "person.txt";
        const fs::path zip = work / "repeated.zip", store = work / "repeated.db";
        fs::create_directories(dir);
        fs::remove(zip);
        fs::remove(store);
        write_person_lines(text, mib << 20,
                           [&](std::uint64_t i) { return c.cycle ? i % c.cycle : i; });
        const double text_mb = double(fs::file_size(text)) / 1e6;
        run_child({"zip", "-q", "-j", zip.string(), text.string()});
        fs::remove_all(dir);
        const Measure first = run_child({self, "import", store.string(), zip.string()});
        const Measure again = run_child({self, "import", store.string(), zip.string()});
        std::printf("%-40s %10.1f %10.1f %9.2f %9.1f %9.2f %9.1f\n", c.what, text_mb,
                    double(fs::file_size(zip)) / 1e6, first.seconds, first.peak_mb, again.seconds,
                    again.peak_mb);
        std::fflush(stdout);
        fs::remove(zip);
        fs::remove(store);
    }
    return 0;
}

std::size_t rows_of(HdcStore& store, const char* table) {
    StoreStatement st(store.handle(),
                      std::string("SELECT count(*) FROM ") + quote_identifier(std::string(table)));
    st.step();
    return std::size_t(st.column_int(0));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        if (argc >= 3 && std::strcmp(argv[1], "import") == 0) {
            const bool phases = std::strcmp(argv[2], "--phases") == 0;
            const int at = phases ? 3 : 2;  // STORE ZIP [KEEP_KEY_INDEX]
            if (argc == at + 2 || argc == at + 3) {
                return child_import(argv[at], argv[at + 1], argc == at + 3 ? argv[at + 2] : nullptr,
                                    phases);
            }
        }
        if (argc == 4 && std::strcmp(argv[1], "zip") == 0) {
            bench::zip_43_files(argv[2], argv[3]);
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "indicators") == 0) return child_indicators(argv[2]);
        if (argc >= 2 && argc <= 4 && std::strcmp(argv[1], "repeated") == 0) {
            const fs::path work =
                argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "meridan-hdc-repeated";
            return repeated_rows(work, argc > 3 ? std::uintmax_t(std::atoll(argv[3])) : 512);
        }
        if (argc == 3 && std::strcmp(argv[1], "worklist") == 0) return child_worklist(argv[2]);
        if (argc == 6 && std::strcmp(argv[1], "make") == 0) {
            const int unit = std::atoi(argv[4]);
            const int persons = std::max(1, std::atoi(argv[5]));
            bench::DataSize size;
            size.persons = persons;
            size.services = persons * 10;
            size.specialpp = persons * 4;
            size.diagnoses = persons * 16;
            size.pid_offset = unit * 1000000;
            bench::write_43_files(argv[2], argv[3], size, "0700" + std::to_string(1 + unit),
                                  2568 + unsigned(unit));
            return 0;
        }

        const fs::path work =
            argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "meridan-hdc-bench";
        fs::create_directories(work);
        const fs::path text = work / "text", zip = work / "hdc43.zip";
        const fs::path store = work / "local_hdc.db", floor_db = work / "floor.db";
        std::printf("generating %s ...\n", zip.c_str());
        std::fflush(stdout);
        bench::write_43_files(text.string(), zip.string(), bench::DataSize{});
        std::uintmax_t text_bytes = 0;
        std::string script = ".mode csv\n.separator |\n";
        for (const auto& e : fs::directory_iterator(text)) {
            text_bytes += fs::file_size(e.path());
            const std::string table = e.path().stem().string();
            script += ".import '" + e.path().string() + "' " + table + "\n";
        }
        std::printf("43 files, %.1f MB of text, ZIP %.1f MB\n", double(text_bytes) / 1e6,
                    double(fs::file_size(zip)) / 1e6);

        fs::remove(floor_db);
        fs::remove(store);
        const std::string self = fs::canonical("/proc/self/exe").string();
        const Measure floor = run_child({"sqlite3", floor_db.string()}, script);
        const Measure first = run_child({self, "import", store.string(), zip.string()});
        const Measure again = run_child({self, "import", store.string(), zip.string()});
        const Measure kpi = run_child({self, "indicators", store.string()});
        const Measure outreach = run_child({self, "worklist", store.string()});

        // The same re-import into a store four times as large: memory must not follow the store.
        std::printf("growing the store with three more units ...\n");
        std::fflush(stdout);
        for (int u = 1; u <= 3; ++u) {
            bench::DataSize more;
            more.pid_offset = u * 1000000;
            const fs::path other = work / ("unit" + std::to_string(u) + ".zip");
            bench::write_43_files((work / ("text" + std::to_string(u))).string(), other.string(),
                                  more, "0700" + std::to_string(1 + u), 2568 + unsigned(u));
            run_child({self, "import", store.string(), other.string()});
            fs::remove_all(work / ("text" + std::to_string(u)));
        }
        const Measure big = run_child({self, "import", store.string(), zip.string()});
        const Measure big_kpi = run_child({self, "indicators", store.string()});
        const Measure big_outreach = run_child({self, "worklist", store.string()});

        HdcStore check(QString::fromStdString(store.string()));
        std::printf("(rows below are those of the 4x store)\n");
        std::printf("store rows: person %zu, service %zu, specialpp %zu, diagnosis_opd %zu\n",
                    rows_of(check, "person"), rows_of(check, "service"),
                    rows_of(check, "specialpp"), rows_of(check, "diagnosis_opd"));
        std::printf("%-34s %9s %9s %10s\n", "step", "seconds", "x floor", "peak MB");
        auto row = [&](const char* name, const Measure& m, bool ratio) {
            if (ratio) {
                std::printf("%-34s %9.2f %9.2f %10.1f\n", name, m.seconds,
                            m.seconds / floor.seconds, m.peak_mb);
            } else {
                std::printf("%-34s %9.2f %9s %10.1f\n", name, m.seconds, "", m.peak_mb);
            }
        };
        row("sqlite3 .import (floor)", floor, false);
        row("first import, empty store", first, true);
        row("re-import, every row merged", again, true);
        row("calculate_indicators", kpi, false);
        row("outreach list, four indicators", outreach, false);
        row("re-import into a 4x store", big, true);
        row("calculate_indicators, 4x store", big_kpi, false);
        row("outreach list, 4x store", big_outreach, false);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", error_text(e).toLocal8Bit().constData());
        return 1;
    }
}
