#pragma once
// The Export KTB load: from an accepted ZIP to the claims table that is previewed and uploaded.

#include <QString>

#include "ktb/claim_table.h"
#include "ktb/ktb_texts.h"

namespace meridan {

/// True for a report entry's name: ending in ".csv", ".xlsx" or ".xls", case-sensitive, folders
/// included.
bool is_report_entry_name(const QString& name);

/// Which reader a report's bytes go to.
enum class ReportFormat { Csv, Xlsx, Xls };
ReportFormat report_format_of(const QString& name);

/// Reads report bytes of the given format and finishes them into the claims table.
ClaimTable read_claim_report(QByteArray bytes, ReportFormat format, const QString& salt);

struct LoadedClaims {
    ClaimTable table;
    QString auth_key;  ///< the last five characters of the trimmed password
};

/// The whole load, as the Export KTB worker runs it. Throws UserError with the text that the tab
/// shows: "Error: {reason}" for a hospcode mismatch, an unreadable ZIP or report, and
/// NO_REPORT_TEXT alone when the ZIP holds no report.
LoadedClaims load_claim_zip(const QString& path, const QString& password, const QString& hospcode,
                            const QString& salt);

}  // namespace meridan
