#pragma once
// The merge of one 43-file entry into the table of its data set: the rows go in pseudonymised,
// then of each key only the last row stays (stored rows first, the entry's after them).

#include <QString>
#include <cstddef>

#include "hdc/hdc_store.h"
#include "hdc/hdc_text_reader.h"

namespace meridan {

/// Bounds of the import's own memory. Up to `max_hashed_rows` rows of a table (stored and entry
/// together) the merge finds replaced rows through key hashes; beyond it, or when keys repeat among
/// the stored rows, SQLite sorts the whole table instead. Both give the same rows.
struct HdcImportLimits {
    std::size_t max_hashed_rows = 3000000;
};

/// Reads one entry and merges it into `table` in its own transaction: the table is made, or
/// given the columns it lacks, first. Nothing is written for an entry without data lines.
void import_entry(HdcStore& store, const QString& table, DelimitedTextReader& reader,
                  const HdcImportLimits& limits);

}  // namespace meridan
