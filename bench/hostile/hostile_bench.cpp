// What crafted files cost the readers that are bounded against them: each case is a small file
// that unpacks or reads into far more than any real file, read in a child process of its own so
// that its peak memory can be told apart. Prints per case the outcome (the refusal's text, or what
// was read), the peak resident memory and the time.
//
//   hostile-bench [WORK_DIR]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/user_error.h"
#include "common/xlsx_workbook.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_store.h"
#include "ktb/report_readers.h"
#include "ktb/xls_reader_process.h"

using namespace meridan;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// The archive entries point straight into the strings of `parts` (the last argument 0 means libzip
// neither copies nor frees them), and libzip reads them only in zip_close. So `parts` has to stay
// alive and unchanged until this function returns. ZIP_TRUNCATE drops whatever an earlier run left
// at `path`.
void write_zip(const QString& path, const Parts& parts) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open failed");
    for (const auto& [name, data] : parts) {
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        const zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        // Level 9 deflate is what makes the cases small on disk: a long run of one letter shrinks
        // about a thousandfold, so 900 MB of text becomes roughly 1 MB.
        zip_set_file_compression(za, zip_uint64_t(i), ZIP_CM_DEFLATE, 9);
    }
    if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

const char* MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Wraps `sheet_data`, the bare rows, in the smallest package with a single sheet. The
// relationships name the shared strings and the styles in every workbook, but those two parts are
// added only when their text is not empty. The markup is joined unescaped, so callers must pass
// valid XML.
Parts workbook(const std::string& sheet_data, const std::string& strings = {},
               const std::string& styles = {}) {
    const std::string rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
    Parts p = {
        {"_rels/.rels", "<Relationships xmlns=\"" + rels_ns +
                            "\"><Relationship Id=\"rId1\" Type=\"" + REL +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", std::string("<workbook xmlns=\"") + MAIN + "\" xmlns:r=\"" + REL +
                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                                "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"" + rels_ns + "\"><Relationship Id=\"rId1\" Type=\"" + REL +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
             REL + "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" " +
             "Type=\"" + REL + "/styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", std::string("<worksheet xmlns=\"") + MAIN + "\"><sheetData>" +
                                         sheet_data + "</sheetData></worksheet>"},
    };
    if (!strings.empty()) p.push_back({"xl/sharedStrings.xml", strings});
    if (!styles.empty()) p.push_back({"xl/styles.xml", styles});
    return p;
}

// A file that cannot be opened gives the same empty array as an empty file, so the reader under
// test then reports on empty input.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Case {
    const char* what;
    std::function<void(const QString& file)> make;     // in the parent
    std::function<QString(const QString& file)> read;  // in the child: the outcome
};

// Turns whatever `f` throws into an outcome line, so that a refusal is a result and not a failed
// run. UserError is caught first to show its own text. Running out of memory (std::bad_alloc) is a
// std::exception as well and so also prints as "refused".
QString refusal_or(const std::function<QString()>& f) {
    try {
        return f();
    } catch (const UserError& e) {
        return QStringLiteral("refused: ") + e.text();
    } catch (const std::exception& e) {
        return QStringLiteral("refused: ") + QString::fromUtf8(e.what());
    }
}

QString read_xlsx(const QString& file) {
    return refusal_or([&] {
        const XlsxSheet s = read_first_xlsx_sheet(file_bytes(file));
        return QStringLiteral("read %1 rows").arg(s.rows.size());
    });
}

