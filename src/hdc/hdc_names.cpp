/*
 * Turns the names of an outside entry into names for the store. The entry name gives the table,
 * the header gives unique column names, and both together give the merge keys. The keys are looked
 * up among normalised names, so a raw "PID" would not be found.
 */
#include "hdc/hdc_names.h"

#include <algorithm>
#include <set>

namespace meridan {

const std::vector<std::pair<std::string, std::vector<std::string>>>& HDC_PK_MAP() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> map = {
        {"person", {"pid"}},
        {"home", {"hid"}},
        {"village", {"vid"}},
        {"provider", {"provider"}},
        {"service", {"pid", "seq"}},
        {"specialpp", {"pid", "seq", "ppspecial"}},
        {"diagnosis_opd", {"pid", "seq", "diagcode"}},
        {"procedure_opd", {"pid", "seq", "oper"}},
        {"drug_opd", {"pid", "seq", "did"}},
        {"epi", {"pid", "seq", "vaccinetype"}},
        {"labfu", {"pid", "seq", "labtest"}},
        {"chronic", {"pid", "chronic"}},
        {"anc", {"pid", "preg_no"}},
    };
    return map;
}

QString table_name_for_entry(const QString& entry_name) {
    // lastIndexOf gives -1 for an absent separator, so a bare name starts at 0; "F43/PERSON.TXT"
    // has its cut at 3 and ends as "person".
    const qsizetype cut = std::max(entry_name.lastIndexOf(u'/'), entry_name.lastIndexOf(u'\\'));
    QString base = entry_name.mid(cut + 1).toLower();
    base.replace(QStringLiteral(".txt"), QString());
    // A byte-order mark inside a name is no part of it, and a name that starts with one would
    // not read back as the same text (UTF-8 decoders drop a leading mark).
    base.remove(QChar(0xFEFF));
    // Tested after the marks are gone, since one in front would hide a reserved prefix.
    if (base.startsWith(QLatin1String("sqlite_")) || base.startsWith(QLatin1String("meridan_")))
        base.prepend(QLatin1String(STORE_NAME_PREFIX));
    return base;
}

std::vector<std::string> normalise_column_names(const std::vector<std::string>& header,
                                                std::vector<std::string>* origins) {
    std::vector<std::string> names;
    std::set<std::string> used;
    if (origins) origins->clear();
    for (std::size_t i = 0; i < header.size(); ++i) {
        std::string base = QString::fromStdString(header[i]).toLower().trimmed().toStdString();
        if (base.empty()) base = "column_" + std::to_string(i + 1);
        std::string name = base;
        // Suffixed names count as used too: "cid", "cid", "cid_2" become "cid", "cid_2",
        // "cid_2_2".
        for (int n = 2; used.count(name); ++n) name = base + "_" + std::to_string(n);
        used.insert(name);
        names.push_back(name);
        if (origins) origins->push_back(base);
    }
    return names;
}

std::vector<std::string> choose_merge_keys(const std::string& table,
                                           const std::vector<std::string>& columns) {
    auto has = [&](const std::string& c) {
        return std::find(columns.begin(), columns.end(), c) != columns.end();
    };
    std::vector<std::string> keys;
    for (const auto& [name, pk] : HDC_PK_MAP()) {
        if (name != table) continue;
        for (const auto& k : pk) {
            if (has(k)) {
                keys.push_back(k);
            } else if (k == "seq" && has("date_serv")) {
                // The service date takes the place of a missing "seq": drug_opd then merges on
                // pid, date_serv, did.
                keys.push_back("date_serv");
            }
        }
        // A known table stops here even with no key found, so the general rule below serves
        // unlisted tables only.
        return keys;
    }
    if (has("pid")) keys.push_back("pid");
    if (has("seq")) {
        keys.push_back("seq");
    } else if (has("date_serv")) {
        keys.push_back("date_serv");
    }
    return keys;
}

}  // namespace meridan
