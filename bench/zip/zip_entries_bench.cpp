// Opens ZIPs of 1,000 and 8,000 tiny entries and reads every entry, in the archive's order, as
// the 43-file import does. Rounds of the sizes interleave, so that a busy machine weighs on each
// alike; each size's seconds are printed as min / median / max.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "common/time_zone.h"
#include "common/zip_archive.h"
#include "import/zip_maker.h"

using namespace meridan;

namespace {

double read_all(const QString& path, int expected) {
    QElapsedTimer t;
    t.start();
    const ZipArchive zip = ZipArchive::open_file(path);
    qint64 bytes = 0;
    for (const ZipEntryInfo& e : zip.entries()) bytes += zip.read_entry(e.index).size();
    if (int(zip.entries().size()) != expected || bytes == 0) {
        std::fprintf(stderr, "wrong archive %s\n", qPrintable(path));
        std::exit(1);
    }
    return double(t.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    settle_time_zone();  // as the program's own main does
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const std::vector<int> sizes{1000, 8000};
    std::map<int, QString> paths;
    for (int n : sizes) {
        paths[n] = dir.filePath(QStringLiteral("tiny%1.zip").arg(n));
        test::make_zip_of_many(paths[n], n, test::ZipTool::InfoZip);
    }
    std::map<int, std::vector<double>> seconds;
    for (int r = 0; r < rounds; ++r) {
        for (int n : sizes) seconds[n].push_back(read_all(paths[n], n));
    }
    std::printf("%-10s %10s %10s %10s   (%d rounds, seconds)\n", "entries", "min", "median", "max",
                rounds);
    for (int n : sizes) {
        std::vector<double>& s = seconds[n];
        std::sort(s.begin(), s.end());
        std::printf("%-10d %10.3f %10.3f %10.3f\n", n, s.front(), s[s.size() / 2], s.back());
    }
    return 0;
}
