#include "hdc/hdc_import.h"

#include <sqlite3.h>
#include <zip.h>

#include <QChar>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>

#include "common/user_error.h"
#include "hdc/hdc_text_reader.h"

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
    const qsizetype cut = std::max(entry_name.lastIndexOf(u'/'), entry_name.lastIndexOf(u'\\'));
    QString base = entry_name.mid(cut + 1).toLower();
    base.replace(QStringLiteral(".txt"), QString());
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
        for (int n = 2; used.count(name); ++n) name = base + "_" + std::to_string(n);
        used.insert(name);
        names.push_back(name);
        if (origins) origins->push_back(base);
    }
    return names;
}

std::vector<std::string> choose_merge_keys(const std::string& table, const std::vector<std::string>& columns) {
    auto has = [&](const std::string& c) { return std::find(columns.begin(), columns.end(), c) != columns.end(); };
    std::vector<std::string> keys;
    for (const auto& [name, pk] : HDC_PK_MAP()) {
        if (name != table) continue;
        for (const auto& k : pk) {
            if (has(k)) {
                keys.push_back(k);
            } else if (k == "seq" && has("date_serv")) {
                keys.push_back("date_serv");
            }
        }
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

namespace {

enum class Pseudonym { None, Cid, Name, Mask };

Pseudonym pseudonym_for(const std::string& column) {
    if (column == "cid") return Pseudonym::Cid;
    if (column == "name" || column == "lname") return Pseudonym::Name;
    if (column == "mobile" || column == "telephone") return Pseudonym::Mask;
    return Pseudonym::None;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
}

std::uint64_t hash_field(const TextField& f) {
    if (f.missing) return 0x5bd1e995ULL;
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : f.text) h = (h ^ c) * 1099511628211ULL;
    return mix(h, f.text.size());
}

bool same_name(const std::string& a, const std::string& b) { return sqlite3_stricmp(a.c_str(), b.c_str()) == 0; }

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

/// Keeps only the last row (highest row id, which is the combined order) of each key group.
void remove_duplicates(HdcStore& store, const std::string& table, const std::vector<std::string>& keys,
                       const std::vector<std::string>& all_columns) {
    const std::string rowid = rowid_alias(all_columns);
    const auto& group = keys.empty() ? all_columns : keys;
    std::string by;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (i) by += ", ";
        by += quote_identifier(group[i]);
    }
    const std::string t = quote_identifier(table);
    store.exec("DELETE FROM " + t + " WHERE " + rowid + " NOT IN (SELECT max(" + rowid + ") FROM " + t +
               " GROUP BY " + by + ")");
}

/// Reads one entry and merges it into `table`. Nothing is written for an entry without data lines.
void import_entry(HdcStore& store, const QString& table, DelimitedTextReader& reader) {
    std::vector<std::string> header;
    if (!reader.read_header(header)) return;
    std::vector<std::string> origins;
    const std::vector<std::string> columns = normalise_column_names(header, &origins);
    std::vector<TextField> row;
    if (!reader.next_row(row)) return;

    const std::string name = table.toStdString();
    const std::string quoted = quote_identifier(name);
    StoreTransaction tx(store);
    std::vector<std::string> all_columns = store.columns_of(name);
    const bool existed = !all_columns.empty();
    if (!existed) {
        std::string create = "CREATE TABLE " + quoted + " (";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i) create += ", ";
            create += quote_identifier(columns[i]) + " TEXT";
        }
        store.exec(create + ")");
        all_columns = columns;
    } else {
        for (const auto& c : columns) {
            const bool known = std::any_of(all_columns.begin(), all_columns.end(),
                                           [&](const std::string& s) { return same_name(s, c); });
            if (known) continue;
            store.exec("ALTER TABLE " + quoted + " ADD COLUMN " + quote_identifier(c) + " TEXT");
            all_columns.push_back(c);
        }
    }

    const std::vector<std::string> keys = choose_merge_keys(name, columns);
    std::vector<std::size_t> key_index;
    for (const auto& k : keys) key_index.push_back(std::size_t(std::find(columns.begin(), columns.end(), k) - columns.begin()));
    if (keys.empty()) {
        for (std::size_t i = 0; i < columns.size(); ++i) key_index.push_back(i);
    }

    std::vector<Pseudonym> pseudonyms;
    for (const auto& o : origins) pseudonyms.push_back(pseudonym_for(o));

    std::string insert = "INSERT INTO " + quoted + " (";
    std::string values;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) {
            insert += ", ";
            values += ", ";
        }
        insert += quote_identifier(columns[i]);
        values += "?";
    }
    StoreStatement st(store.handle(), insert + ") VALUES (" + values + ")");

    std::vector<std::uint64_t> hashes;
    std::vector<std::string> scratch(columns.size());
    do {
        std::uint64_t h = 0;
        for (std::size_t i : key_index) h = mix(h * 31, hash_field(row[i]));
        hashes.push_back(h);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const TextField& f = row[i];
            switch (pseudonyms[i]) {
                case Pseudonym::None:
                    if (f.missing) {
                        st.bind_null(int(i) + 1);
                    } else {
                        st.bind_text(int(i) + 1, f.text);
                    }
                    continue;
                case Pseudonym::Cid:
                    if (f.missing) {
                        st.bind_null(int(i) + 1);
                        continue;
                    }
                    scratch[i] = pseudonymise_cid(f.text);
                    break;
                case Pseudonym::Name:
                    scratch[i] = pseudonymise_name(f.text, f.missing);
                    break;
                case Pseudonym::Mask:
                    scratch[i] = "***";
                    break;
            }
            st.bind_text(int(i) + 1, scratch[i]);
        }
        st.step();
        st.reset();
    } while (reader.next_row(row));

    // A new table only needs the pass when two of its own lines share a key; the hashes tell
    // cheaply that they do not (equal hashes just send it down the exact path).
    bool needs_pass = existed;
    if (!needs_pass) {
        std::sort(hashes.begin(), hashes.end());
        needs_pass = std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
    }
    hashes = {};
    if (needs_pass) remove_duplicates(store, name, keys, all_columns);
    tx.commit();
}

}  // namespace

