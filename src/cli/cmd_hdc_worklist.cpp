// hdc-worklist: the outreach list of the HDC tab, the target persons not yet screened, from a
// store on disk.
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <optional>

#include "cli/cli_command.h"
#include "common/user_error.h"
#include "common/xlsx_writer.h"
#include "hdc/hdc_store.h"
#include "hdc/indicators.h"
#include "hdc/worklist.h"

namespace meridan::cli {
namespace {

// Builds the worklist once for the fiscal year of the day, then reports the chosen indicators. All
// argument checks come before the store is opened.
int run(CommandContext& ctx) {
    const QString hospcode = ctx.hospcode();
    const QDate day =
        QDate::fromString(ctx.value(QStringLiteral("date")), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid()) throw UsageError(QStringLiteral("--date needs a day written YYYY-MM-DD"));
    // These numbers index list->pages, and the three loops below run over this vector. Narrowing
    // it to one entry therefore limits the counts, the sheets and the JSON lines alike.
    std::vector<int> indicators = {0, 1, 2, 3};
    if (ctx.has(QStringLiteral("indicator"))) {
        // A negative result must be refused here: cast to std::size_t further down, -1 would
        // become a huge index outside the pages.
        const int i = worklist_indicator_of(ctx.value(QStringLiteral("indicator")));
        if (i < 0)
            throw UsageError(QStringLiteral("--indicator is one of colon, cervical, hepb, hepc"));
        indicators = {i};
    }
    const QString path = ctx.value(QStringLiteral("store"));
    // Reading must not leave an empty store behind where there was none.
    if (!QFileInfo(path).isFile()) throw UserError(QStringLiteral("ไม่พบไฟล์ฐานข้อมูล %1").arg(path));
    // The list outlives the inner block, which closes the store before anything is printed or
    // written. There is no try here, so an exception from the store or the calculation passes on
    // unchanged, unlike in hdc-indicators.
    std::optional<Worklist> list;
    {
        HdcStore store(path);
        list = build_worklist(store, hospcode, fiscal_year_of(day));
    }
    // The counts are reported for both forms of output. An indicator with no persons thus still
    // gets its line, although it adds nothing to the JSON.
    for (int i : indicators) ctx.message(worklist_count_text(list->pages[std::size_t(i)]));
    if (ctx.has(QStringLiteral("xlsx"))) {
        const QString out = with_xlsx_suffix(ctx.value(QStringLiteral("xlsx")));
        // Read once before the loop so that all sheets of the workbook carry the same time.
        const QDateTime at = QDateTime::currentDateTime();
        std::vector<WorkbookSheet> sheets;
        for (int i : indicators) sheets.push_back(worklist_sheet(*list, i, at));
        write_xlsx(out, sheets);
        ctx.message(QStringLiteral("บันทึกไฟล์แล้ว: %1").arg(out));
        return 0;
    }
    // Lines come grouped by indicator, in the order of the vector, with no enclosing array, so
    // each can be parsed by itself. With no persons at all the output is empty and the exit status
    // is still 0.
    for (int i : indicators) {
        for (const auto& p : list->pages[std::size_t(i)].persons)
            ctx.print_json_text(worklist_json_line(*list, i, p));
    }
    return 0;
}

CommandDef definition() {
    CommandDef s;
    s.name = QStringLiteral("hdc-worklist");
    s.summary =
        QStringLiteral("list the target persons not yet screened, from the local HDC store");
    s.description = QStringLiteral(
        "For the fiscal year of --date: per indicator the persons of its target without a\n"
        "screening that counts (colon: that year; cervical: that year and the four before;\n"
        "hepatitis B and C: any year stored). Prints one JSON object per line, or with --xlsx\n"
        "writes one sheet per indicator to FILE (readable by its owner only). The store is only\n"
        "read, and nothing is sent anywhere. Names are the stored short forms.");
    s.options = {store_option(),
                 hospcode_option(),
                 {QStringLiteral("date"), QStringLiteral("YYYY-MM-DD"),
                  QStringLiteral("the day the fiscal year is counted from"), true, false},
                 {QStringLiteral("indicator"), QStringLiteral("colon|cervical|hepb|hepc"),
                  QStringLiteral("only this indicator's list"), false, false},
                 {QStringLiteral("xlsx"), QStringLiteral("FILE"),
                  QStringLiteral("write the lists as .xlsx instead of JSON lines"), false, false}};
    // run() builds the full list even when --indicator is given; the option only selects which
    // pages are shown.
    s.run = run;
    return s;
}

const Registration registration(definition());

}  // namespace
}  // namespace meridan::cli
