// claims-save: the Main Import load of a protected claims ZIP, then the save of every row the load
// selected, as the tab's save button would write them.
#include <QDir>

#include "cli/cli_command.h"
#include "cli/cli_io.h"
#include "cli/cli_texts.h"
#include "common/protected_zip.h"
#include "common/user_error.h"
#include "import/claims_load.h"
#include "import/import_texts.h"
#include "import/save_job.h"
#include "jhcis/connection_check.h"
#include "jhcis/save_journal.h"
#include "jhcis/save_log.h"
#include "jhcis/service_writer.h"

namespace meridan::cli {
namespace {

/// The place combo's texts, by the code the option takes.
QString place_text(const QString& code) {
    if (code == QLatin1String("1")) return PLACE_IN_UNIT_TEXT;
    if (code == QLatin1String("2")) return PLACE_OUTSIDE_TEXT;
    throw UsageError(QStringLiteral("--place takes 1 or 2, not \"%1\"").arg(code));
}

int run(CommandContext& ctx) {
    const QString place = place_text(ctx.value(QStringLiteral("place")));
    const QString provider = ctx.value(QStringLiteral("provider"));
    const QString hospcode = ctx.hospcode();
    const QString zip = ctx.positionals().value(0);
    const QString password = ctx.zip_password();
    if (auto refusal = check_intake(zip, password, hospcode, REFUSAL_TEXT_IMPORT)) {
        throw UserError(refusal->title, refusal->text);
    }

    // The connection check as after login: its providers become the provider list. Without a
    // connection the tab's file button stays disabled, and there is nothing to save into.
    const ConnectionCheckResult check = ctx.connection_check();
    if (check.outcome == ConnectionCheckResult::Outcome::NoConfig)
        throw UserError(ctx.missing_config_text());
    QMap<QString, QString> user_map;
    QString provider_text = provider;
    for (const Provider& p : check.providers) {
        const QString text = provider_display_text(p);
        user_map.insert(text, p.username);
        if (p.username == provider) provider_text = text;
    }

    const QString error_log = QDir::current().filePath(QStringLiteral("error_log.txt"));
    bool log_started = false;
    std::optional<std::pair<int, int>> counts;
    std::optional<QString> failure;
    std::pair<int, int> counts_at_failure;
    // A save that removed an earlier save's unfinished rows writes nothing, since the rows were
    // classified while those records stood: the load runs again and classifies them anew. Another
    // save from this folder is locked out meanwhile, so a second round finds nothing to remove;
    // the third is a guard.
    for (int round = 0; round < 3; ++round) {
        const LoadResult load = load_claims(
            zip, password, hospcode, check.engine, [&](const QString& text) { ctx.message(text); },
            {}, save_journal_path(error_log));
        // Nobody reviews the rows here, so a load that could not check them all writes nothing.
        if (!load.lookups_complete())
            throw UserError(LOOKUP_FAILED_TITLE, lookup_failure_text(load));

        const SaveForm form{provider_text, place, ctx.value(QStringLiteral("lot")),
                            ctx.value(QStringLiteral("exp"))};
        if (auto warning = check_save_start(load.rows, form, user_map)) {
            // What the load recovered is logged all the same.
            if (!load.recovery_log.isEmpty()) {
                if (!log_started) save_log::start(error_log, system_clock()());
                for (const QString& line : load.recovery_log)
                    save_log::append(error_log, system_clock()(), line);
            }
            throw UserError(warning->title, warning->text);
        }

        SaveJob job = make_save_job(load.rows, load.person_cache, form, user_map, hospcode);
        job.error_log = error_log;
        if (!log_started) save_log::start(job.error_log, job.clock());
        log_started = true;
        for (const QString& line : load.recovery_log)
            save_log::append(error_log, job.clock(), line);

        std::optional<QString> reclassify;
        counts.reset();
        failure.reset();
        SaveCallbacks callbacks;
        callbacks.progress = [&](int done, int total) {
            if (done % 100 == 0) ctx.message(save_progress_text(done, total));
        };
        callbacks.finished = [&](int saved, int failed) { counts = std::make_pair(saved, failed); };
        callbacks.failed = [&](const QString& text, int saved, int failed) {
            failure = text;
            counts_at_failure = std::make_pair(saved, failed);
        };
        callbacks.reclassify = [&](const QString& text) { reclassify = text; };
        save_process(job, check.engine, callbacks);
        if (!reclassify) break;
        ctx.message(*reclassify);
        failure = *reclassify;
        counts_at_failure = {0, 0};
    }
    const std::pair<int, int> summary = counts ? *counts : counts_at_failure;
    // A scheduled run needs the counts also when the save stopped part-way: rows committed
    // before the failure stay in JHCIS.
    ctx.print_json_text(OrderedJson::object()
                            .add(QStringLiteral("saved"), summary.first)
                            .add(QStringLiteral("failed"), summary.second)
                            .text());
    if (failure) throw UserError(*failure);

    // The tab's closing box; the line break that ends its text is left to the line itself.
    QString finished = save_finished_text(counts->first, counts->second);
    if (finished.endsWith(u'\n')) finished.chop(1);
    ctx.message(SAVE_FINISHED_TITLE);
    ctx.message(finished);
    if (counts->second > 0) {
        ctx.message(see_error_log_text(error_log));

        return 1;
    }
    return 0;
}

CommandDef definition() {
    CommandDef s;
    s.name = QStringLiteral("claims-save");
    s.summary = QStringLiteral("load a claims ZIP and save the rows it selects into JHCIS");
    s.description = QStringLiteral(
        "Runs the Main Import load, then saves every row the load selected (status \"add\") as\n"
        "the tab's save button would, and writes error_log.txt in the working folder. USER is a\n"
        "JHCIS user name of the provider list. Prints {\"saved\": n, \"failed\": m} and the tab's\n"
        "closing box on standard error; exit 1 when a row failed. A save that stops part-way (a\n"
        "lost connection, say) prints the counts so far and exits 1 with its message. A save that\n"
        "cannot start (the save's warning, no config.ini, a failed connection check, a lookup "
        "that\n"
        "failed part-way) exits 1 with nothing written. Like the tab, its load first deals with\n"
        "what an unfinished row of an earlier save left (save_journal.txt): a row found whole\n"
        "stays, a cut one is removed from tables without transactions, before any row is\n"
        "classified.");
    s.options = {
        hospcode_option(),
        {QStringLiteral("provider"), QStringLiteral("USER"),
         QStringLiteral("JHCIS user name written as the provider"), true},
        {QStringLiteral("place"), QStringLiteral("1|2"),
         QStringLiteral("1 in the unit, 2 outside it"), true},
        {QStringLiteral("lot"), QStringLiteral("L"),
         QStringLiteral("vaccine Lot (needed when vaccinations are chosen)")},
        {QStringLiteral("exp"), QStringLiteral("E"), QStringLiteral("vaccine expiry, YYYY-MM-DD")},
        password_file_option(),
        config_option()};
    s.positional_name = QStringLiteral("ZIP");
    s.min_positionals = 1;
    s.max_positionals = 1;
    s.run = run;
    return s;
}

const Registration registration(definition());

}  // namespace
}  // namespace meridan::cli