std::string pseudonymise_cid(std::string_view value) {
    const std::string_view trimmed = trim_blanks(value);
    if (trimmed.empty()) return std::string(value);
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(trimmed.data(), qsizetype(trimmed.size())),
                                                       QCryptographicHash::Md5)
                                  .toHex();
    return digest.toStdString();
}

std::string pseudonymise_name(std::string_view value, bool missing) {
    if (missing || value == "nan") return "***";
    std::size_t i = 0;
    for (int cps = 0; cps < 2 && i < value.size(); ++cps) {
        std::size_t len;
        decode_utf8_at(value, i, &len);
        i += len;
    }
    return std::string(value.substr(0, i)) + "***";
}

void import_zip(HdcStore& store, const QString& zip_path, int k, int n, const ImportReport& report) {
    const QString zip_name = QFileInfo(zip_path).fileName();
    int err = 0;
    std::unique_ptr<zip_t, ZipCloser> za(zip_open(QFile::encodeName(zip_path).constData(), ZIP_RDONLY, &err));
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        const QString why = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        throw UserError(QStringLiteral("เปิดไฟล์ ZIP ไม่ได้: %1 (%2)").arg(zip_name, why));
    }
    struct Taken {
        zip_uint64_t index;
        QString name;
    };
    std::vector<Taken> taken;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw) continue;
        const QString name = QString::fromUtf8(raw);
        if (name.toLower().endsWith(QStringLiteral(".txt"))) taken.push_back({zip_uint64_t(i), name});
    }
    const int m = int(taken.size());
    for (int i = 0; i < m; ++i) {
        const Taken& entry = taken[std::size_t(i)];
        const QString table = table_name_for_entry(entry.name);
        if (report) report(k, n, table, i, m);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(za.get(), entry.index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
            stat.encryption_method != ZIP_EM_NONE) {
            throw UserError(
                QStringLiteral("แฟ้ม %1 ใน %2 ถูกเข้ารหัสไว้ อ่านไม่ได้เพราะไม่มีรหัสผ่าน").arg(entry.name, zip_name));
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za.get(), entry.index, 0));
        if (!file) {
            throw UserError(QStringLiteral("อ่านแฟ้ม %1 ใน %2 ไม่ได้ (%3)")
                                .arg(entry.name, zip_name, QString::fromUtf8(zip_strerror(za.get()))));
        }
        zip_file_t* f = file.get();
        DelimitedTextReader reader(
            [&, f](char* buf, std::size_t cap) -> std::size_t {
                const zip_int64_t got = zip_fread(f, buf, cap);
                if (got < 0) {
                    throw UserError(QStringLiteral("อ่านแฟ้ม %1 ใน %2 ไม่ได้ (%3)")
                                        .arg(entry.name, zip_name, QString::fromUtf8(zip_file_strerror(f))));
                }
                return std::size_t(got);
            },
            entry.name);
        import_entry(store, table, reader);
    }
}

}  // namespace meridan
