/*
 * Picks the treatment of a column by its name and computes the digest of a citizen ID or the
 * shortened form of a name. Nothing is remembered between calls, so equal values give equal
 * results in every entry.
 */
#include "hdc/hdc_pseudonyms.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include "hdc/hdc_text_reader.h"

namespace meridan {

Pseudonym pseudonym_for(const std::string& column) {
    if (column == "cid") return Pseudonym::Cid;
    if (column == "name" || column == "lname") return Pseudonym::Name;
    if (column == "mobile" || column == "telephone") return Pseudonym::Mask;
    return Pseudonym::None;
}

std::string pseudonymise_cid(std::string_view value) {
    const std::string_view trimmed = trim_blanks(value);
    if (trimmed.empty()) return std::string(value);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(trimmed.data(), qsizetype(trimmed.size())),
                                 QCryptographicHash::Md5)
            .toHex();
    return digest.toStdString();
}

std::string pseudonymise_name(std::string_view value, bool missing) {
    if (missing || value == "nan") return "***";
    std::size_t i = 0;
    // Counts code points, not bytes: two Thai letters take six bytes, and a cut by bytes could
    // split one.
    for (int cps = 0; cps < 2 && i < value.size(); ++cps) {
        std::size_t len;
        decode_utf8_at(value, i, &len);
        i += len;
    }
    return std::string(value.substr(0, i)) + "***";
}

}  // namespace meridan
