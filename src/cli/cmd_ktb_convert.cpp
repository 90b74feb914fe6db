// ktb-convert: the Export KTB load; prints the ClaimUpload the tab would send.
#include "cli/cli_command.h"
#include "ktb/ktb_cli.h"

namespace meridan::cli {
namespace {

// Fetches the unit code and the password first, since ktb_convert needs both, and prints its
// result unaltered. An exception from the conversion leaves before anything is printed.
int run(CommandContext& ctx) {
    const QString hospcode = ctx.hospcode();
    const QString password = ctx.zip_password();
    ctx.print_json_text(
        ktb_convert(ctx.positionals().first(), password, hospcode, ctx.deployment()));
    return 0;
}

CommandDef definition() {
    CommandDef s;
    s.name = QStringLiteral("ktb-convert");
    s.summary =
        QStringLiteral("load a KTB claims ZIP; prints the ClaimUpload JSON the tab would send");
    s.description = QStringLiteral(
        "The ZIP passes the intake's checks (encrypted, password ending in the unit code and\n"
        "opening the archive); citizen IDs are replaced by their salted digests.");
    s.options = {hospcode_option(), password_file_option()};
    s.positional_name = QStringLiteral("ZIP");
    // run() calls first() on the positionals, which requires a non-empty list. The minimum of 1
    // provides that, and the maximum of 1 keeps a second ZIP from being silently ignored.
    s.min_positionals = 1;
    s.max_positionals = 1;
    s.run = run;
    return s;
}

const Registration registration(definition());

}  // namespace
}  // namespace meridan::cli
