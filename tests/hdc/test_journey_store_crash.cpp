// Journey: `hdc-import` killed (SIGKILL) at every moment where it writes the store and its sidecar:
// each write transaction begun, an entry's rows written, everything written but not committed,
// each commit done, and before every file that SQLite deletes while it commits the two files
// together (the super-journal, then each file's journal). Then the same ZIP is imported again, and
// after it the next one. Each time the store must hold, row for row, what a store that never had a
// sidecar holds after the same ZIPs, and nothing but its data sets.
//
// The program is stopped at the chosen moment by its own seam (MERIDAN_STORE_PAUSE, see
// hdc/store_pause.h); the test then kills it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "hdc/hdc_import.h"
#include "hdc/hdc_store.h"
#include "import/zip_maker.h"
#include "store_files.h"
#include "support/test_cli.h"

namespace meridan {
namespace {

using test::ZipCipher;
using test::ZipMember;

/// A unit's persons `first`..`last` with two services each; `tag` marks the ZIP. Every seventh
/// person's lines come twice, so that the later one has to win.
QByteArray persons(int first, int last, const char* tag) {
    QByteArray out = "HOSPCODE|PID|CID|NAME|TYPEAREA\r\n";
    for (int p = first; p <= last; ++p) {
        const QByteArray pid = QByteArray::number(p);
        const QByteArray line = "07001|" + pid + "|31000000" + pid + "|Name" + pid + "|";
        if (p % 7 == 0) out += line + "early\r\n";
        out += line + tag + "\r\n";
    }
    return out;
}

QByteArray services(int first, int last, const char* tag) {
    QByteArray out = "HOSPCODE|PID|SEQ|DATE_SERV|NOTE\r\n";
    for (int p = first; p <= last; ++p) {
        for (int s = 0; s < 2; ++s) {
            out += "07001|" + QByteArray::number(p) + "|" + QByteArray::number(p * 10 + s) +
                   "|2025020" + QByteArray::number(1 + s) + "|" + tag + "\r\n";
        }
    }
    return out;
}

/// Whether the process `pid` is stopped (SIGSTOP), from its state in /proc.
bool stopped(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "T";
}

QTemporaryDir* shared = nullptr;
QString zip_a, zip_b, zip_c, start_store;
std::unique_ptr<HdcStore> after_b, after_c;  // the same ZIPs into a store without a sidecar

class JourneyStoreCrash : public ::testing::TestWithParam<const char*> {
  protected:
    static void SetUpTestSuite() {
        shared = new QTemporaryDir;
        zip_a = shared->filePath("a.zip");
        zip_b = shared->filePath("b.zip");
        zip_c = shared->filePath("c.zip");
        test::make_zip(zip_a,
                       {{"F43/PERSON.txt", persons(1, 200, "a"), ZipCipher::None},
                        {"F43/SERVICE.txt", services(1, 200, "a"), ZipCipher::None}},
                       {});
        // Two entries of one table, a new column, and a table of its own.
        test::make_zip(
            zip_b,
            {{"F43/PERSON.txt", persons(150, 320, "b"), ZipCipher::None},
             {"F43/SERVICE.txt", services(150, 320, "b"), ZipCipher::None},
             {"more/person.txt", persons(300, 330, "b2"), ZipCipher::None},
             {"F43/CHRONIC.txt", "PID|CHRONIC|TYPEDISCH\r\n5|E11|03\r\n6|I10|03\r\n5|E11|02\r\n",
              ZipCipher::None}},
            {});
        test::make_zip(
            zip_c,
            {{"F43/PERSON.txt", persons(1, 60, "c"), ZipCipher::None},
             {"F43/SERVICE.txt", services(100, 180, "c"), ZipCipher::None},
             {"F43/CHRONIC.txt", "PID|CHRONIC|TYPEDISCH|NOTE\r\n6|I10|01|x\r\n", ZipCipher::None}},
            {});
        const HdcImportLimits none{false};
        after_b = std::make_unique<HdcStore>(shared->filePath("after_b.db"));
        after_c = std::make_unique<HdcStore>(shared->filePath("after_c.db"));
        for (HdcStore* s : {after_b.get(), after_c.get()}) {
            import_zip(*s, zip_a, 1, 1, {}, none);
            import_zip(*s, zip_b, 1, 1, {}, none);
        }
        import_zip(*after_c, zip_c, 1, 1, {}, none);

        // The store the killed import starts from: the first ZIP imported by the program.
        start_store = shared->filePath("start/local_hdc.db");
        ASSERT_TRUE(QDir().mkpath(shared->filePath("start")));
        const test::CliResult r = test::run_cli({"hdc-import", "--store", start_store, zip_a});
        ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    }
    static void TearDownTestSuite() {
        after_b.reset();
        after_c.reset();
        delete shared;
        shared = nullptr;
    }

    /// Imports `zip` into `store` with the program; true when it came to the pause and was
    /// killed there, false when it ended without coming to it (then it must have succeeded).
    static bool import_killed_at(const QString& store, const QString& zip, const QString& pause) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MERIDAN_STORE_PAUSE"), pause);
        child.setProcessEnvironment(env);
        child.start(test::cli_path(), {"hdc-import", "--store", store, zip});
        EXPECT_TRUE(child.waitForStarted(10000));
        const QDeadlineTimer deadline(60000);
        // waitForFinished also notices a program that ended without coming to the point.
        while (!stopped(child.processId()) && !child.waitForFinished(5) && !deadline.hasExpired()) {
        }
        if (!stopped(child.processId())) {
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
            return false;
        }
        ::kill(pid_t(child.processId()), SIGKILL);
        EXPECT_TRUE(child.waitForFinished(60000));
        return true;
    }

    static void expect_store(const QString& path, HdcStore& want) {
        {
            HdcStore got(path);
            test::expect_same_tables(got, want);
        }
        test::expect_only_data_sets(path);
    }
};

TEST_P(JourneyStoreCrash, NextImportsGiveTheRowsOfAStoreWithoutSidecar) {
    const char* point = GetParam();
    int kills = 0;
    for (int n = 1; n < 200; ++n) {
        SCOPED_TRACE(std::string(point) + ":" + std::to_string(n));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString store = dir.filePath("local_hdc.db");
        for (const QString& f : {start_store, StoreSidecar::path_for(start_store)}) {
            ASSERT_TRUE(QFile::copy(f, dir.filePath(QFileInfo(f).fileName())));
        }
        if (!import_killed_at(store, zip_b, QStringLiteral("%1:%2").arg(point).arg(n))) break;
        ++kills;

        const test::CliResult again = test::run_cli({"hdc-import", "--store", store, zip_b});
        ASSERT_EQ(again.exit_code, 0) << again.err.toStdString();
        expect_store(store, *after_b);
        const test::CliResult next = test::run_cli({"hdc-import", "--store", store, zip_c});
        ASSERT_EQ(next.exit_code, 0) << next.err.toStdString();
        expect_store(store, *after_c);
        if (HasFailure()) break;
    }
    // Every point comes at least once per entry of the ZIP.
    EXPECT_GE(kills, 4) << point;
}

INSTANTIATE_TEST_SUITE_P(Points, JourneyStoreCrash,
                         ::testing::Values("begun", "inserted", "sealed", "committed", "deleting"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
}  // namespace meridan
