#pragma once

#include <QByteArray>
#include <QString>

namespace meridan {

/// The name under which a C library that opens files by a narrow path (FreeXL, libxlsxwriter)
/// finds the existing file `path`. On Windows such a library reads the name in the ANSI code page,
/// so a folder with letters outside it is reached by its short (8.3) form, which is ASCII wherever
/// the volume keeps short names; elsewhere it is the file system's own encoding of the name.
QByteArray narrow_path(const QString& path);

}  // namespace meridan
