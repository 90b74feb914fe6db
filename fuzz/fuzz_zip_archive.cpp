// The ZIP layer on arbitrary bytes: the listing, then every entry read with the password that the
// seeds were written with, once into memory with a bound and once through ZipEntryDevice.
#include <algorithm>

#include "common/zip_archive.h"
#include "fuzz_support.h"
#include "hdc/hdc_import.h"

using namespace meridan;
using meridan::fuzz::expect;

namespace {

const QByteArray PASSWORD = QByteArrayLiteral("Fuzz-10677");
constexpr qint64 MAX_BYTES = 1 << 20;
// Each read walks the headers up to its entry; a few dozen entries say all there is to say.
constexpr std::size_t MAX_ENTRIES = 32;

void read_through_device(const ZipArchive& zip, int index) {
    ZipEntryDevice device(zip.open_entry(index, PASSWORD));
    char buffer[16 * 1024];
    qint64 total = 0;
    while (total <= MAX_BYTES) {
        const qint64 n = device.read(buffer, sizeof buffer);
        if (n <= 0) break;
        total += n;
    }
    if (device.failed()) expect(!device.errorString().isEmpty(), "a failed entry tells why");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::input_bytes(data, size);
    std::optional<ZipArchive> zip;
    try {
        zip = ZipArchive::open_memory(bytes);
    } catch (const UserError& e) {
        expect(!e.text().isEmpty(), "a refused archive tells why");
        return 0;
    }
    const auto& entries = zip->entries();
    for (std::size_t i = 0; i < std::min(entries.size(), MAX_ENTRIES); ++i) {
        const ZipEntryInfo& e = entries[i];
        expect(e.index == int(i), "entries are numbered in order");
        expect(zip->find(e.name) != nullptr, "a listed name is found");
        (void)table_name_for_entry(e.name);
        try {
            const QByteArray content = zip->read_entry(e.index, PASSWORD, MAX_BYTES);
            expect(content.size() <= MAX_BYTES, "read_entry keeps to its bound");
        } catch (const UserError&) {
        }
        try {
            read_through_device(*zip, e.index);
        } catch (const UserError&) {
        }
    }
    return 0;
}
