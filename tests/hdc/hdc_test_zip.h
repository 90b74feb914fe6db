#pragma once
// Builds 43-file ZIPs for the tests with libzip, at test time.

#include <zip.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace meridan::test {

struct ZipEntry {
    std::string name;
    std::string data;
    const char* password = nullptr;  ///< when set, the entry is AES-256 encrypted
};

inline void write_zip(const QString& path, const std::vector<ZipEntry>& entries) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open failed");
    for (const auto& e : entries) {
        if (!e.name.empty() && e.name.back() == '/') {
            zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // libzip frees the copy when the archive is written.
        void* copy = std::malloc(e.data.size() ? e.data.size() : 1);
        std::memcpy(copy, e.data.data(), e.data.size());
        zip_source_t* src = zip_source_buffer(za, copy, e.data.size(), 1);
        const zip_int64_t idx =
            zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) throw std::runtime_error("zip_file_add failed");
        if (e.password) zip_file_set_encryption(za, zip_uint64_t(idx), ZIP_EM_AES_256, e.password);
    }
    if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace meridan::test
