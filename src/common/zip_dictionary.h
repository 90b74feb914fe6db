#pragma once
// What the LZMA and XZ entries of a ZIP state as their dictionary, read from the archive's own
// bytes. The decoder takes that much memory before it has decoded a byte, whatever the entry
// really holds; libarchive offers no bound on it, so the reader checks the statement first.

#include <QByteArray>
#include <QtGlobal>
#include <functional>
#include <vector>

namespace meridan {

/// One entry of the directory. Only LZMA (method 14) and XZ (method 95) entries that are not
/// encrypted state a dictionary; every other one has 0.
struct StatedDictionary {
    qint64 local_offset = 0;  ///< where its local header starts, as the directory says
    QByteArray raw_name;      ///< its name as stored in the directory
    /// The largest dictionary any part of it states, in bytes; UNKNOWN where the XZ structure
    /// that tells it cannot be read (which no XZ writer makes).
    quint64 dictionary = 0;
    static constexpr quint64 UNKNOWN = ~quint64(0);
};

/// Reads `length` bytes at `offset` of the archive; fewer (or none) past its end.
using ReadAt = std::function<QByteArray(qint64 offset, qint64 length)>;

/// The entries of the archive of `size` bytes, in the order of their local headers (which is the
/// order in which libarchive's reader gives them), one for each local header. Empty when the
/// directory cannot be found: then that reader refuses the archive anyway.
std::vector<StatedDictionary> stated_dictionaries(qint64 size, const ReadAt& read_at);

/// The dictionary size an XZ LZMA2 filter's property byte states; UNKNOWN for an invalid one.
quint64 lzma2_dictionary(unsigned char property);

}  // namespace meridan
