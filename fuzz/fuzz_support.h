#pragma once
// Shared by the harnesses. A harness catches only the program's own refusals (UserError and what
// derives from it); anything else that leaves a reader - another exception, std::bad_alloc, a
// sanitizer report, a crash - ends the run and is a finding. `expect` states what a reader
// promises about what it returns.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/user_error.h"

namespace meridan::fuzz {

/// The input as the readers get it in the program: an ordinary, owning QByteArray.
inline QByteArray input_bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline void expect(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

/// A private folder for the whole run, for readers that take a path.
inline const QTemporaryDir& scratch_dir() {
    static const QTemporaryDir dir;
    expect(dir.isValid(), "a scratch folder can be made");
    return dir;
}

/// Writes `bytes` to `name` in the scratch folder, replacing what it held, and returns its path.
inline QString scratch_file(const QString& name, const QByteArray& bytes) {
    const QString path = scratch_dir().filePath(name);
    QFile f(path);
    expect(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size(),
           "the scratch file can be written");
    return path;
}

}  // namespace meridan::fuzz
