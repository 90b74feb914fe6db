// hdc-worklist: the outreach list of the HDC tab, the target persons not yet screened, from a
// store on disk.
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <optional>

#include "cli/cli_command.h"
#include "cli/cli_texts.h"
#include "common/user_error.h"
#include "common/xlsx_writer.h"
#include "hdc/hdc_store.h"
#include "hdc/indicator_defs.h"
#include "hdc/indicators.h"
#include "hdc/worklist.h"

namespace meridan::cli {
namespace {

/// --not-counted: the year's screenings of the unit that did not count, instead of the list.
int print_not_counted(CommandContext& ctx, const NotCounted& pages,
                      const std::vector<int>& indicators) {
    // The entries of indicators are positions in pages.pages. These count lines go out before the
    // output form is chosen, so they appear with --xlsx as well as with JSON.
    for (int i : indicators) {
        const NotCountedPage& page = pages.pages[std::size_t(i)];
        ctx.message(QStringLiteral("%1: %2; %3")
                        .arg(indicator_cli_name(std::size_t(i)), not_counted_count_text(page),
                             not_counted_numbers_text(page)));
    }
    if (ctx.has(QStringLiteral("xlsx"))) {
        const QString out = with_xlsx_suffix(ctx.value(QStringLiteral("xlsx")));
        // Taken once, so that all sheets of the workbook carry the same time.
        const QDateTime at = QDateTime::currentDateTime();
        std::vector<WorkbookSheet> sheets;
        for (int i : indicators) sheets.push_back(not_counted_sheet(pages, i, at));
        write_xlsx(out, sheets);
        ctx.message(file_written_text(out));

        return 0;
    }
    // Each row is a JSON text of its own, not an element of an array; an indicator with nothing
    // left out adds no line.
    for (int i : indicators) {
        for (const NotCountedRow& row : pages.pages[std::size_t(i)].left_out)
            ctx.print_json_text(not_counted_json_line(pages, i, row));
    }
    return 0;
}

// Checks the date, indicator name and store path before opening the store, then builds either the
// worklist or, with --not-counted, the left-out screenings. Both are built for all indicators; the
// chosen ones only select which pages are reported.
int run(CommandContext& ctx) {
    const QString hospcode = ctx.hospcode();
    const QDate day =
        QDate::fromString(ctx.value(QStringLiteral("date")), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid()) throw UsageError(QStringLiteral("--date needs a day written YYYY-MM-DD"));
    std::vector<int> indicators;
    if (ctx.has(QStringLiteral("indicator"))) {
        // A negative result means the name is unknown. It must be stopped here, because the number
        // is later cast to size_t and used as an index.
        const int i = worklist_indicator_of(ctx.value(QStringLiteral("indicator")));
        if (i < 0) {
            throw UsageError(QStringLiteral("--indicator is one of %1")
                                 .arg(indicator_cli_names().join(QStringLiteral(", "))));
        }
        indicators = {i};
    } else {
        // Ascending order here is also the order of the messages, sheets and JSON lines.
        for (int i = 0; i < int(INDICATOR_COUNT); ++i) indicators.push_back(i);
    }
    const QString path = ctx.value(QStringLiteral("store"));
    // Reading must not leave an empty store behind where there was none.
    if (!QFileInfo(path).isFile()) throw UserError(store_not_found_text(path));
    // This mode replaces the worklist entirely: it returns here with its own output, but shares
    // the checks above and the --xlsx option.
    if (ctx.has(QStringLiteral("not-counted"))) {
        HdcStore store(path);
        return print_not_counted(ctx, build_not_counted(store, hospcode, fiscal_year_of(day)),
                                 indicators);
    }
    std::optional<Worklist> list;
    const QDateTime at = QDateTime::currentDateTime();  // when the list is computed
    {
        // The inner block closes the store as soon as the list is built, before any output is
        // written; the optional lets the list outlive it.
        HdcStore store(path);
        list = build_worklist(store, hospcode, fiscal_year_of(day));
    }
    for (int i : indicators) {
        const WorklistPage& page = list->pages[std::size_t(i)];
        // One arg call with all four texts replaces the markers in a single pass, so a "%1" inside
        // one of the texts would not be filled by the next.
        ctx.message(QStringLiteral("%1: %2; %3; %4")
                        .arg(indicator_cli_name(std::size_t(i)), worklist_count_text(page),
                             worklist_numbers_text(page), worklist_window_text(*list, i)));
    }
    if (ctx.has(QStringLiteral("xlsx"))) {
        const QString out = with_xlsx_suffix(ctx.value(QStringLiteral("xlsx")));
        std::vector<WorkbookSheet> sheets;
        for (int i : indicators) sheets.push_back(worklist_sheet(*list, i, at));
        write_xlsx(out, sheets);
        ctx.message(file_written_text(out));

        return 0;
    }
    // Reached only without --xlsx. Persons come out grouped by indicator, so someone on several
    // lists has a line for each.
    for (int i : indicators) {
        for (const auto& p : list->pages[std::size_t(i)].persons)
            ctx.print_json_text(worklist_json_line(*list, i, p));
    }
    return 0;
}

/// How far back a screening counts for each list, as the help says it.
QString windows_in_words() {
    // Builds one indented line per indicator from the same INDICATORS table that holds the spans,
    // so the help follows a change there.
    QStringList words;
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        // Three cases: no value means any stored year, 0 means the fiscal year alone, and 2 reads
        // "that year and the 2 before". An empty optional does not equal 0, so it passes both
        // tests below and keeps the default wording.
        const std::optional<int> back = INDICATORS[i].outreach.years_before;
        QString span = QStringLiteral("any year stored");
        if (back == 0) {
            span = QStringLiteral("that year");
        } else if (back) {
            span = QStringLiteral("that year and the %1 before").arg(*back);
        }
        words << QStringLiteral("  %1: %2").arg(indicator_cli_name(i), span);
    }
    return words.join(u'\n');
}

// Runs during static initialization, through the registration object below, so the indicator table
// and names it reads must be usable before main starts.
CommandDef definition() {
    CommandDef s;
    s.name = QStringLiteral("hdc-worklist");
    s.summary =
        QStringLiteral("list the target persons not yet screened, from the local HDC store");
    s.description = QStringLiteral(
                        "For the fiscal year of --date: per indicator the persons of its target "
                        "without a\nscreening that counts in its span:\n%1\nOnly persons whose "
                        "hospcode is --hospcode are "
                        "listed; a null or blank CID\nis no identity, so such persons are listed "
                        "one per (hospcode, pid).\nPrints one JSON "
                        "object per line, or with --xlsx writes one sheet per indicator to\nFILE "
                        "(readable by its owner only). The store is only read, and nothing is "
                        "sent\nanywhere. Names are the stored short forms.")
                        .arg(windows_in_words());
    // The date is marked as required, unlike in hdc-indicators, and the run function reads it
    // without asking has() first. The indicator choices come from the same name list as the usage
    // error.
    s.options = {store_option(),
                 hospcode_option(),
                 {QStringLiteral("date"), QStringLiteral("YYYY-MM-DD"),
                  QStringLiteral("the day the fiscal year is counted from"), true, false},
                 {QStringLiteral("indicator"), indicator_cli_names().join(u'|'),
                  QStringLiteral("only this indicator's list"), false, false},
                 {QStringLiteral("xlsx"), QStringLiteral("FILE"),
                  QStringLiteral("write the lists as .xlsx instead of JSON lines"), false, false},
                 {QStringLiteral("not-counted"), QString(),
                  QStringLiteral("instead of the lists, the unit's screenings of the year that "
                                 "did not count, each with why"),
                  false, false}};
    s.run = run;
    return s;
}

const Registration registration(definition());

}  // namespace
}  // namespace meridan::cli
