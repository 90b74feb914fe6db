// ktb-send: the Export KTB load and upload; prints the server's answer.
#include "cli/cli_command.h"
#include "common/user_error.h"
#include "ktb/claim_upload.h"
#include "ktb/ktb_cli.h"
#include "server/server_client.h"

namespace meridan::cli {
namespace {

// Turns one claims ZIP into an upload body, sends it and reports the verdict as text and an exit
// code. The body comes from ktb_convert, goes out through ServerClient, and judge_upload sorts the
// reply into an outcome that picks both the wording and the way out. The command's description is
// built once and handed to a Registration object during static initialization, which ties the
// handler to its name and options.
int run(CommandContext& ctx) {
    const QString hospcode = ctx.hospcode();
    const QString password = ctx.zip_password();
    const QByteArray body =
        ktb_convert(ctx.positionals().first(), password, hospcode, ctx.deployment());
    ctx.message(QStringLiteral("sending %1 bytes to %2").arg(body.size()).arg(SERVER_API_URL));
    const HttpResult result =
        ServerClient(ctx.deployment(), ctx.server_timeouts()).upload_claims(body);
    const UploadOutcome outcome = judge_upload(result);
    // The answer is printed whenever it was one the upload could judge; the words are the box's.
    const UploadMessage box = upload_message(outcome);
    switch (outcome.kind) {
        case UploadOutcome::Accepted:
        case UploadOutcome::Rejected:
            ctx.print_json_text(result.body.trimmed());
            ctx.message(box.title);
            ctx.message(box.text);
            return outcome.kind == UploadOutcome::Accepted ? 0 : 1;
        // A failed upload leaves the switch and ends in the throw below, so the server's body is
        // not printed for it.
        case UploadOutcome::Failed:
            break;
    }
    throw UserError(box.title, box.text);
}

CommandDef definition() {
    CommandDef s;
    s.name = QStringLiteral("ktb-send");
    s.summary = QStringLiteral("load a KTB claims ZIP and upload it; prints the server's answer");
    s.description = QStringLiteral(
        "Exit 0 when the server accepts the upload, 1 when it rejects it (its answer is printed)\n"
        "or the upload fails (no answer, status 500 or more, an answer that is not JSON). The\n"
        "tab's box for the outcome (\"Success\", \"Rejected\", \"Timeout\") goes to\n"
        "standard error. The upload is sent once: when it went out and no whole answer came\n"
        "back, the box says so; ask the province before sending it again.");
    s.options = {hospcode_option(), password_file_option(), deadline_option()};
    s.positional_name = QStringLiteral("ZIP");
    // Exactly one positional is asked for because run takes first() of the list, which must not be
    // empty.
    s.min_positionals = 1;
    s.max_positionals = 1;
    s.run = run;
    return s;
}

const Registration registration(definition());

}  // namespace
}  // namespace meridan::cli
