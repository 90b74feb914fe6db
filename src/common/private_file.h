#pragma once
// Files that hold the unit's data (patients' visits in the save log, the 43-file store, the
// protected database password) are kept readable by the user who runs the program only.

#include <QString>

namespace meridan {

/// Makes sure `path` exists and that only its owner may read or write it, before the caller opens
/// it: on POSIX a missing file is created empty with mode 0600 and a wider mode of an existing
/// file is narrowed to 0600, so no other account ever sees the data written afterwards. On
/// Windows the file keeps the default ACL of its folder. Returns false with the system's reason
/// in `why` when the file cannot be created or its mode cannot be set.
bool prepare_private_file(const QString& path, QString* why = nullptr);

}  // namespace meridan
