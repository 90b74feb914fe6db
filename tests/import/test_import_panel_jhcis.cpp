// The Main Import panel end to end against the test run's MariaDB: file button, intake, load,
// lookups and the drawn table; and the panel on its own, with a JHCIS link and no main window.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

#include "import/claim_review.h"
#include "import/claim_table_model.h"
#include "import/claims_load.h"
#include "import/panel_fixture.h"
#include "import/workbook_maker.h"
#include "import/zip_maker.h"
#include "jhcis/connection_check.h"
#include "jhcis/jhcis_link.h"
#include "jhcis/jhcis_test_support.h"
#include "jhcis/save_journal.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {
// The variable exists only so that the call runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment object and deletes it itself.
const auto* const secret_env = ::testing::AddGlobalTestEnvironment(new SecretDirEnvironment);
}

TEST(PanelWithJhcis, LoadClassifiesAndSelectsEveryAddRow) {
    const JhcisConnectionSettings db = create_database("panel");
    // Person 1 already has a visit with a FLU vaccination on 2024-03-05, person 2 has nothing. The
    // four claims then cover each case: FLU for person 1 is a duplicate, HBV on the same day is
    // new, HPV for person 2 is new, and the last CID belongs to nobody.
    exec_script(
        db,
        "INSERT INTO person (pcucodeperson, pid, idcard) VALUES ('10953', 1, '1100000000001');\n"
        "INSERT INTO person (pcucodeperson, pid, idcard) VALUES ('10953', 2, '1100000000002');\n"
        "INSERT INTO visit (pcucode, visitno, visitdate, pid) VALUES ('10953', 1, '2024-03-05', "
        "1);\n"
        "INSERT INTO visitepi (pcucodeperson, pid, dateepi, vaccinecode, pcucode, visitno)"
        " VALUES ('10953', 1, '2024-03-05', 'FLU', '10953', 1);\n");
    PanelFixture f;
    ImportPanel* p = f.panel;
    // The engine is set directly instead of by a connection check. It has to be there before the
    // file button is clicked, because the load looks up persons and visits through it.
    f.window->link().db_engine.set(std::make_shared<DbEngine>(db));

    const QString zip = f.dir.filePath("claims.zip");
    // The third claim gives its date as text with a Thai Buddhist year: 2567 less 543 is 2024, the
    // same day as in the others.
    make_zip(zip,
             {{"claims.xlsx", make_xlsx({claims_header(),
                                         claims_line(XCell::num(1100000000001.0), "หนึ่ง",
                                                     XCell::date_cell(2024, 3, 5), ACT_FLU),
                                         claims_line(XCell::num(1100000000001.0), "หนึ่ง",
                                                     XCell::date_cell(2024, 3, 5), ACT_HBV),
                                         claims_line(XCell::num(1100000000002.0), "สอง",
                                                     XCell::str("2567-03-05"), ACT_HPV),
                                         claims_line(XCell::num(1100000000009.0), "เก้า",
                                                     XCell::date_cell(2024, 3, 5), ACT_HCV)})}},
             "secret10953");

    widget<QCheckBox>(p, "chk_all")->click();  // unticked: a load still selects every "add" row
    ASSERT_FALSE(widget<QCheckBox>(p, "chk_all")->isChecked());
    f.dialogs.file_answers = {zip};
    f.dialogs.text_answers = {QStringLiteral("secret10953")};
    // Only enables the file button; the connection itself was set above.
    inside(p).on_link_checked(true, {});
    widget<QPushButton>(p, "btn_load")->click();
    ASSERT_TRUE(f.wait_for_load());
    EXPECT_TRUE(f.dialogs.boxes().empty());

    ASSERT_EQ(inside(p).model->rowCount(), 4);
    // The second claim shows that a visit on the same day is not enough for a duplicate: the
    // vaccine must be recorded as well.
    const QStringList icons{"☐", "☑", "☑", "❌"};
    const QStringList statuses{"⚠️ มี", "เพิ่ม", "เพิ่ม", "No Person"};
    const QStringList tags{"dup", "add", "add", "no_person"};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(inside(p).model->index(r, 0).data().toString(), icons[r]) << r;
        EXPECT_EQ(inside(p).model->index(r, 1).data().toString(), statuses[r]) << r;
        EXPECT_EQ(inside(p).model->index(r, 0).data(ClaimTableModel::TagRole).toString(), tags[r])
            << r;
    }
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "Total: 4 | Select: 2");
    EXPECT_EQ(widget<QLabel>(p, "lbl_loading")->text(), "โหลดเสร็จ 4");
    // Only CIDs that were found are cached: the file names three different ones, and the unknown
    // one leaves no entry.
    EXPECT_EQ(inside(p).person_cache.size(), 2);
    EXPECT_EQ(inside(p).person_cache.value("1100000000002").pid, "2");
    // Recorded vaccine codes are kept by person and date. FLU is in the set for person 1 on that
    // day and HBV is not, which is what separates the first claim from the second.
    EXPECT_EQ(inside(p).visit_details_cache.value({"1", "2024-03-05"}), QSet<QString>{"FLU"});
    // The load selects rows by status and neither reads nor changes the box.
    EXPECT_FALSE(widget<QCheckBox>(p, "chk_all")->isChecked());
    drop_database(db);
}

