// db-check: the JHCIS connection check; prints the provider list.
#include "cli/cli_command.h"
#include "cli/cli_io.h"
#include "common/user_error.h"
#include "jhcis/connection_check.h"

namespace meridan::cli {
namespace {

// Turns the check's result into an exit status and a JSON list. NoConfig is the one outcome tested
// here; a result with another outcome goes on to the provider loop.
int run(CommandContext& ctx) {
    const ConnectionCheckResult result = ctx.connection_check();
    // The window's silent check would say nothing here; a command must say why it did nothing.
    if (result.outcome == ConnectionCheckResult::Outcome::NoConfig)
        throw UserError(ctx.missing_config_text());
    // QJsonObject sorts its keys, which would put fullname before username. OrderedJson keeps them
    // in the order of the add() calls. With no providers the array stays empty and is still
    // printed.
    OrderedJson rows = OrderedJson::array();
    for (const Provider& p : result.providers) {
        // The fullname key is present in each row: a provider without a name gets null, so a
        // reader can tell a missing name from an empty one.
        rows.append(OrderedJson::object()
                        .add(QStringLiteral("username"), p.username)
                        .add(QStringLiteral("fullname"),
                             p.fullname ? QJsonValue(*p.fullname) : QJsonValue(QJsonValue::Null)));
    }
    ctx.print_json_text(rows.text());
    return 0;
}

CommandDef definition() {
    CommandDef s;
    s.name = QStringLiteral("db-check");
    s.summary =
        QStringLiteral("check the JHCIS connection of config.ini; prints the provider list");
    s.description = QStringLiteral(
        "Reads config.ini afresh, connects with a 5 s time-out and runs the provider query.\n"
        "Prints a JSON array of {\"username\", \"fullname\"} in query order (fullname null when\n"
        "JHCIS holds none). A failed check exits 1 with the window's \"ฐานข้อมูลล้มเหลว\" box;\n"
        "a missing file or [MYSQL] section exits 1 too.");
    s.options = {config_option()};
    s.run = run;
    return s;
}

// The anonymous namespace lets this file reuse the names run, definition and registration that the
// other command files also define.
const Registration registration(definition());

}  // namespace
}  // namespace meridan::cli
