// Main Import load on a realistic scale: 20,000 claim lines with 10,000 distinct CIDs against a
// JHCIS of 50,000 persons and 200,000 visits. Prints the time from the accepted ZIP to the drawn
// table (reading, lookups, drawing) and the time of one search keystroke.
//
// Run from the build folder: bench/import/import_load_bench [--runs N]
// It starts its own throwaway MariaDB through tests/support/mariadb-fixture and stops it at the
// end.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "common/app_context.h"
#include "import/claim_table_model.h"
#include "import/claims_load.h"
#include "import/import_panel.h"
#include "import/workbook_maker.h"
#include "import/zip_maker.h"
#include "shell/main_window.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"
#include "support/scripted_dialogs.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// The figures depend on each other: VISITS / PERSONS gives four visits per person, LINES /
// DISTINCT gives two claim lines per CID, and DISTINCT must not exceed PERSONS, as the CIDs of the
// workbook are those of the first persons.
constexpr int PERSONS = 50000;
constexpr int VISITS = 200000;
constexpr int LINES = 20000;
constexpr int DISTINCT = 10000;

// Gives 13 digits for every index used here; index 4 is 1100000000004.
QString cid_of(int i) {
    return QString::number(1100000000000LL + i);
}

// Runs the fixture script with `action` ("start" or "stop") and waits up to 180 seconds. A script
// that cannot be started, runs out of time or returns a code other than 0 gives false. Its error
// output goes straight to the terminal.
bool fixture(const QString& action, const QString& dir) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(MERIDAN_SOURCE_DIR "/tests/support/mariadb-fixture"), {action, dir});
    return p.waitForFinished(180000) && p.exitCode() == 0;
}

void fill_jhcis(const JhcisConnectionSettings& db) {
    // Sends the rows in statements of up to 5,000 tuples, as a statement per row would make the
    // filling very slow. 200,000 visits take 40 statements; the 66,666 screenings take 14, the
    // last with 1,666 rows.
    const auto insert_rows = [&](const QString& head, int count,
                                 const std::function<QString(int)>& row) {
        for (int start = 0; start < count; start += 5000) {
            QStringList values;
            for (int i = start; i < std::min(count, start + 5000); ++i) values << row(i);
            exec_sql(db, head + values.join(u','));
        }
    };
    // Persons 0..49999; CIDs of the workbook are 0..9999 with every fifth one missing from JHCIS.
    insert_rows(
        "INSERT INTO person (pcucodeperson, pid, idcard, rightcode, hosmain, hossub) VALUES ",
        PERSONS, [](int i) {
            // Person 4, for example, gets CID 1100000900004, so 1100000000004 of the workbook
            // finds nobody. That holds for 2,000 of the 10,000 CIDs. The offset of 900,000 lies
            // above PERSONS, so no CID is given twice.
            const int cid = i % 5 == 4 && i < DISTINCT ? 900000 + i : i;
            return QStringLiteral("('10953',%1,'%2','UC','11111','10953')")
                .arg(i + 1)
                .arg(cid_of(cid));
        });
    // Four visits per person over 2024, each with a screening or a vaccine code now and then.
    insert_rows("INSERT INTO visit (pcucode, visitno, visitdate, pcucodeperson, pid) VALUES ",
                VISITS, [](int v) {
                    // Visits 0 to 3 belong to pid 1, 4 to 7 to pid 2, up to pid 50,000. The step
                    // of 37 days, wrapped at 360, spreads the dates: visit 1 falls on 2024-02-07,
                    // and none falls after 2024-12-25.
                    const int pid = v / 4 + 1;
                    return QStringLiteral("('10953',%1,'%2','10953',%3)")
                        .arg(v + 1)
                        .arg(QDate(2024, 1, 1).addDays((v * 37) % 360).toString("yyyy-MM-dd"))
                        .arg(pid);
                });
    // Every third visit gets a screening: numbers 1, 4, 7, up to 199,996.
    insert_rows("INSERT INTO f43specialpp (pcucode, visitno, ppspecial) VALUES ", VISITS / 3,
                [](int i) { return QStringLiteral("('10953',%1,'1B0101')").arg(i * 3 + 1); });
    insert_rows(
        "INSERT INTO visitepi (pcucodeperson, pid, dateepi, vaccinecode, pcucode, visitno) VALUES ",
        VISITS / 7, [](int i) {
            // Every seventh visit gets a vaccine. The pid and the date repeat the formulas of the
            // visit rows above, so they must change together or the vaccine no longer falls on its
            // visit's day.
            const int v = i * 7;
            return QStringLiteral("('10953',%1,'%2','FLU','10953',%3)")
                .arg(v / 4 + 1)
                .arg(QDate(2024, 1, 1).addDays((v * 37) % 360).toString("yyyy-MM-dd"))
                .arg(v + 1);
        });
}

// Builds the workbook with a title, an empty row and the header in the third row, then the claim
// lines. Lines i and i + 10,000 carry the same CID and date but different names and acts.
QByteArray claims_workbook() {
    const QStringList acts{ACT_HBV, ACT_HCV, ACT_HPV, ACT_FLU};
    std::vector<XRow> rows;
    rows.push_back({XCell::str("รายงานผลการเบิกจ่าย")});
    rows.push_back({});
    rows.push_back(claims_header());
    for (int i = 0; i < LINES; ++i) {
        const int person = i % DISTINCT;
        // The date of the person's first visit, number person * 4 in fill_jhcis: person 1 has
        // visit 4, 148 days after January 1, which is 2024-05-28. A claim whose CID is in JHCIS
        // therefore meets a visit on its day.
        const QDate d = QDate(2024, 1, 1).addDays((person * 4 * 37) % 360);
        // The CID goes in as a number. A double holds whole numbers exactly up to 2^53, far above
        // 13 digits, so no digit is lost.
        rows.push_back(claims_line(XCell::num(cid_of(person).toDouble()),
                                   QStringLiteral("ชื่อ %1 นามสกุล").arg(i),
                                   XCell::date_cell(d.year(), d.month(), d.day()),
                                   acts[(i / DISTINCT + person) % acts.size()]));
    }
    return make_xlsx(rows);
}