// A save from this folder was cut off after the vaccination of a claim went in (its drug lines
// never did): the load deals with that first, so the claim is shown new and chosen, not taken
// for one already saved; the next load finds nothing left to do.
TEST(PanelWithJhcis, ALoadRemovesACutRowBeforeItClassifies) {
    const JhcisConnectionSettings db = create_database("panel_journal");
    // The same stamp goes into the visit, the vaccination and the journal entries, so that the
    // entries describe exactly the rows inserted here.
    const QString stamp = QStringLiteral("2024-03-19 08:00:00");
    exec_script(
        db,
        "INSERT INTO person (pcucodeperson, pid, idcard) VALUES ('10953', 1, '1100000000001');\n"
        "INSERT INTO visit (pcucode, visitno, visitdate, pid, dateupdate, username) VALUES "
        "('10953', 1, '2024-03-05', 1, '2024-03-19 08:00:00', 'nurse1');\n"
        "INSERT INTO visitepi (pcucodeperson, pid, dateepi, vaccinecode, pcucode, visitno, "
        "dateupdate) VALUES ('10953', 1, '2024-03-05', 'FLU', '10953', 1, "
        "'2024-03-19 08:00:00');\n");
    PanelFixture f;
    ImportPanel* p = f.panel;
    f.window->link().db_engine.set(std::make_shared<DbEngine>(db));
    // The server is asked for its own host name, port and current database, so the journal row
    // carries the identity of the database that holds the cut rows.
    const QString identity =
        query_value(db, QStringLiteral("SELECT CONCAT(@@hostname, ':', @@port, '/', DATABASE())"))
            .toString();
    {
        // Three inserts are listed, each as a table with the column values that identify its row.
        // The visitdrug row was never inserted, so the clean-up also has to cope with an entry
        // that matches nothing.
        const JournalRow cut{identity,
                             0,
                             {{{QStringLiteral("visit"),
                                {{QStringLiteral("visitno"), QStringLiteral("1")},
                                 {QStringLiteral("pid"), QStringLiteral("1")},
                                 {QStringLiteral("dateupdate"), stamp}}},
                               false},
                              {{QStringLiteral("visitepi"),
                                {{QStringLiteral("pid"), QStringLiteral("1")},
                                 {QStringLiteral("vaccinecode"), QStringLiteral("FLU")},
                                 {QStringLiteral("dateupdate"), stamp}}},
                               false},
                              {{QStringLiteral("visitdrug"),
                                {{QStringLiteral("visitno"), QStringLiteral("1")},
                                 {QStringLiteral("drugcode"), QStringLiteral("55020")},
                                 {QStringLiteral("dateupdate"), stamp}}},
                               false}}};
        // The inner block matters: the file is flushed and closed when the QFile goes out of
        // scope, so the load finds the whole line on disk.
        QFile journal(f.dir.filePath("save_journal.txt"));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        journal.write(journal_line(cut));
    }
    const QString zip = f.dir.filePath("claims.zip");
    make_zip(zip,
             {{"claims.xlsx",
               make_xlsx({claims_header(), claims_line(XCell::num(1100000000001.0), "หนึ่ง",
                                                       XCell::date_cell(2024, 3, 5), ACT_FLU)})}},
             "secret10953");
    inside(p).on_link_checked(true, {});
    // Both rounds must end alike. The first has to remove the cut rows and the journal; the second
    // starts without either and must still show the claim as new, since loading alone writes no
    // visit.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load == 0 ? "the load after the cut save" : "the next load");
        // The answers are set anew for each round, because each click asks for the file and the
        // password again.
        f.dialogs.file_answers = {zip};
        f.dialogs.text_answers = {QStringLiteral("secret10953")};
        widget<QPushButton>(p, "btn_load")->click();
        ASSERT_TRUE(f.wait_for_load());
        EXPECT_TRUE(f.dialogs.boxes().empty());
        ASSERT_EQ(inside(p).model->rowCount(), 1);
        // Had the leftover FLU row still been there during the lookup, the claim would have come
        // out as "dup" and unselected.
        EXPECT_EQ(inside(p).model->index(0, 0).data(ClaimTableModel::TagRole).toString(), "add");
        EXPECT_EQ(inside(p).model->index(0, 0).data().toString(), "☑");
        EXPECT_EQ(query_value(db, "SELECT COUNT(*) FROM visitepi").toInt(), 0);
        EXPECT_EQ(query_value(db, "SELECT COUNT(*) FROM visit").toInt(), 0);
        EXPECT_FALSE(QFile::exists(f.dir.filePath("save_journal.txt")));
    }
    QFile log(f.dir.filePath("error_log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // One entry after two loads: the first reports the removal, and the second has nothing to
    // report.
    EXPECT_EQ(text.count(QStringLiteral("] Unfinished row 0 of an earlier save: removed visit")), 1)
        << text.toStdString();
    drop_database(db);
}

TEST(PanelOnALink, FollowsTheLinksChecksAndLoadsThroughItsConnection) {
    const JhcisConnectionSettings db = create_database("panel link");
    exec_script(
        db,
        "INSERT INTO user (username, fullname, officertype) VALUES ('doc1', 'Dr. One', 3);\n"
        "INSERT INTO person (pcucodeperson, pid, idcard) VALUES ('10953', 1, '1100000000001');\n");
    // The declaration order is also the order of lifetimes: locals are destroyed in reverse, so
    // the panel goes first, then the link, and the dialogs and the folder that the context refers
    // to outlast both.
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    AppContext context;
    context.dialogs = &dialogs;
    context.work_dir = dir.path();
    JhcisLink link(context);
    // Takes the place of the main window's flag. The test keeps its own copy of the pointer, so it
    // can change the value that the panel reads later.
    const auto saving = std::make_shared<bool>(false);
    ImportPanel panel(nullptr, QStringLiteral("10953"), context, link, saving);
    // The order matters: the background work must end before the event loop runs, or results
    // posted late would not have been delivered when the test looks.
    auto settle = [] {
        wait_for_foreground_tasks();
        QApplication::processEvents();
    };

    // The panel asks for a check and for the dialog; it starts neither itself.
    QSignalSpy refresh(&panel, &ImportPanel::refresh_requested);
    QSignalSpy settings(&panel, &ImportPanel::settings_requested);
    widget<QPushButton>(&panel, "btn_refresh")->click();
    widget<QPushButton>(&panel, "btn_settings")->click();
    EXPECT_EQ(refresh.count(), 1);
    EXPECT_EQ(settings.count(), 1);
    settle();
    EXPECT_TRUE(dialogs.calls.empty());
    // Had the refresh click started a check itself, it would have finished in settle() and left a
    // trace here: a box after a failure or an enabled button after a success.
    EXPECT_FALSE(widget<QPushButton>(&panel, "btn_load")->isEnabled());

    // The link takes its connection settings from this file, so it has to be written before the
    // check starts.
    write_config_for(link.config_path(), db);
    link.start_check_db_thread(false);
    settle();
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_TRUE(widget<QPushButton>(&panel, "btn_load")->isEnabled());
    EXPECT_TRUE(widget<QComboBox>(&panel, "combo_user")->isEnabled());
    // A provider is listed as user name, " : " and full name, and the first one is chosen without
    // a click.
    EXPECT_EQ(widget<QComboBox>(&panel, "combo_user")->currentText(), "doc1 : Dr. One");

    // The load finds the person through the connection the link's check shared.
    const QString zip = dir.filePath("claims.zip");
    make_zip(zip,
             {{"claims.xlsx", make_xlsx({claims_header(),
                                         claims_line(XCell::num(1100000000001.0), "หนึ่ง",
                                                     XCell::date_cell(2024, 3, 5), ACT_HBV),
                                         claims_line(XCell::num(1100000000002.0), "สอง",
                                                     XCell::date_cell(2024, 3, 5), ACT_HBV)})}},
             "secret10953");
    dialogs.file_answers = {zip};
    dialogs.text_answers = {QStringLiteral("secret10953")};
    widget<QPushButton>(&panel, "btn_load")->click();
    // There is no PanelFixture here to wait for the load. qWaitFor keeps the event loop running,
    // which the result needs to reach the panel, and gives up after 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inside(&panel).is_loading; }, 20000));
    ASSERT_EQ(inside(&panel).model->rowCount(), 2);
    EXPECT_EQ(inside(&panel).model->index(0, 1).data().toString(), "เพิ่ม");
    EXPECT_EQ(inside(&panel).model->index(1, 1).data().toString(), "No Person");

    // A save elsewhere blocks the file button of this panel too.
    *saving = true;
    // The load above recorded its own dialogs. They are cleared so that an empty list afterwards
    // can only mean that this click opened none.
    dialogs.calls.clear();
    widget<QPushButton>(&panel, "btn_load")->click();
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_FALSE(inside(&panel).is_loading);
    *saving = false;

    // A failed check disables the file button and keeps the providers; the link shows the box.
    exec_sql(db, QStringLiteral("DROP TABLE user"));
    link.start_check_db_thread(false);
    settle();
    EXPECT_FALSE(widget<QPushButton>(&panel, "btn_load")->isEnabled());
    // The one provider from the earlier good check is still listed, so a passing failure does not
    // empty the choice.
    EXPECT_EQ(widget<QComboBox>(&panel, "combo_user")->count(), 1);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, DB_FAILURE_TITLE);
    drop_database(db);
}

