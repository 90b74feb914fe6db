/*
 * Walks one ZIP archive and feeds its text entries one after another to import_entry, which merges
 * each into the table named after it. An entry is decompressed as a stream: the row reader pulls
 * bytes through a callback, which also counts them for the progress. Archive failures are turned
 * into UserError with the ZIP's bare file name in the text, without its path.
 */
#include "hdc/hdc_import.h"

#include <QFileInfo>
#include <algorithm>
#include <optional>

#include "common/user_error.h"
#include "common/zip_archive.h"
#include "hdc/hdc_text_reader.h"
#include "hdc/hdc_texts.h"

namespace meridan {

void import_zip(HdcStore& store, const QString& zip_path, int k, int n, const ImportReport& report,
                const HdcImportLimits& limits, const EntryProgress& progress) {
    const QString zip_name = QFileInfo(zip_path).fileName();
    std::optional<ZipArchive> zip;
    try {
        zip = ZipArchive::open_file(zip_path);
    } catch (const ZipOpenError& e) {
        throw UserError(zip_open_failed_text(zip_name, e.reason()));
    }
    // The text entries are gathered before the first is read because the reports state their
    // number m; "A.TXT" counts too, as the suffix is compared in lower case.
    std::vector<const ZipEntryInfo*> taken;
    for (const ZipEntryInfo& e : zip->entries()) {
        if (!e.directory && e.name.toLower().endsWith(QStringLiteral(".txt"))) taken.push_back(&e);
    }
    const int m = int(taken.size());
    for (int i = 0; i < m; ++i) {
        const ZipEntryInfo& entry = *taken[std::size_t(i)];
        const QString table = table_name_for_entry(entry.name);
        if (report) report(k, n, table, i, m);
        if (entry.encrypted) {
            throw UserError(entry_encrypted_text(entry.name, zip_name));
        }
        const auto unreadable = [&](const ZipError& e) {
            return UserError(entry_unreadable_text(entry.name, zip_name, e.reason()));
        };
        // Opening may refuse the entry already (a method or dictionary the reader will not take).
        std::optional<ZipEntryStream> opened;
        try {
            opened.emplace(zip->open_entry(entry.index));
        } catch (const ZipError& e) {
            throw unreadable(e);
        }
        ZipEntryStream& stream = *opened;
        qint64 read = 0;
        DelimitedTextReader reader(
            [&](char* buf, std::size_t cap) -> std::size_t {
                // A damaged entry may show only here, in the middle of import_entry and perhaps on
                // its reading thread. RowPipe carries the exception over to the inserting thread,
                // where it ends the entry before its transaction is committed.
                try {
                    const qint64 got = stream.read(buf, qint64(cap));
                    read += got;
                    // The stated size may be missing or wrong; the value only ever stays in 0..1.
                    if (progress && entry.size > 0 && got > 0) {
                        progress(k, n, i, m, std::min(1.0, double(read) / double(entry.size)));
                    }
                    return std::size_t(got);
                } catch (const ZipError& e) {
                    throw unreadable(e);
                }
            },
            entry.name);
        import_entry(store, table, reader, limits);
        store.give_back_space();
    }
}

}  // namespace meridan
