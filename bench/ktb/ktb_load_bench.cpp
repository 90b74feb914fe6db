// Export KTB load: a report of 100,000 rows and 15 columns, as CSV and as .xlsx, each in an AES
// ZIP. Each measurement runs in a fresh child process so that its peak memory is its own.
//
//   ktb-load-bench [ROWS]           makes the ZIPs in a temporary folder and runs both
//   ktb-load-bench run ZIP          one measurement (used by the parent)
//   ktb-load-bench make DIR [ROWS]  only writes DIR/report-csv.zip and DIR/report-xlsx.zip
#include <sys/resource.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>

#include "common/app_context.h"
#include "common/dialogs.h"
#include "common/tasks.h"
#include "ktb/claim_upload.h"
#include "ktb/ktb_export_frame.h"
#include "support/panel_probes.h"

using namespace meridan;
using meridan::test::inside;

namespace {

const QString HOSPCODE = QStringLiteral("12345");
// make_zip encrypts with this and run_one opens with it, so a ZIP handed to "run" by hand must use
// the same password.
const QString PASSWORD = QStringLiteral("bench-12345");

// Titles in the column order of cell_text: entry c heads the values of case c, so the two must
// change together.
const char* const TITLES[15] = {
    "ลำดับ",         "หมายเลขบัตรประชาชน", "ชื่อ-สกุล", "วันที่รับบริการ", "กิจกรรม", "จำนวนเงิน",
    "เลขที่ขอเบิกจ่าย", "รหัสหน่วยบริการ",      "สถานะ",  "จำนวน",      "อัตรา",   "สิทธิ",
    "หมายเหตุ",      "เบอร์โทร",           "งวด"};

// Depends on row and col alone, so the CSV and the workbook carry the same data and each run
// measures the same input.
QString cell_text(int row, int col) {
    switch (col) {
        case 0:
            return QString::number(row + 1);
        case 1:
            // The LL operands keep the product in 64 bits: row 300,000 gives 2,375,700,000, more
            // than a 32-bit int holds. Row 1 becomes 1100000007919.
            return QString::number(1100000000000LL + row * 7919LL % 8999999999999LL);
        case 2:
            return QStringLiteral("นาย ทดสอบ นามสกุล%1").arg(row % 977);
        // Days stop at 28 so that every month has them: row 13 gives 2024-02-14. make_xlsx repeats
        // both formulas for its date cells.
        case 3:
            return QStringLiteral("2024-%1-%2")
                .arg(row % 12 + 1, 2, 10, QLatin1Char('0'))
                .arg(row % 28 + 1, 2, 10, QLatin1Char('0'));
        case 4:
            return QStringLiteral("ตรวจคัดกรองมะเร็งปากมดลูก %1").arg(row % 9);
        case 5:
            // The thousands comma is deliberate input for the CSV quoting: row 7 gives 1,007.50,
            // which must be quoted to stay one field.
            return QStringLiteral("1,%1.50").arg(row % 1000, 3, 10, QLatin1Char('0'));
        case 6:
            return QStringLiteral("0%1").arg(row, 9, 10, QLatin1Char('0'));
        case 7:
            return HOSPCODE;
        case 8:
            return row % 5 ? QStringLiteral("อนุมัติ") : QStringLiteral("รอตรวจสอบ");
        case 9:
            return QString::number(row % 4 + 1);
        case 10:
            return QString::number((row % 300) * 1.25, 'f', 2);
        case 11:
            return QStringLiteral("UCS");
        case 12:
            return row % 3 ? QString() : QStringLiteral("ไม่มี");
        case 13:
            return QStringLiteral("08%1").arg(row % 100000000, 8, 10, QLatin1Char('0'));
        default:
            return QStringLiteral("2567/%1").arg(row % 12 + 1);
    }
}

// Seven heading lines come before the titles, so the titles are the eighth line and the data
// starts on the ninth, as in the workbook.
QByteArray make_csv(int rows) {
    QByteArray out;
    for (int i = 0; i < 7; ++i) out += "รายงาน KTB บรรทัดหัว " + QByteArray::number(i + 1) + "\r\n";
    for (int c = 0; c < 15; ++c) out += QByteArray(c ? "," : "") + TITLES[c];
    out += "\r\n";
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < 15; ++c) {
            const QByteArray t = cell_text(r, c).toUtf8();
            if (c) out += ',';
            // Quoting on a comma is enough here, since no cell_text value holds a quote or a line
            // break.
            if (t.contains(','))
                out += '"' + t + '"';
            else
                out += t;
        }
        out += "\r\n";
    }
    return out;
}

