// hdc-indicators: the screening indicators of the HDC tab, from a store on disk.
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <optional>

#include "cli/cli_command.h"
#include "cli/cli_texts.h"
#include "common/clock.h"
#include "common/user_error.h"
#include "hdc/hdc_run.h"
#include "hdc/hdc_store.h"
#include "hdc/indicators.h"
#include "hdc/kpi_results.h"

namespace meridan::cli {
namespace {

// Computes the KPI report of an existing store and either prints it as JSON or writes it as a
// workbook. The date option becomes a fixed clock, and that one clock serves both the calculation
// and the sheet. Option and path checks come first, so a wrong date or a missing store fails
// before the store is opened.
int run(CommandContext& ctx) {
    const QString hospcode = ctx.hospcode();
    Clock clock = system_clock();
    if (ctx.has(QStringLiteral("date"))) {
        const QDate day =
            QDate::fromString(ctx.value(QStringLiteral("date")), QStringLiteral("yyyy-MM-dd"));
        // A day that does not exist, such as 2023-02-30, parses to an invalid QDate and ends as
        // wrong usage, exit status 2.
        if (!day.isValid())
            throw UsageError(QStringLiteral("--date needs a day written YYYY-MM-DD"));
        // Only a day is given, so the clock stands at noon, well away from the change of date on
        // either side.
        clock = fixed_clock(QDateTime(day, QTime(12, 0)));
    }
    const QString path = ctx.value(QStringLiteral("store"));
    // Reading must not leave an empty store behind where there was none.
    if (!QFileInfo(path).isFile()) throw UserError(store_not_found_text(path));
    // Declared outside the try block so the report outlives the store; past the block it is always
    // set, since the handler throws.
    std::optional<KpiReport> report;
    try {
        HdcStore store(path);
        report = calculate_indicators(
            store, hospcode, [&](const QString& line) { ctx.message(line); }, clock);
    } catch (const std::exception& e) {
        // The calculation is a step of the tab's run, whose failure box says this.
        throw UserError(run_failure_text(error_text(e)));
    }
    // Output is outside the try block: a failed write keeps its own message and is not reported as
    // a failed calculation.
    if (ctx.has(QStringLiteral("xlsx"))) {
        const QString out = with_xlsx_suffix(ctx.value(QStringLiteral("xlsx")));
        write_xlsx(out, {kpi_results_sheet(*report, hospcode, clock())});
        ctx.message(file_written_text(out));

    } else {
        ctx.print_json_text(report->to_json());
    }
    return 0;
}

CommandDef definition() {
    CommandDef s;
    s.name = QStringLiteral("hdc-indicators");
    s.summary = QStringLiteral("compute the KPI report of the local HDC store");
    s.description = QStringLiteral(
        "Prints the KpiReport JSON for the fiscal year of --date (default today) and the five\n"
        "before it. The store is only read. A failed calculation exits 1 with the text of the HDC\n"
        "tab's error box (\"พบปัญหา:\" and the reason). With --xlsx the tab's results table is\n"
        "written to FILE instead (readable by its owner only) and nothing is printed.");
    // Neither option here is required, which is why the run function asks has() before it reads
    // either of them.
    s.options = {
        store_option(),
        hospcode_option(),
        {QStringLiteral("date"), QStringLiteral("YYYY-MM-DD"),
         QStringLiteral("the day the fiscal years are counted from"), false, false},
        {QStringLiteral("xlsx"), QStringLiteral("FILE"),
         QStringLiteral("write the results table as .xlsx instead of the JSON"), false, false}};
    s.run = run;
    return s;
}

const Registration registration(definition());

}  // namespace
}  // namespace meridan::cli
