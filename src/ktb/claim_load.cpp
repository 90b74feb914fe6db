#include "ktb/claim_load.h"

#include <QFileInfo>

#include "common/protected_zip.h"
#include "common/user_error.h"
#include "ktb/ktb_texts.h"
#include "ktb/report_readers.h"
#include "ktb/report_size.h"

namespace meridan {

bool is_report_entry_name(const QString& name) {
    return name.endsWith(QLatin1String(".csv")) || name.endsWith(QLatin1String(".xlsx")) ||
           name.endsWith(QLatin1String(".xls"));
}

ReportFormat report_format_of(const QString& name) {
    if (name.endsWith(QLatin1String(".csv"))) return ReportFormat::Csv;
    if (name.endsWith(QLatin1String(".xlsx"))) return ReportFormat::Xlsx;
    return ReportFormat::Xls;
}

ClaimTable read_claim_report(QByteArray bytes, ReportFormat format, const QString& salt) {
    RawReport raw;
    switch (format) {
        case ReportFormat::Csv:
            raw = read_csv_report(bytes);
            break;
        case ReportFormat::Xlsx:
            raw = read_xlsx_report(bytes);
            break;
        case ReportFormat::Xls:
            raw = read_xls_report(bytes);
            break;
    }
    bytes = QByteArray();  // the report's bytes are not needed while the table is finished
    return finish_claim_table(std::move(raw), salt);
}

LoadedClaims load_claim_zip(const QString& path, const QString& password, const QString& hospcode,
                            const QString& salt) {
    std::optional<ZipEntryData> entry;
    LoadedClaims loaded;
    try {
        // The intake checked the unit already; the file may have been chosen by another path
        // (the command line) or the check may have been bypassed, so it is made again here.
        const QString auth_key = unit_code_of(password);
        if (auth_key != hospcode) {
            throw UserError(QStringLiteral("Security Error: Hospcode mismatch during processing."));
        }
        loaded.auth_key = auth_key;
        entry = read_zip_entry(path, password, is_report_entry_name);
        if (entry) {
            loaded.table =
                read_claim_report(std::move(entry->data), report_format_of(entry->name), salt);
        }
    } catch (const ReportTooLarge&) {
        throw UserError(
            status_error_text(report_too_large_text(entry->name, QFileInfo(path).fileName())));
    } catch (const std::exception& e) {
        throw UserError(status_error_text(error_text(e)));
    }
    if (!entry) throw UserError(NO_REPORT_TEXT);
    return loaded;
}

}  // namespace meridan
