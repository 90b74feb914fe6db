#pragma once
// Importing 43-file ZIPs into the local store: every ".txt" entry, in archive order, merged into
// the table its name gives. The names, the pseudonyms and the merge come with it.

#include <QString>
#include <functional>

#include "hdc/hdc_merge.h"
#include "hdc/hdc_names.h"
#include "hdc/hdc_pseudonyms.h"
#include "hdc/hdc_store.h"

namespace meridan {

/// Called before each entry is read: ZIP k of n (from 1), table name, entry i (from 0) of m.
using ImportReport = std::function<void(int k, int n, const QString& table, int i, int m)>;

/// Called while entry i (from 0) of m of ZIP k (from 1) of n is read: `done` is the part of the
/// entry's bytes read so far, from 0 to 1. A large entry thus shows movement while it is merged.
using EntryProgress = std::function<void(int k, int n, int i, int m, double done)>;

/// Imports every ".txt" entry of the ZIP at `zip_path` into `store`, in archive order, each table
/// in its own transaction. Throws UserError at the first failure; tables written before it stay.
void import_zip(HdcStore& store, const QString& zip_path, int k, int n, const ImportReport& report,
                const HdcImportLimits& limits = {}, const EntryProgress& progress = {});

}  // namespace meridan
