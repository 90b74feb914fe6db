// deployment.ini on arbitrary bytes, read from a file as the program reads it at start.
#include "common/deployment_settings.h"
#include "common/user_error.h"
#include "fuzz_support.h"

using namespace meridan;
using meridan::fuzz::expect;

// The loader takes a path, so the input goes through a scratch file that each run overwrites. Two
// outcomes pass: settings that meet the checks below, or a UserError whose text opens with that
// path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path =
        fuzz::scratch_file(QStringLiteral("deployment.ini"), fuzz::input_bytes(data, size));
    try {
        const DeploymentSettings s = DeploymentSettings::load(path);
        expect(s.server_url.startsWith(QStringLiteral("https://")),
               "the server is reached by HTTPS");
        expect(!s.api_key.isEmpty() && !s.cid_salt.isEmpty(), "the key and the salt are given");
        expect(!s.allowed_hospcodes.isEmpty(), "some unit may log in");
        // QString::size counts UTF-16 units, so this checks length alone, not that a code is made
        // of digits.
        for (const QString& code : s.allowed_hospcodes) expect(code.size() == 5, "codes of five");
    } catch (const UserError& e) {
        expect(e.text().startsWith(QDir::toNativeSeparators(path)), "a refusal names the file");
    }
    return 0;
}