// A JHCIS account that may read persons but not visits: the persons' rows cannot be told new from
// already there, so they are shown as unchecked, chosen by nothing, and a box says which lookup
// failed. A CID without a person is still "No Person".
TEST(PanelWithJhcis, RowsALookupCouldNotCheckAreNeverChosen) {
    const JhcisConnectionSettings db = create_database("panel gaps");
    exec_script(
        db,
        "INSERT INTO person (pcucodeperson, pid, idcard) VALUES ('10953', 1, '1100000000001');\n");
    // The tables were filled with the full account above; this second account may read nothing but
    // person. Giving it to the panel lets the first lookup succeed and the visit lookup fail
    // within the same load.
    const JhcisConnectionSettings reader = create_reader_account(db, {"person"});
    PanelFixture f;
    ImportPanel* p = f.panel;
    f.window->link().db_engine.set(std::make_shared<DbEngine>(reader));
    inside(p).on_link_checked(true, {});

    const QString zip = f.dir.filePath("claims.zip");
    make_zip(zip,
             {{"claims.xlsx", make_xlsx({claims_header(),
                                         claims_line(XCell::num(1100000000001.0), "หนึ่ง",
                                                     XCell::date_cell(2024, 3, 5), ACT_HBV),
                                         claims_line(XCell::num(1100000000009.0), "เก้า",
                                                     XCell::date_cell(2024, 3, 5), ACT_HBV)})}},
             "secret10953");
    f.dialogs.file_answers = {zip};
    f.dialogs.text_answers = {QStringLiteral("secret10953")};
    widget<QPushButton>(p, "btn_load")->click();
    ASSERT_TRUE(f.wait_for_load());

    // The load counts as finished although a lookup failed: there is a single warning, not an
    // error, and the rows are still drawn.
    ASSERT_EQ(f.dialogs.boxes().size(), 1u);
    EXPECT_EQ(f.dialogs.boxes()[0].kind, "warning");
    EXPECT_EQ(f.dialogs.boxes()[0].title, LOOKUP_FAILED_TITLE);
    const QString text = f.dialogs.boxes()[0].text;
    EXPECT_TRUE(text.contains("visit")) << text.toStdString();
    EXPECT_FALSE(text.contains("person)")) << text.toStdString();
    // Only the claim with a known person counts as unchecked. The other needs no visit lookup, as
    // it is already settled by the missing person.
    EXPECT_TRUE(text.contains(QStringLiteral("1 รายการตรวจสอบไม่ได้"))) << text.toStdString();

    ASSERT_EQ(inside(p).model->rowCount(), 2);
    EXPECT_EQ(inside(p).model->index(0, 0).data().toString(), "❓");
    EXPECT_EQ(inside(p).model->index(0, 1).data().toString(), UNCHECKED_STATUS_TEXT);
    EXPECT_EQ(inside(p).model->index(0, 0).data(ClaimTableModel::TagRole).toString(), "unchecked");
    EXPECT_EQ(inside(p).model->index(1, 1).data().toString(), "No Person");
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "Total: 2 | Select: 0");

    // Neither a first-column click, nor the check-all box, nor the result menu changes it.
    auto* tree = widget<QTableView>(p, "tree");
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualRect(inside(p).model->index(0, 0)).center());
    // Two clicks, so that both unticking and ticking are tried; ticking would select the row if it
    // were taken for an "add" row.
    widget<QCheckBox>(p, "chk_all")->click();
    widget<QCheckBox>(p, "chk_all")->click();
    // The result handler works on the table's selection, so the row is selected first. Otherwise
    // the result would stay "normal" merely because nothing was selected.
    tree->selectRow(0);
    inside(p).set_result_bulk("abnormal");
    EXPECT_FALSE(inside(p).data_rows->at(0).selected);
    EXPECT_EQ(inside(p).data_rows->at(0).result, "normal");
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "Total: 2 | Select: 0");
    // Accounts belong to the server and not to one database, so dropping the database alone would
    // leave this one behind.
    drop_account(reader);
    drop_database(db);
}
