// claims-check: the Main Import intake checks and load of a claims ZIP; prints the rows.
#include <QJsonValue>

#include "cli/cli_command.h"
#include "cli/cli_io.h"
#include "cli/cli_texts.h"
#include "common/protected_zip.h"
#include "common/user_error.h"
#include "import/claims_load.h"
#include "jhcis/connection_check.h"

namespace meridan::cli {
namespace {

// Takes one claims ZIP through the intake checks, the JHCIS connection check and the load, then
// prints the loaded rows as one JSON array. The order is fixed: the load needs the hospcode and
// password that passed intake, and the engine that the connection check returned. Refusals leave
// as UserError, which the program's main loop turns into messages and exit status 1. The command
// reaches the command table through the registration object at the end, whose definition points
// back to the function here.
int run(CommandContext& ctx) {
    const QString hospcode = ctx.hospcode();
    const QString zip = ctx.positionals().at(0);
    const QString password = ctx.zip_password();
    if (const auto refusal = check_intake(zip, password, hospcode, REFUSAL_TEXT_IMPORT)) {
        throw UserError(refusal->title, refusal->text);
    }

    // The tab loads with the connection of the latest successful check; here the check runs first.
    const ConnectionCheckResult check = ctx.connection_check();
    // Only the NoConfig outcome is handled here. It is reported and the load still runs, with
    // whatever engine the check holds.
    if (check.outcome == ConnectionCheckResult::Outcome::NoConfig)
        ctx.message(ctx.missing_config_text() + CHECK_WITHOUT_JHCIS_SUFFIX);

    const LoadResult result = load_claims(zip, password, hospcode, check.engine,
                                          [&ctx](const QString& text) { ctx.message(text); });
    OrderedJson rows = OrderedJson::array();
    for (const ClaimRow& row : result.rows) {
        // A missing name is written as JSON null, so a reader can tell it from an empty one.
        rows.append(OrderedJson::object()
                        .add(QStringLiteral("cid"), row.cid)
                        .add(QStringLiteral("name"),
                             row.name ? QJsonValue(*row.name) : QJsonValue(QJsonValue::Null))
                        .add(QStringLiteral("date"), row.date)
                        .add(QStringLiteral("act"), row.act)
                        .add(QStringLiteral("status_code"), row.status_code)
                        .add(QStringLiteral("selected"), row.selected));
    }
    ctx.print_json_text(rows.text());
    // The rows are printed all the same: those that could not be checked say so themselves.
    if (!result.lookups_complete()) {
        // Title first, then text, the order in which a thrown UserError is printed. Returning 1
        // instead of throwing keeps this after the rows already written to standard output.
        ctx.message(LOOKUP_FAILED_TITLE);
        ctx.message(lookup_failure_text(result));
        return 1;
    }
    return 0;
}

CommandDef definition() {
    CommandDef s;
    s.name = QStringLiteral("claims-check");
    s.summary = QStringLiteral(
        "check a protected claims ZIP and load it as the Main Import tab does; prints the rows");
    s.description = QStringLiteral(
        "Runs the intake checks (encrypted ZIP, password ending in the unit code, password test),\n"
        "the JHCIS connection check of config.ini, then the load: the first .xlsx entry, read in\n"
        "memory, its dated lines of catalogued activities, looked up in JHCIS and classified.\n"
        "Prints a JSON array of {\"cid\", \"name\", \"date\", \"act\", \"status_code\",\n"
        "\"selected\"} in sheet order. Without config.ini every row is \"no_person\". A\n"
        "refusal, a failed check or a failed load exits 1 with the text of the window's box.\n"
        "A lookup that fails part-way prints the rows, those it could not check as\n"
        "\"unchecked\", and exits 1 with the failure on standard error.");
    s.options = {hospcode_option(), password_file_option(), config_option()};
    s.positional_name = QStringLiteral("ZIP");
    // The run function takes element 0 of the positionals without a check of its own, so this
    // minimum must stay at least 1.
    s.min_positionals = 1;
    s.max_positionals = 1;
    s.run = run;
    return s;
}

const Registration registration(definition());

}  // namespace
}  // namespace meridan::cli
