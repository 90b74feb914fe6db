// hdc-run: the whole chain of the HDC tab's process button: import, indicators, KPI upload.
#include <QJsonArray>
#include <QJsonObject>

#include "cli/cli_command.h"
#include "common/user_error.h"
#include "hdc/hdc_run.h"

namespace meridan::cli {
namespace {

// Collects the unit code, store path and ZIP list into one input, and lets run_hdc_chain do the
// work against the configured server. Its status and log callbacks both end in ctx.message, while
// the answer alone goes to standard output, so a script can parse that stream.
int run(CommandContext& ctx) {
    HdcRunInput input;
    input.hospcode = ctx.hospcode();
    input.db_path = ctx.value(QStringLiteral("store"));
    input.zip_paths = ctx.positionals();
    // Built before the try block, so a failure in reading the deployment settings is not worded as
    // a failed run.
    const ServerClient server(ctx.deployment(), ctx.server_timeouts());
    HdcRunSinks sinks;
    sinks.status = [&](const QString& text, std::optional<int> value) {
        // With value 40 the line starts "[40%] "; without a value the text stands alone. The text
        // is put in last, so percent signs within it are not taken for place markers.
        ctx.message(value ? QStringLiteral("[%1%] %2").arg(*value).arg(text) : text);
    };
    sinks.log = [&](const QString& line) { ctx.message(line); };
    QJsonValue answer;
    try {
        answer = run_hdc_chain(input, server, sinks);
    } catch (const std::exception& e) {
        throw UserError(run_failure_text(error_text(e)));
    }
    ctx.print_json(answer);
    return 0;
}

CommandDef definition() {
    CommandDef s;
    s.name = QStringLiteral("hdc-run");
    s.summary = QStringLiteral("import 43-file ZIPs, compute the indicators and upload them");
    s.description = QStringLiteral(
        "Runs the HDC tab's chain: every ZIP into the store, the KpiReport from everything "
        "stored,\n"
        "then the KPI upload. Prints the server's answer; status and log lines go to standard\n"
        "error. A failure exits 1 with the text of the tab's error box (\"พบปัญหา:\" and the\n"
        "reason).");
    s.options = {store_option(), hospcode_option(), deadline_option()};
    s.positional_name = QStringLiteral("ZIP...");
    s.min_positionals = 1;
    s.max_positionals = -1;
    s.run = run;
    return s;
}

const Registration registration(definition());

}  // namespace
}  // namespace meridan::cli