// sendEvent delivers at once, so both events have been handled on return. The key code is 0, and
// the line edit takes the character from the event's text.
void type_key(QLineEdit* entry, QChar ch) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(entry, &press);
    QApplication::sendEvent(entry, &release);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform when it is made. With offscreen no
    // display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        // A value that is not a number reads as 0 and is raised to one run.
        if (QByteArray(argv[i]) == "--runs") runs = std::max(1, atoi(argv[i + 1]));
    }

    QTemporaryDir work;
    const QString server_dir = work.filePath("mariadb");
    std::fprintf(stderr, "starting MariaDB...\n");
    if (!fixture("start", server_dir)) {
        std::fprintf(stderr, "could not start MariaDB\n");
        return 1;
    }
    qputenv("MERIDAN_TEST_MARIADB_DIR", server_dir.toLocal8Bit());
    int status = 0;
    try {
        QElapsedTimer t;
        t.start();
        const JhcisConnectionSettings db = create_database("bench");
        fill_jhcis(db);
        std::fprintf(stderr, "JHCIS filled in %lld ms\n", static_cast<long long>(t.restart()));
        const QString zip = work.filePath("claims.zip");
        make_zip(zip, {{"claims.xlsx", claims_workbook()}}, "bench-10953");
        std::fprintf(stderr, "claims ZIP made in %lld ms (%lld bytes)\n",
                     static_cast<long long>(t.restart()),
                     static_cast<long long>(QFileInfo(zip).size()));

        // `dialogs` and `ctx` are declared before the window, so they are destroyed after it and
        // the pointer in `ctx` stays valid for the window's whole life.
        ScriptedDialogs dialogs;
        AppContext ctx;
        ctx.dialogs = &dialogs;
        ctx.work_dir = work.path();
        // 24 hours in milliseconds, 86,400,000, keep both delayed checks from falling into a
        // measurement.
        ctx.update_check_delay_ms = 24 * 3600 * 1000;
        ctx.db_check_delay_ms = 24 * 3600 * 1000;
        MainWindow window(ctx);
        window.current_hospcode = "10953";
        window.show_main_interface();
        // The fixed size keeps the visible part of the table the same in each run. The window has
        // to be shown, as repaint does nothing on a hidden widget, and its first events are
        // handled here, before the clock matters.
        window.resize(1280, 850);
        window.show();
        QApplication::processEvents();
        ImportPanel* panel = window.import_panel;
        QLineEdit* search = widget<QLineEdit>(panel, "ent_search");
        QTableView* table = widget<QTableView>(panel, "tree");
        const auto engine = std::make_shared<DbEngine>(db);

        std::printf("import load: %d lines, %d distinct CIDs; JHCIS %d persons, %d visits\n", LINES,
                    DISTINCT, PERSONS, VISITS);
        std::printf("%-4s %10s %10s %10s %10s %12s\n", "run", "reading", "lookups", "drawing",
                    "total", "keystroke");
        for (int run = 1; run <= runs; ++run) {
            LoadTimings timings;
            LoadResult result = load_claims_timed(
                zip, "bench-10953", "10953", engine, [](const QString&) {}, timings);
            // Counted before `result` is moved into the panel, and before the clock is restarted,
            // so the counting is not part of the drawing time.
            const qsizetype add =
                std::count_if(result.rows.begin(), result.rows.end(),
                              [](const ClaimRow& r) { return r.status_code == "add"; });
            const qsizetype dup =
                std::count_if(result.rows.begin(), result.rows.end(),
                              [](const ClaimRow& r) { return r.status_code == "dup"; });
            t.restart();
            // The last run left its search text in the field; without clearing it, later runs
            // would draw with that filter on.
            search->clear();
            inside(panel).take_load(std::move(result));
            table->repaint();
            QApplication::processEvents();
            const qint64 drawing = t.restart();

            // One keystroke of a search: the release draws the table anew with the filter.
            qint64 key_total = 0;
            // Every CID of the workbook, up to 1100000009999, starts with these nine digits, so no
            // keystroke rules out a row by its CID and the table stays long throughout.
            const QString typed = QStringLiteral("110000000");
            for (const QChar ch : typed) {
                t.restart();
                type_key(search, ch);
                table->repaint();
                QApplication::processEvents();
                // Microseconds, summed over the keys. The print divides by 1000.0 and by the nine
                // keys: a sum of 18,000 shows as 2.00 ms. The total column leaves the keystrokes
                // out.
                key_total += t.nsecsElapsed() / 1000;
            }
            std::printf(
                "%-4d %8lldms %8lldms %8lldms %8lldms %10.2fms   (rows %lld: add %lld, dup %lld)\n",
                run, static_cast<long long>(timings.reading_ms),
                static_cast<long long>(timings.lookups_ms), static_cast<long long>(drawing),
                static_cast<long long>(timings.reading_ms + timings.lookups_ms + drawing),
                key_total / 1000.0 / typed.size(),
                static_cast<long long>(inside(panel).data_rows->size()),
                static_cast<long long>(add), static_cast<long long>(dup));
            std::fflush(stdout);
        }
        window.show_login_screen();
        QApplication::processEvents();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        status = 1;
    }
    // Reached after a failure too, as the catch only sets the status. The server must stop before
    // `work` goes out of scope, since that deletes the folder with its data.
    fixture("stop", server_dir);
    return status;
}
