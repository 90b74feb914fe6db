#pragma once
// How much a KTB report may carry into its upload. A report is small on disk, but what it means can
// be far larger: a workbook stores a repeated text once and a number in eight bytes, while every
// row object of the upload spells out each of its cells in full, each with its column's title.
// The load therefore counts the body a report would make, as the readers go, and refuses the
// report before that body (or the table behind it) is built.

#include <QString>

#include "common/user_error.h"
#include "ktb/claim_table.h"

namespace meridan {

/// What the upload of one report may hold, in UTF-8 bytes of JSON. The largest report a unit gets
/// is a few thousand rows of some twenty columns, under 5 MB of upload; 100,000 such rows (the
/// benchmark's report, more than any unit's year) make some 70 MB. 128 MB leaves that room and
/// keeps the load with its table and body well under half a gigabyte whatever the report holds.
inline constexpr qint64 MAX_UPLOAD_BYTES = qint64(128) << 20;

/// A report whose upload would exceed MAX_UPLOAD_BYTES. The load names the file in its text.
class ReportTooLarge : public UserError {
  public:
    ReportTooLarge();
};

/// The refusal's text for the report `entry` inside the ZIP file `zip_name`.
QString report_too_large_text(const QString& entry, const QString& zip_name);

/// The bytes `text` takes in the upload as a JSON string, quotes included.
qint64 json_string_bytes(const QString& text);

/// The bytes a cell takes in the upload as its member's value.
qint64 cell_upload_bytes(const Cell& cell);

/// A running count of upload bytes; throws ReportTooLarge once the count passes the bound.
class UploadSize {
  public:
    void add(qint64 bytes) {
        if ((total_ += bytes) > MAX_UPLOAD_BYTES) throw ReportTooLarge();
    }
    /// One member of a row object: its name (the column's title, as JSON text) and its value.
    void add_member(qint64 title_bytes, qint64 value_bytes) { add(title_bytes + value_bytes + 2); }
    qint64 total() const { return total_; }

  private:
    qint64 total_ = 0;
};

/// The filled cells of a report as read, each with its column's title: every one of them goes
/// into the upload, so their sum is a floor of its size. Checked before the report is finished.
void check_report_size(const RawReport& report);

/// The whole upload of a finished table, null cells and the rows' punctuation included: the bytes
/// of its "data" array, within one byte a row.
qint64 check_upload_size(const ClaimTable& table);

}  // namespace meridan
