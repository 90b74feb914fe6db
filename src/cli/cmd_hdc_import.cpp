// hdc-import: the 43-file import of the HDC tab, into a store named on the command line.
#include <QFileInfo>

#include "cli/cli_command.h"
#include "common/user_error.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_run.h"
#include "hdc/hdc_store.h"
#include "hdc/hdc_texts.h"

namespace meridan::cli {
namespace {

// Opens one store and merges the given ZIPs into it in command-line order, reporting each file and
// each table as it goes. Any exception, from opening the store or from an import, ends the loop
// and is rethrown in the wording of the HDC tab's failure box; ZIPs after the failing one are not
// opened. Nothing goes to standard output.
int run(CommandContext& ctx) {
    const QStringList& zips = ctx.positionals();
    const int n = int(zips.size());
    try {
        HdcStore store(ctx.value(QStringLiteral("store")));
        // Counts from 1 because k is also shown to the user; the list index is therefore k - 1.
        for (int k = 1; k <= n; ++k) {
            ctx.message(hdc_file_heading_text(k, n, QFileInfo(zips[k - 1]).fileName()));
            import_zip(store, zips[k - 1], k, n,
                       [&](int kk, int nn, const QString& table, int i, int m) {
                           // The entry index i starts at 0: with i = 0 and m = 43 the line ends in
                           // " (1/43)". The arg calls bind to the literal alone, so a percent sign
                           // in the table text is left as it is.
                           ctx.message(hdc_importing_table_text(kk, nn, table) +
                                       QStringLiteral(" (%1/%2)").arg(i + 1).arg(m));
                       });
        }
    } catch (const std::exception& e) {
        // The import is the first step of the tab's run, whose failure box says this.
        throw UserError(run_failure_text(error_text(e)));
    }
    return 0;
}

CommandDef definition() {
    CommandDef s;
    s.name = QStringLiteral("hdc-import");
    s.summary = QStringLiteral("import 43-file ZIPs into the local HDC store");
    s.description = QStringLiteral(
        "Every .txt entry of each ZIP, in order, is pseudonymised and merged into its table of "
        "the\n"
        "store (created when missing). One progress line per entry goes to standard error; a\n"
        "failure exits 1 with the text of the HDC tab's error box (\"พบปัญหา:\" and the reason).");
    s.options = {store_option()};
    s.positional_name = QStringLiteral("ZIP...");
    s.min_positionals = 1;
    // -1 sets no upper limit, to match the repeated "ZIP...".
    s.max_positionals = -1;
    s.run = run;
    return s;
}

const Registration registration(definition());

}  // namespace
}  // namespace meridan::cli
