// .xls through FreeXL. FreeXL opens files by path only, so the workbook is first written to a file
// of its own. On Linux that is an anonymous memory file (memfd) opened through /proc/self/fd:
// nothing lands in a shared folder, and the file is gone as soon as its descriptor is closed.
// Windows has neither, so there it is a temporary file in the user's own temp folder, kept only
// until FreeXL has closed it.
#include <freexl.h>

#include <QDate>
#include <QTime>
#include <cstring>

#ifdef _WIN32
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#else
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "common/narrow_path.h"
#include "common/user_error.h"
#include "ktb/report_readers.h"
#include "ktb/report_size.h"
#include "ktb/workbook_grid.h"

namespace meridan {
namespace {

#ifdef _WIN32
class WorkbookFile {
  public:
    // %TEMP% lies in the user's profile, which other users cannot read; QTemporaryFile creates the
    // file anew under a name nobody else chose.
    explicit WorkbookFile(const QByteArray& bytes)
        : file_(QDir(QDir::tempPath()).filePath(QStringLiteral("meridan-report-XXXXXX.xls"))) {
        if (!file_.open() || file_.write(bytes) != bytes.size() || !file_.flush()) {
            throw UserError(QStringLiteral("the .xls workbook cannot be prepared for reading: %1")
                                .arg(file_.errorString()));
        }
        // FreeXL takes a narrow path.
        path_ = narrow_path(file_.fileName());
        file_.close();  // FreeXL opens the file itself; the object still removes it when destroyed
    }
    WorkbookFile(const WorkbookFile&) = delete;
    WorkbookFile& operator=(const WorkbookFile&) = delete;

    QByteArray path() const { return path_; }

  private:
    QTemporaryFile file_;
    QByteArray path_;
};
#else
class WorkbookFile {
  public:
    explicit WorkbookFile(const QByteArray& bytes) {
        fd_ = memfd_create("meridan-report", MFD_CLOEXEC);
        if (fd_ < 0) {
            throw UserError(QStringLiteral("the .xls workbook cannot be prepared for reading: %1")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int err = errno;
                ::close(fd_);
                throw UserError(
                    QStringLiteral("the .xls workbook cannot be prepared for reading: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(err))));
            }
            done += n;
        }
    }
    ~WorkbookFile() { ::close(fd_); }
    WorkbookFile(const WorkbookFile&) = delete;
    WorkbookFile& operator=(const WorkbookFile&) = delete;

    QByteArray path() const { return QByteArray("/proc/self/fd/") + QByteArray::number(fd_); }

  private:
    int fd_ = -1;
};
#endif

// An .xls sheet (BIFF8) has at most 65,536 rows of 256 columns; older versions fewer.
constexpr unsigned int MAX_XLS_ROWS = 65536;
constexpr unsigned short MAX_XLS_COLUMNS = 256;

class XlsHandle {
  public:
    ~XlsHandle() {
        if (handle) freexl_close(handle);
    }
    const void* handle = nullptr;
};

QString freexl_text(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND:
            return QStringLiteral("file not found");
        case FREEXL_INVALID_HANDLE:
            return QStringLiteral("invalid handle");
        case FREEXL_INSUFFICIENT_MEMORY:
            return QStringLiteral("insufficient memory");
        case FREEXL_UNSUPPORTED_CHARSET:
            return QStringLiteral("unsupported character set");
        case FREEXL_CRAFTED_FILE:
            return QStringLiteral("the workbook is damaged");
        case FREEXL_BIFF_INVALID_BOF:
            return QStringLiteral("invalid BIFF record");
        case FREEXL_CFBF_READ_ERROR:
            return QStringLiteral("the compound file cannot be read");
        case FREEXL_CFBF_INVALID_SIGNATURE:
            return QStringLiteral("not an .xls compound file");
        default:
            return QStringLiteral("FreeXL error %1").arg(code);
    }
}

void check(int rc) {
    if (rc != FREEXL_OK) {
        throw UserError(
            QStringLiteral("the .xls workbook cannot be read: %1").arg(freexl_text(rc)));
    }
}

Cell date_cell(const char* text, bool has_date, bool has_time, bool date1904) {
    // FreeXL writes "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS". A time alone stands on day 0
    // of the workbook's date system, as a time cell of an .xlsx workbook does.
    const QString s = QString::fromUtf8(text);
    const QDate d = has_date ? QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"))
                             : excel_serial_date(0, date1904)->date;
    const QTime t =
        has_time ? QTime::fromString(s.right(8), QStringLiteral("HH:mm:ss")) : QTime(0, 0);
    if (!d.isValid() || !t.isValid()) return s;
    return DateTimeMs{CivilDateTime{d, t.msecsSinceStartOfDay()}.msecs_since_1970()};
}

}  // namespace

RawReport read_xls_report_in_process(const QByteArray& bytes) {
    WorkbookFile file(bytes);
    XlsHandle xls;  // after the file, so FreeXL closes it before the file goes (Windows deletes it)
    check(freexl_open(file.path().constData(), &xls.handle));
    unsigned int date_mode = 1900;
    check(freexl_get_info(xls.handle, FREEXL_BIFF_DATEMODE, &date_mode));
    const bool date1904 = date_mode == 1904;
    check(freexl_select_active_worksheet(xls.handle, 0));
    unsigned int rows = 0;
    unsigned short cols = 0;
    check(freexl_worksheet_dimensions(xls.handle, &rows, &cols));
    // The dimensions are the file's own claim: a damaged file of a few kilobytes may state a
    // hundred million rows, which would be taken up front below.
    if (rows > MAX_XLS_ROWS || cols > MAX_XLS_COLUMNS) {
        throw UserError(QStringLiteral("the .xls workbook cannot be read: %1 (a sheet of %2 rows "
                                       "and %3 columns, where .xls holds at most %4 and %5)")
                            .arg(freexl_text(FREEXL_CRAFTED_FILE))
                            .arg(rows)
                            .arg(cols)
                            .arg(MAX_XLS_ROWS)
                            .arg(MAX_XLS_COLUMNS));
    }

    // FreeXL hands out a repeated text of the SST for every cell that shows it, and each cell
    // becomes a copy of its own: the texts are counted before they are copied.
    UploadSize texts;
    std::vector<std::vector<Cell>> grid(rows);
    for (unsigned int r = 0; r < rows; ++r) {
        auto& out = grid[r];
        out.resize(cols);
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            check(freexl_get_cell_value(xls.handle, r, c, &v));
            switch (v.type) {
                case FREEXL_CELL_INT:
                    out[c] = double(v.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    out[c] = v.value.double_value;
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT: {
                    if (r > unsigned(KTB_SKIPPED_LINES))
                        texts.add(qint64(std::strlen(v.value.text_value)) + 2);
                    QString s = QString::fromUtf8(v.value.text_value);
                    if (!is_missing_text(s)) out[c] = std::move(s);
                    break;
                }
                case FREEXL_CELL_DATE:
                    out[c] = date_cell(v.value.text_value, true, false, date1904);
                    break;
                case FREEXL_CELL_DATETIME:
                    out[c] = date_cell(v.value.text_value, true, true, date1904);
                    break;
                case FREEXL_CELL_TIME:
                    out[c] = date_cell(v.value.text_value, false, true, date1904);
                    break;
                default:
                    break;
            }
        }
        // A row keeps its cells up to its last value only, so memory follows what the sheet holds.
        while (!out.empty() && is_null(out.back())) out.pop_back();
        out.shrink_to_fit();
    }
    return grid_to_report(std::move(grid));
}

}  // namespace meridan
