// server-status: the login screen's status probe.
#include "cli/cli_command.h"
#include "server/server_client.h"
#include "shell/login_texts.h"

namespace meridan::cli {
namespace {

// The output is a single word in both cases, so a script can compare it or use the exit status. An
// HTTP error such as 404 still proves that the server is there.
int run(CommandContext& ctx) {
    const HttpResult probe = ServerClient(ctx.deployment()).status_probe();
    if (probe.answered()) {
        ctx.print_line(QStringLiteral("Online"));
        return 0;
    }
    ctx.print_line(QStringLiteral("Offline"));
    // The login screen's status line, then why.
    ctx.message(server_status_text(false));
    // The two-argument arg() fills both places in one pass, so a percent sign in the address or
    // the error text is not read as a placeholder.
    ctx.message(QStringLiteral("%1: %2").arg(ctx.deployment().server_url, probe.error_text));
    return 1;
}

CommandDef definition() {
    CommandDef s;
    s.name = QStringLiteral("server-status");
    s.summary =
        QStringLiteral("ask the reporting server whether it answers; prints Online or Offline");
    s.description = QStringLiteral(
        "Any answer, whatever its HTTP status, counts as Online (exit 0); no answer within 3 s,\n"
        "a refused connection or a refused certificate is Offline (exit 1).");
    // No options or positionals are set; the server address comes from the deployment settings.
    s.run = run;
    return s;
}

const Registration registration(definition());

}  // namespace
}  // namespace meridan::cli
