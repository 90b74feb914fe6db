#pragma once
// The merge of one 43-file entry into the table of its data set: the rows go in pseudonymised,
// then of each key only the last row stays (stored rows first, the entry's after them).

#include <QString>
#include <cstddef>
#include <string>

#include "hdc/hdc_store.h"
#include "hdc/hdc_text_reader.h"

namespace meridan {

/// How the import goes about its work. Both ways give the same rows.
struct HdcImportLimits {
    /// After each merge a table keeps a marker of the keys on which its rows are now unique, so
    /// that the next entry merged on the same keys holds only its own rows in memory and finds
    /// the stored rows it replaces in one pass, without sorting the table. False leaves the marker
    /// out, so that every merge into a stored table takes the sorting way (for tests).
    bool keep_key_index = true;
};

/// The name of that marker: an index on the key columns that never holds a row. A "/" can never
/// be part of a table name (the name is what follows the last "/" of an entry), so it clashes
/// with no table of the store.
std::string key_index_name(const std::string& table);

/// Reads one entry and merges it into `table` in its own transaction: the table is made, or
/// given the columns it lacks, first. Nothing is written for an entry without data lines.
void import_entry(HdcStore& store, const QString& table, DelimitedTextReader& reader,
                  const HdcImportLimits& limits);

}  // namespace meridan