// Imports into a store beside the input file. One left by an earlier run is removed first, so that
// the size counts this import alone, and the store is closed before its file is measured. The
// parent deletes the store after the case.
QString import_43(const QString& file) {
    return refusal_or([&] {
        const QString db = file + QStringLiteral(".db");
        QFile::remove(db);
        HdcStore store(db);
        import_zip(store, file, 1, 1, {});
        store.close();
        return QStringLiteral("imported; store %1 KB").arg(QFileInfo(db).size() / 1024);
    });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    // Set before any fork, so that each child inherits the setting.
    set_xls_reader_program(
        {QStringLiteral(MERIDAN_CLI_PATH), {QString::fromLatin1(XLS_READER_ARGUMENT)}});
    // The inputs are made in the parent and freed before each child starts, so that the child's
    // peak is its reader's alone.
    const auto big = [](std::size_t n = 900u << 20) { return std::string(n, 'x'); };
    // 200,000 rows of 100 cells make 20 million cells. Each cell is 15 bytes of XML, hence the 300
    // MB. The cells carry no `r` attribute, so their place follows from their order alone.
    const auto cells = [] {
        std::string s;
        for (int r = 0; r < 200000; ++r) {
            s += "<row>";
            for (int c = 0; c < 100; ++c) s += "<c><v>1</v></c>";
            s += "</row>";
        }
        return s;
    };

    // Just under the cell bound, each cell its own number: what a grid the reader takes costs.
    const auto distinct_cells = [] {
        // 167,000 rows of 100 cells count `v` up to 16,700,000, well within an int. As no number
        // comes twice, a reader saves nothing by keeping equal values once.
        std::string s;
        int v = 0;
        for (int r = 0; r < 167000; ++r) {
            s += "<row>";
            for (int c = 0; c < 100; ++c) s += "<c><v>" + std::to_string(++v) + "</v></c>";
            s += "</row>";
        }
        return s;
    };

    // The makers capture `big`, `cells` and `distinct_cells` by reference, so those must be
    // declared before this list and outlive it. The large strings are built only when a maker is
    // called, one case at a time.
    const std::vector<Case> cases = {
        {".xlsx: a cell of 900 MB of text",
         [&](const QString& f) {
             write_zip(f, workbook("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + big() +
                                   "</t></is></c></row>"));
         },
         read_xlsx},
        {".xlsx: styles with an attribute of 900 MB",
         [&](const QString& f) {
             // The sheet has no rows, so all the weight lies in the styles part.
             write_zip(f, workbook("", {},
                                   std::string("<styleSheet xmlns=\"") + MAIN +
                                       "\"><numFmts><numFmt numFmtId=\"200\" formatCode=\"" +
                                       big() + "\"/></numFmts></styleSheet>"));
         },
         read_xlsx},
        {".xlsx: a shared string of 100 MB",
         [&](const QString& f) {
             // The only cell holds index 0, which points at the one string in the shared table.
             write_zip(f, workbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>",
                                   std::string("<sst xmlns=\"") + MAIN + "\"><si><t>" +
                                       big(100u << 20) + "</t></si></sst>"));
         },
         read_xlsx},
        {".xlsx: 20 million cells (300 MB of XML)",
         [&](const QString& f) { write_zip(f, workbook(cells())); }, read_xlsx},
        {".xlsx: 16.7 million distinct numbers, under the cell bound",
         [&](const QString& f) { write_zip(f, workbook(distinct_cells())); }, read_xlsx},
        {"43 files: a line of 900 MB without an end",
         [&](const QString& f) {
             // After the 9 bytes of the header line come 943,718,400 letters and no newline, so a
             // reader that collects a line before checking its length would hold them all.
             write_zip(f, {{"person.txt", "pid|name\n" + big()}});
         },
         import_43},
        {"43 files: one line 3 million times",
         [&](const QString& f) {
             std::string text = "pid|note\n";
             // A line is 2 + 100 + 1 = 103 bytes, so 3 million of them come to about 309 MB of
             // text.
             const std::string line = "1|" + std::string(100, 'a') + "\n";
             for (int i = 0; i < 3000000; ++i) text += line;
             write_zip(f, {{"person.txt", text}});
         },
         import_43},
        {"CSV report: a line of 200,000 fields",
         [&](const QString& f) {
             QFile out(f);
             if (!out.open(QIODevice::WriteOnly)) return;
             // Seven empty lines put the header "a,b" on the eighth. The 200,000 commas after it
             // make one line of 200,001 empty fields, in a file of only 195 KB.
             out.write(QByteArray("\n").repeated(7) + "a,b\n" + QByteArray(200000, ','));
         },
         [](const QString& f) {
             return refusal_or([&] {
                 return QStringLiteral("read %1 rows")
                     .arg(read_csv_report(file_bytes(f)).row_count);
             });
         }},
        {".xls: FreeXL's SIGSEGV reproducer, in the reader process",
         [](const QString& f) {
             // QFile::copy does not overwrite, so a file left under this name has to go first.
             QFile::remove(f);
             QFile::copy(QStringLiteral(MERIDAN_SOURCE_DIR "/tests/ktb/fixtures/freexl-segv.xls"),
                         f);
         },
         [](const QString& f) {
             return refusal_or([&] {
                 return QStringLiteral("read %1 rows")
                     .arg(read_xls_report(file_bytes(f)).row_count);
             });
         }},
    };

    std::printf("%-58s %9s %8s  %s\n", "case", "file KB", "peak MB", "outcome (time)");
    int n = 0;
    for (const Case& c : cases) {
        const QString file = QDir(work).filePath(QStringLiteral("hostile-%1").arg(++n));
        c.make(file);
        int pipe_fd[2];
        if (pipe(pipe_fd) != 0) return 1;
        // Started after `make`, so the time covers the child from its fork to its end but not the
        // making of the input.
        QElapsedTimer clock;
        clock.start();
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fd[0]);
            // At most 160 UTF-16 units are at most 480 bytes of UTF-8, which a pipe takes in a
            // single write without waiting for the parent.
            const QByteArray outcome = c.read(file).left(160).toUtf8();
            (void)!write(pipe_fd[1], outcome.constData(), size_t(outcome.size()));
            // _exit skips the flushing of stdio. The table's header may still sit in the buffer
            // copied by the fork, and a plain exit would print it a second time.
            _exit(0);
        }
        // The parent must close its own writing end, or the read below would never see the end of
        // the pipe and would hang. With it closed, a child that crashes also ends the loop, and
        // its row shows an empty outcome.
        close(pipe_fd[1]);
        QByteArray outcome;
        char buf[512];
        for (ssize_t k; (k = read(pipe_fd[0], buf, sizeof buf)) > 0;) outcome.append(buf, k);
        close(pipe_fd[0]);
        int status = 0;
        rusage usage{};
        // Waiting for this one child gives its own usage, where getrusage over all children would
        // keep the largest peak of the earlier cases.
        wait4(pid, &status, 0, &usage);
        // Linux gives ru_maxrss in KB, so dividing by 1024 makes MB.
        std::printf("%-58s %9lld %8ld  %s (%.1f s)\n", c.what,
                    static_cast<long long>(QFileInfo(file).size() / 1024), usage.ru_maxrss / 1024,
                    outcome.constData(), double(clock.elapsed()) / 1000);
        std::fflush(stdout);
        QFile::remove(file);
        // Only the 43-file cases make a store; for the others this removal finds nothing and does
        // no harm.
        QFile::remove(file + QStringLiteral(".db"));
    }
    return 0;
}
