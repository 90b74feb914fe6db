// Benchmark of the outreach window's content: the list and the pages of screenings that did not
// count, for all four indicators, on the benchmark store (50,000 persons, 200,000 screenings,
// 800,000 diagnoses of hdc-bench). Goal: under 2 s and 150 MB for each.
//
//   outreach-bench [WORK_DIR] [ROUNDS]   makes WORK_DIR/local_hdc.db once (kept for later runs),
//                                        then runs ROUNDS (default 5) interleaved rounds, each a
//                                        child per measure (for its own peak memory), and prints
//                                        min / median / max of the time and the peak memory
//   outreach-bench window STORE          child: build_worklist, the list and the pages together,
//                                        as the HDC tab's button builds them (no JHCIS)
//   outreach-bench not-counted STORE     child: the pages alone, as hdc-worklist --not-counted
//                                        builds them after the list
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/user_error.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_store.h"
#include "hdc/not_counted.h"
#include "hdc/worklist.h"
#include "hdc_bench_data.h"

namespace fs = std::filesystem;
using namespace meridan;

namespace {

constexpr int FISCAL_YEAR = 2026;  // the benchmark data's current year, "2569"

struct Measure {
    double seconds = 0;
    double peak_mb = 0;
};

Measure run_child(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("child failed: " + args[1]);
    return {std::chrono::duration<double>(end - start).count(), double(usage.ru_maxrss) / 1024.0};
}

void print_pages(const NotCounted& pages) {
    for (const auto& page : pages.pages) {
        std::fprintf(stderr, "  %s; %s\n", not_counted_count_text(page).toUtf8().constData(),
                     not_counted_numbers_text(page).toUtf8().constData());
    }
}

int child_window(const char* path) {
    HdcStore store(QString::fromLocal8Bit(path));
    const Worklist list = build_worklist(store, QStringLiteral("07001"), FISCAL_YEAR);
    for (const auto& page : list.pages)
        std::fprintf(stderr, "  %s\n", worklist_count_text(page).toUtf8().constData());
    print_pages(list.not_counted);
    return 0;
}

int child_not_counted(const char* path) {
    HdcStore store(QString::fromLocal8Bit(path));
    print_pages(build_not_counted(store, QStringLiteral("07001"), FISCAL_YEAR));
    return 0;
}

/// min / median / max of one column of the rounds.
void summary(const char* name, std::vector<Measure> m) {
    auto line = [&](const char* what, auto get, const char* unit) {
        std::vector<double> v;
        for (const Measure& x : m) v.push_back(get(x));
        std::sort(v.begin(), v.end());
        std::printf("%-28s %-8s %9.3f %9.3f %9.3f %s\n", name, what, v.front(), v[v.size() / 2],
                    v.back(), unit);
    };
    line(
        "time", [](const Measure& x) { return x.seconds; }, "s");
    line(
        "peak", [](const Measure& x) { return x.peak_mb; }, "MB");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        if (argc == 3 && std::strcmp(argv[1], "window") == 0) return child_window(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "not-counted") == 0)
            return child_not_counted(argv[2]);

        const fs::path work =
            argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "meridan-outreach-bench";
        const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
        fs::create_directories(work);
        const fs::path store = work / "local_hdc.db";
        if (!fs::exists(store)) {
            std::printf("making the benchmark store in %s ...\n", work.c_str());
            std::fflush(stdout);
            const fs::path zip = work / "hdc43.zip";
            bench::write_43_files((work / "text").string(), zip.string(), bench::DataSize{});
            HdcStore s(QString::fromStdString(store.string()));
            import_zip(s, QString::fromStdString(zip.string()), 1, 1, {});
            fs::remove_all(work / "text");
            fs::remove(zip);
        }
        const std::string self = fs::canonical("/proc/self/exe").string();
        std::vector<Measure> window, pages;
        for (int r = 0; r < rounds; ++r) {
            // Interleaved, so that a slow moment of the machine falls on both alike.
            window.push_back(run_child({self, "window", store.string()}));
            pages.push_back(run_child({self, "not-counted", store.string()}));
        }
        std::printf("%d interleaved rounds on %s\n", rounds, store.c_str());
        std::printf("%-28s %-8s %9s %9s %9s\n", "measure", "", "min", "median", "max");
        summary("list + not-counted pages", window);
        summary("not-counted pages alone", pages);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", error_text(e).toLocal8Bit().constData());
        return 1;
    }
}
