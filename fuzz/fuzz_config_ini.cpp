// config.ini on arbitrary bytes, read from a file as the settings dialog and the connection check
// read it, with the stored password unprotected where the file holds one.
#include <cstdlib>

#include "fuzz_support.h"
#include "jhcis/config_ini.h"

using namespace meridan;
using meridan::fuzz::expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The per-user key of the password protection is made in the scratch folder, not in $HOME.
    setenv("MERIDAN_SECRET_DIR",
           fuzz::scratch_dir().filePath(QStringLiteral("secret")).toLocal8Bit(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path =
        fuzz::scratch_file(QStringLiteral("config.ini"), fuzz::input_bytes(data, size));
    try {
        const std::optional<IniSections> ini = read_ini_file(path);
        expect(ini.has_value(), "an existing file gives sections");
        for (auto s = ini->cbegin(); s != ini->cend(); ++s) {
            for (auto k = s->cbegin(); k != s->cend(); ++k) {
                expect(k.key() == k.key().toLower(), "keys are lower case");
                expect(k.value() == k.value().trimmed(), "values are trimmed");
            }
        }
    } catch (const UserError& e) {
        expect(!e.text().isEmpty(), "a refused file tells why");
    }
    (void)load_dialog_config(path);
    try {
        if (const auto settings = read_connection_settings(path)) {
            expect(settings->port >= 1 && settings->port <= 65535, "the port is in range");
            expect(!settings->host.isEmpty(), "the host is given");
        }
    } catch (const UserError& e) {
        expect(!e.text().isEmpty(), "a refused file tells why");
    }
    return 0;
}