// The library writes to a path, so the workbook goes through a file in dir and is read back as
// bytes for make_zip.
QByteArray make_xlsx(int rows, const QString& dir) {
    const QByteArray path = (dir + "/report.xlsx").toUtf8();
    // The first option is constant_memory: each row is flushed when a later one begins, so cells
    // must be written in rising row order, as the loops below do.
    lxw_workbook_options options{LXW_TRUE, nullptr, LXW_FALSE};
    lxw_workbook* wb = workbook_new_opt(path.constData(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Report");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    for (int i = 0; i < 7; ++i) worksheet_write_string(ws, lxw_row_t(i), 0, "รายงาน KTB", nullptr);
    for (int c = 0; c < 15; ++c) worksheet_write_string(ws, 7, lxw_col_t(c), TITLES[c], nullptr);
    for (int r = 0; r < rows; ++r) {
        const auto row = lxw_row_t(r + 8);
        for (int c = 0; c < 15; ++c) {
            const QString t = cell_text(r, c);
            // These columns become numeric cells; a 13-digit number still fits a double exactly.
            // The amount stays text because of its comma, and columns 6 and 13 keep their leading
            // zeros as text.
            if (c == 0 || c == 1 || c == 9 || c == 10) {
                worksheet_write_number(ws, row, lxw_col_t(c), t.toDouble(), nullptr);
            } else if (c == 3) {
                // A real date cell, stored as a serial number and shown through the date format,
                // where the CSV has plain text.
                lxw_datetime d{2024, r % 12 + 1, r % 28 + 1, 0, 0, 0};
                worksheet_write_datetime(ws, row, lxw_col_t(c), &d, date);
            } else if (!t.isEmpty()) {
                // Empty remarks, two rows of three, get no cell at all, whereas the CSV keeps an
                // empty field between its commas.
                worksheet_write_string(ws, row, lxw_col_t(c), t.toUtf8().constData(), nullptr);
            }
        }
    }
    // Closing completes the file and frees the workbook with its sheets and formats, so it must
    // come before the read and ws must not be used after it.
    workbook_close(wb);
    QFile f(QString::fromUtf8(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// libzip does not copy data: the last argument 0 of zip_source_buffer leaves ownership with the
// caller, and the bytes are read only in zip_close. The buffer must therefore live until this
// function returns.
void make_zip(const QString& path, const QString& entry, const QByteArray& data) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    zip_source_t* src = zip_source_buffer(za, data.constData(), zip_uint64_t(data.size()), 0);
    const zip_int64_t i = zip_file_add(za, entry.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
    zip_file_set_encryption(za, zip_uint64_t(i), ZIP_EM_AES_256, PASSWORD.toUtf8().constData());
    // Compression, encryption and writing all happen in this call, so errors from them surface
    // here.
    if (zip_close(za) != 0) std::fprintf(stderr, "zip_close failed\n");
}

/// The panel is handed an accepted file directly; a failed load only reports here.
class NoDialogs : public QtDialogs {
  public:
    // Set by error() and polled by the loop in run_one, which would otherwise wait forever after a
    // failed load.
    bool failed = false;
    void error(QWidget*, const QString& title, const QString& text) override {
        std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
        failed = true;
    }
};

// The kernel's high-water mark for the whole process, in KiB on Linux. It never falls, so a second
// measurement in one process would inherit the first one's peak.
long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The child's side of a measurement. Standard output carries only the line of five numbers that
// main parses; everything else goes to standard error.
int run_one(const QString& zip) {
    AppContext context;
    context.settings.cid_salt = QStringLiteral("bench-salt-bench-salt-012");
    context.settings.server_url = QStringLiteral("https://127.0.0.1:9");
    NoDialogs dialogs;
    // The context keeps a plain pointer, so dialogs is declared before the frame and outlives it.
    context.dialogs = &dialogs;
    KTBExportFrame frame(nullptr, HOSPCODE, context);

    QElapsedTimer timer;
    // Started after the frame is built, so the times cover the load and not the panel's
    // construction.
    timer.start();
    inside(&frame).accept_file(zip, PASSWORD);
    // The hand-over (or the failure) is a posted event, which wakes this loop.
    while (!inside(&frame).current_table && !dialogs.failed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (dialogs.failed) return 1;
    const qint64 shown_ms = timer.elapsed();
    // Printed before the upload body exists, so that the body's share shows as the difference from
    // the final peak.
    std::fprintf(stderr, "peak after the first page: %.1f MB\n", peak_rss_kib() / 1024.0);
    const QByteArray body = build_claim_upload(HOSPCODE, inside(&frame).current_auth_key,
                                               *inside(&frame).current_table);
    // Counted from the same start, so it includes the time to the first page: 900 after 700 means
    // about 200 ms for the body.
    const qint64 body_ms = timer.elapsed();
    std::fprintf(stderr, "rows %lld, columns %s\n",
                 static_cast<long long>(inside(&frame).current_table->row_count),
                 inside(&frame).current_table->titles.join(QLatin1Char('|')).toUtf8().constData());
    // Order and count must match the sscanf in main: first page ms, body ms, peak KiB, rows, body
    // bytes.
    std::printf("%lld %lld %ld %lld %lld\n", static_cast<long long>(shown_ms),
                static_cast<long long>(body_ms), peak_rss_kib(),
                static_cast<long long>(inside(&frame).current_table->row_count),
                static_cast<long long>(body.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this must come first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Handled before ROWS is read, since "run" would otherwise be taken as a row count and become
    // 0.
    if (args.size() >= 3 && args[1] == QLatin1String("run")) return run_one(args[2]);

    // "make DIR [ROWS]" only writes the two ZIPs (for profiling a single "run").
    const bool make_only = args.size() >= 3 && args[1] == QLatin1String("make");
    const int rows = make_only ? (args.size() >= 4 ? args[3].toInt() : 100000)
                               : (args.size() >= 2 ? args[1].toInt() : 100000);
    // Removes its folder when main returns, so the ZIPs last until both children have finished.
    QTemporaryDir tmp;
    const QString folder = make_only ? args[2] : tmp.path();
    const QString csv_zip = folder + "/report-csv.zip";
    const QString xlsx_zip = folder + "/report-xlsx.zip";
    make_zip(csv_zip, QStringLiteral("report.csv"), make_csv(rows));
    make_zip(xlsx_zip, QStringLiteral("report.xlsx"), make_xlsx(rows, folder));
    if (make_only) return 0;

    std::printf("Export KTB load, %d rows x 15 columns (AES-256 ZIP)\n", rows);
    std::printf("%-6s %14s %14s %12s %10s\n", "format", "first page ms", "body built ms", "peak MB",
                "body MB");
    for (const auto& [name, zip] : {std::pair{"csv", csv_zip}, std::pair{"xlsx", xlsx_zip}}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same executable, so parent and child share the password and the output
        // format.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("run"), zip});
        child.waitForFinished(-1);
        long long shown = 0, built = 0, rss = 0, nrows = 0, bytes = 0;
        // A failed load returns before printing its numbers, so fewer than five are read and the
        // loop goes on to the other format.
        if (std::sscanf(child.readAllStandardOutput().constData(), "%lld %lld %lld %lld %lld",
                        &shown, &built, &rss, &nrows, &bytes) != 5) {
            std::printf("%-6s failed: %s\n", name, child.readAllStandardError().constData());
            continue;
        }
        std::printf("%-6s %14lld %14lld %12.1f %10.1f\n", name, shown, built, rss / 1024.0,
                    bytes / 1048576.0);
    }
    return 0;
}
