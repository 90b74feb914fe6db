// The 43-file import end to end: the input's members (written as "@@ NAME" lines, each followed by
// the entry's text) are packed into a ZIP, which is imported into a store in memory three times:
// keeping the index over each table's merge keys between entries, the same with weak hashes and
// small batches, and dropping it after each entry, so that every merge passes over the whole
// table. All must give the same tables, their rows in the same order, or the same refusal, and
// the store must hold those tables only (the marker and the index live in its sidecar). An
// import that succeeds is then done again; where each table takes one entry, that must leave every
// table as it was, since the merge keeps the last row of each key.
#include <set>

#include "fuzz_support.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_store.h"
#include "stored_zip.h"

using namespace meridan;
using meridan::fuzz::expect;

namespace {

using Tables = std::vector<std::pair<QString, StoreTable>>;

Tables all_tables(HdcStore& store) {
    // The store holds the data sets and nothing else: the merge's bookkeeping is in its sidecar.
    {
        StoreStatement other(store.handle(),
                             "SELECT count(*) FROM sqlite_master WHERE type <> 'table'");
        expect(other.step() && other.column_int(0) == 0, "the store holds no index");
    }
    std::vector<QString> names;
    {
        StoreStatement list(store.handle(),
                            "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        while (list.step()) names.push_back(QString::fromStdString(list.column_text(0)));
    }
    Tables out;
    for (const QString& name : names) {
        expect(!name.startsWith(QLatin1String("meridan_")), "the store holds only data sets");
        out.emplace_back(name, read_table(store, name));  // rows in stored order: it is kept
    }
    return out;
}

bool same(const Tables& a, const Tables& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || a[i].second.columns != b[i].second.columns ||
            a[i].second.rows != b[i].second.rows)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<fuzz::Member> members =
        fuzz::split_members(std::string_view(reinterpret_cast<const char*>(data), size));
    if (members.empty() || members.size() > 64) return -1;  // not worth keeping in the corpus
    const QString zip = fuzz::scratch_file(QStringLiteral("export.zip"), fuzz::stored_zip(members));

    const HdcImportLimits hashed{true}, sorted{false};
    // Hashes of three bits and batches of two rows: keys share hashes and batches fill, are struck
    // out and compacted even in inputs of a few lines.
    HdcImportLimits weak;
    weak.key_hash_bits = 3;
    weak.index_batch_rows = 2;
    weak.index_max_batches = 1;
    HdcStore store(QStringLiteral(":memory:")), by_sorting(QStringLiteral(":memory:")),
        weakly(QStringLiteral(":memory:"));
    const auto import = [&](HdcStore& into, const HdcImportLimits& limits) {
        try {
            import_zip(into, zip, 1, 1, {}, limits);
        } catch (const UserError& e) {
            expect(!e.text().isEmpty(), "a refused import tells why");
            // What an outside file holds is refused as that file's fault, never by the store.
            expect(!e.text().contains(QStringLiteral("ฐานข้อมูล local_hdc.db ผิดพลาด")),
                   "the store never refuses what a file holds");
            return e.text();
        }
        return QString();
    };
    const QString refusal = import(store, hashed);
    expect(import(by_sorting, sorted) == refusal,
           "the whole-table merge refuses what the indexed one refuses");
    expect(import(weakly, weak) == refusal,
           "the indexed merge with weak hashes refuses what the other one refuses");
    const Tables first = all_tables(store);
    expect(same(all_tables(by_sorting), first),
           "the whole-table and the indexed merge keep the same rows");
    expect(same(all_tables(weakly), first),
           "the indexed merge keeps the same rows with weak hashes and small batches");
    if (!refusal.isEmpty()) return 0;

    std::set<QString> tables;
    bool one_entry_each = true;
    for (const fuzz::Member& m : members) {
        const QString name = QString::fromUtf8(m.name.data(), qsizetype(m.name.size()));
        if (!name.toLower().endsWith(QStringLiteral(".txt"))) continue;
        one_entry_each = tables.insert(table_name_for_entry(name)).second && one_entry_each;
    }
    if (!one_entry_each) return 0;

    expect(import(store, hashed).isEmpty(), "what imported once imports again");
    const Tables second = all_tables(store);
    expect(same(first, second),
           "a second import of the same entries leaves the tables as they were");
    return 0;
}
