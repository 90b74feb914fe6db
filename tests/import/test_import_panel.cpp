// The Main Import panel on a real main window: layout, loading state, the review table and its
// handlers, and loads through the file button (without JHCIS).
#include <gtest/gtest.h>

#include <QColor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTest>

#include "import/claim_table_model.h"
#include "import/claims_load.h"
#include "import/panel_fixture.h"
#include "import/qt_print.h"
#include "import/workbook_maker.h"
#include "import/zip_maker.h"
#include "jhcis/settings_window.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Each test gets its own PanelFixture, so nothing carries over between tests. The helpers act on
// the panel as a user would, with mouse and key events on widgets found by object name, while
// inside(p) reaches the panel's own state and handlers. Tests compare the two sides: what the
// model shows, and what data_rows holds.
class Panel : public ::testing::Test {
  protected:
    PanelFixture f;
    // Members are initialised in the order they are declared, so f has to stay above p: the
    // initialiser reads f.panel.
    ImportPanel* p = f.panel;

    // Rows 0..4: add (selected), dup, no_person, add saved, add (selected, Latin name).
    void load_sample() {
        LoadResult r;
        r.rows = {claim_row("1100000000001", QStringLiteral("สมชาย ใจดี"), "add", true),
                  claim_row("1100000000002", QStringLiteral("สมหญิง"), "dup", false),
                  claim_row("1100000000003", std::nullopt, "no_person", false),
                  claim_row("1100000000004", QStringLiteral("saved one"), "add", false, true),
                  claim_row("3100000000005", QStringLiteral("John SMITH"), "add", true)};
        // Hands the rows over as a finished load would, with their statuses already decided, so
        // these tests need no workbook, lookup or waiting.
        inside(p).take_load(std::move(r));
    }
    // table_row counts the rows shown at the moment, not the entries of data_rows. The two agree
    // only while no search hides a row: with only the last sample row shown, table row 0 is list
    // index 4.
    QString cell(int table_row, int column) const {
        return inside(p).model->index(table_row, column).data().toString();
    }
    QString colour(int table_row) const {
        // The text colour is read from the first column only. QColor::name() gives it as
        // lower-case "#rrggbb", which is the form the expected values must have.
        return inside(p)
            .model->index(table_row, 0)
            .data(Qt::ForegroundRole)
            .value<QBrush>()
            .color()
            .name();
    }
    QPoint centre(int table_row, int column) const {
        // visualRect answers in viewport coordinates, so the point fits only events sent to the
        // table's viewport, not to the table widget itself.
        return widget<QTableView>(p, "tree")
            ->visualRect(inside(p).model->index(table_row, column))
            .center();
    }
    void click(int table_row, int column, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(widget<QTableView>(p, "tree")->viewport(), button, {},
                          centre(table_row, column));
    }
    void type_search(const QString& text) {
        // Key by key, as typed: every release draws the table (Thai letters included, which
        // QTest::keyClicks cannot send).
        widget<QLineEdit>(p, "ent_search")->clear();
        // Thai letters each take one UTF-16 unit, so one QChar is one typed key. An empty text
        // only clears the box and sends no key event.
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            // sendEvent delivers at once and returns after the handlers have run, so the events
            // may live on the stack and the table is up to date when the loop ends.
            QApplication::sendEvent(widget<QLineEdit>(p, "ent_search"), &press);
            QApplication::sendEvent(widget<QLineEdit>(p, "ent_search"), &release);
        }
    }
    int selected_table_row() const {
        const auto rows = widget<QTableView>(p, "tree")->selectionModel()->selectedRows();
        // -1 stands for no selection. With several rows selected only the first reported one would
        // be returned, so the tests use it after single clicks.
        return rows.isEmpty() ? -1 : rows.first().row();
    }
};

}  // namespace

TEST_F(Panel, StartsEmptyAndDisabled) {
    EXPECT_FALSE(widget<QPushButton>(p, "btn_load")->isEnabled());
    EXPECT_FALSE(widget<QPushButton>(p, "btn_save")->isEnabled());
    EXPECT_FALSE(widget<QComboBox>(p, "combo_user")->isEnabled());
    EXPECT_EQ(widget<QComboBox>(p, "combo_user")->count(), 0);
    EXPECT_EQ(widget<QComboBox>(p, "combo_user")->currentText(), "");
    EXPECT_EQ(widget<QComboBox>(p, "combo_service")->currentText(), "1 ในสถานบริการ");
    EXPECT_EQ(widget<QComboBox>(p, "combo_service")->itemText(1), "2 นอกสถานบริการ");
    EXPECT_TRUE(widget<QComboBox>(p, "combo_service")->isEditable());
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "...");
    EXPECT_EQ(widget<QLabel>(p, "lbl_loading")->text(), "");
    EXPECT_TRUE(widget<QCheckBox>(p, "chk_all")->isChecked());
    EXPECT_EQ(widget<QProgressBar>(p, "progress")->value(), 0);
    EXPECT_EQ(widget<QLineEdit>(p, "ent_expire")->placeholderText(), "YYYY-MM-DD");
    EXPECT_EQ(widget<QPushButton>(p, "btn_save")->text(), "💾 นำเข้า service Jhcis");
    QStringList headings;
    // With seven columns, c runs from 0 to 6: columns 0 to 5 must be exactly 100 wide, and column
    // 6 at least 100.
    for (int c = 0; c < inside(p).model->columnCount(); ++c) {
        headings << inside(p).model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        // The last column takes what the others leave, so no part of the table stays empty.
        if (c + 1 < inside(p).model->columnCount()) {
            EXPECT_EQ(widget<QTableView>(p, "tree")->columnWidth(c), 100);
        } else {
            EXPECT_GE(widget<QTableView>(p, "tree")->columnWidth(c), 100);
        }
    }
    EXPECT_EQ(headings, (QStringList{"chk", "status", "cid", "name", "date", "act", "result"}));
    // The order of the two entries matters to other tests, which trigger them by position: 0 sets
    // the normal result, 1 the abnormal one.
    EXPECT_EQ(widget<QMenu>(p, "context_menu")->actions().size(), 2);
    EXPECT_EQ(widget<QMenu>(p, "context_menu")->actions()[0]->text(), "✅ ผล: ปกติ");
    EXPECT_EQ(widget<QMenu>(p, "context_menu")->actions()[1]->text(),
              "⚠️ ผล: ผิดปกติ");
}

TEST_F(Panel, SettingsButtonOpensANewSettingsWindow) {
    widget<QPushButton>(p, "btn_settings")->click();
    widget<QPushButton>(p, "btn_settings")->click();
    QApplication::processEvents();
    // Two clicks give two windows: the second click neither reuses nor replaces the first. They
    // are counted as children of the main window.
    EXPECT_EQ(f.window->findChildren<SettingsWindow*>().size(), 2);
}

// A drawing (one key in the search box) enables the save button, but the file button only after
// a connection check that succeeded: a load without JHCIS would show every row "No Person".
TEST_F(Panel, AKeyInTheSearchDrawsButTheFileButtonFollowsTheLastCheck) {
    struct Step {
        const char* what;
        // Three cases are needed here, because "not checked yet" and "check failed" both leave the
        // button disabled but show different tips.
        std::optional<bool> check;  // the outcome of a check before the key; none: no check yet
        bool file_button;
        QString tip;
    };
    const std::vector<Step> steps = {
        {"before any check", std::nullopt, false, FILE_BUTTON_WAITING_TIP},
        {"after a failed check", false, false, FILE_BUTTON_OFFLINE_TIP},
        {"after a good check", true, true, QString()},
        {"after a later failed check", false, false, FILE_BUTTON_OFFLINE_TIP},
    };
    // The steps run on one panel and build on each other, so their order counts: the last one
    // shows that a failed check takes back what the good check before it allowed.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.check) inside(p).on_link_checked(*step.check, {});
        QTest::keyClick(widget<QLineEdit>(p, "ent_search"), Qt::Key_A);
        // Drawing an empty list is still a drawing: both labels leave their starting texts and
        // report zero rows.
        EXPECT_EQ(widget<QLabel>(p, "lbl_loading")->text(), "โหลดเสร็จ 0");
        EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "Total: 0 | Select: 0");
        EXPECT_EQ(widget<QPushButton>(p, "btn_load")->isEnabled(), step.file_button);
        EXPECT_EQ(widget<QPushButton>(p, "btn_load")->toolTip(), step.tip);
        EXPECT_TRUE(widget<QPushButton>(p, "btn_save")->isEnabled());
        if (!step.file_button) {
            // Called directly because a click on a disabled button does nothing. This way the
            // method's own refusal is tested, and the empty call list shows that no dialog was
            // opened.
            inside(p).start_file_selection();  // not even asked for a file
            EXPECT_TRUE(f.dialogs.calls.empty());
        }
    }
}

TEST_F(Panel, LoadingState) {
    // Without a good check first, the file button would stay disabled after the error too, and the
    // expectation that it comes back would fail.
    inside(p).on_link_checked(true, {});
    inside(p).set_loading(true, "x");
    EXPECT_EQ(widget<QProgressBar>(p, "progress")->maximum(), 0);  // animated
    EXPECT_FALSE(widget<QPushButton>(p, "btn_load")->isEnabled());
    EXPECT_FALSE(widget<QPushButton>(p, "btn_save")->isEnabled());
    EXPECT_EQ(widget<QLabel>(p, "lbl_loading")->text(), "x");
    // The error has to undo the loading state as well as show its box. A maximum left at 0 would
    // keep the bar moving, since Qt draws a bar with minimum and maximum 0 as busy.
    inside(p).on_error("พัง");
    EXPECT_EQ(widget<QLabel>(p, "lbl_loading")->text(), "Error");
    EXPECT_EQ(widget<QProgressBar>(p, "progress")->value(), 0);
    EXPECT_NE(widget<QProgressBar>(p, "progress")->maximum(), 0);
    EXPECT_TRUE(widget<QPushButton>(p, "btn_load")->isEnabled());
    ASSERT_EQ(f.dialogs.boxes().size(), 1u);
    EXPECT_EQ(f.dialogs.boxes()[0].kind, "error");
    EXPECT_EQ(f.dialogs.boxes()[0].title, "Error");
    EXPECT_EQ(f.dialogs.boxes()[0].text, "พัง");
}

TEST_F(Panel, DrawsEveryRowWithIconsTagsAndColours) {
    inside(p).on_link_checked(true, {});
    load_sample();
    ASSERT_EQ(inside(p).model->rowCount(), 5);
    EXPECT_EQ(widget<QLabel>(p, "lbl_loading")->text(), "โหลดเสร็จ 5");
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "Total: 5 | Select: 2");
    // For "add" and "dup" rows the icon follows the selected flag, while "no_person" and saved
    // rows have icons of their own. A row without a name shows an empty cell. Row 4 is left out
    // here and only has its colour and identifier checked below.
    const std::vector<QStringList> cells = {
        {"☑", "เพิ่ม", "1100000000001", "สมชาย ใจดี", "2024-03-05", ACT_HBV, "ปกติ"},
        {"☐", "⚠️ มี", "1100000000002", "สมหญิง", "2024-03-05", ACT_HBV, "ปกติ"},
        {"❌", "No Person", "1100000000003", "", "2024-03-05", ACT_HBV, "ปกติ"},
        {"✅", "Saved", "1100000000004", "saved one", "2024-03-05", ACT_HBV, "ปกติ"},
    };
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 7; ++c) EXPECT_EQ(cell(r, c), cells[r][c]) << r << "," << c;
    }
    // The colour follows the status alone in a full drawing: the saved row 3 has the same blue as
    // the unsaved "add" rows 0 and 4.
    const QStringList colours{"#3498db", "#e74c3c", "#808080", "#3498db", "#3498db"};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(colour(r), colours[r]) << r;
        // With no search active, the identifier equals the table row.
        EXPECT_EQ(inside(p).model->index(r, 0).data(ClaimTableModel::IdRole).toString(),
                  QString::number(r));
    }
    EXPECT_TRUE(widget<QPushButton>(p, "btn_load")->isEnabled());
}

TEST_F(Panel, SearchFiltersByCidOrNameLowerCasedNotTrimmed) {
    load_sample();
    type_search("SMITH");
    ASSERT_EQ(inside(p).model->rowCount(), 1);
    EXPECT_EQ(cell(0, 2), "3100000000005");
    type_search("john");
    EXPECT_EQ(inside(p).model->rowCount(), 1);
    // Every sample CID has ten zeros in a row, so a match anywhere inside the CID finds all five.
    type_search("000000000");
    EXPECT_EQ(inside(p).model->rowCount(), 5);
    type_search(" ใจดี");  // the leading space belongs to the search
    EXPECT_EQ(inside(p).model->rowCount(), 1);
    // If the search were trimmed, "1100" would find rows 0 to 3. With its leading space it matches
    // neither a CID nor a name.
    type_search(" 1100");
    EXPECT_EQ(inside(p).model->rowCount(), 0);
    // The totals describe the whole list, not the filtered view: no row is shown here, yet five
    // are counted and the two selected ones stay selected.
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "Total: 5 | Select: 2");
    EXPECT_EQ(widget<QLabel>(p, "lbl_loading")->text(), "โหลดเสร็จ 5");
    type_search("3100000000005");
    ASSERT_EQ(inside(p).model->rowCount(), 1);
    // The identifier stays the row's index in the list, whatever the filter shows.
    EXPECT_EQ(inside(p).model->index(0, 0).data(ClaimTableModel::IdRole).toString(), "4");
}

TEST_F(Panel, FirstColumnClicks) {
    load_sample();
    // The click must change the list entry as well as the icon, and the summary with them: rows 0
    // and 4 were selected, so the count goes from 2 to 1.
    click(0, 0);  // add: unselect
    EXPECT_EQ(cell(0, 0), "☐");
    EXPECT_FALSE((*inside(p).data_rows)[0].selected);
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "Total: 5 | Select: 1");
    EXPECT_EQ(selected_table_row(), 0);  // the table's own selection still follows the press

    click(1, 0);  // dup: chosen by hand
    EXPECT_TRUE((*inside(p).data_rows)[1].selected);
    EXPECT_EQ(cell(1, 0), "☑");
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "Total: 5 | Select: 2");

    click(2, 0);  // no_person: nothing but the selection
    click(3, 0);  // saved: nothing but the selection
    EXPECT_EQ(selected_table_row(), 3);
    EXPECT_FALSE((*inside(p).data_rows)[2].selected);
    EXPECT_FALSE((*inside(p).data_rows)[3].selected);
    EXPECT_EQ(cell(2, 0), "❌");
    EXPECT_EQ(cell(3, 0), "✅");

    // Row 4 is a selected "add" row, so a click in its first column would have unselected it. In
    // the CID column it must not.
    click(4, 2);  // not the first column
    EXPECT_TRUE((*inside(p).data_rows)[4].selected);

    // A chosen "dup" row keeps showing "☑" when the table is drawn anew.
    inside(p).render_tree();
    EXPECT_EQ(cell(1, 0), "☑");
    EXPECT_EQ(colour(1), "#e74c3c");
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "Total: 5 | Select: 2");

    // A click below the last row changes nothing.
    const QPoint below(centre(4, 0).x(), widget<QTableView>(p, "tree")->viewport()->height() - 2);
    // Makes sure that the point really lies under the last row. If the rows filled the viewport,
    // the click would hit one of them and the check after it would mean something else.
    ASSERT_LT(widget<QTableView>(p, "tree")->rowAt(below.y()), 0);
    QTest::mouseClick(widget<QTableView>(p, "tree")->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "Total: 5 | Select: 2");
}

TEST_F(Panel, CheckAllTouchesUnsavedAddRowsOnly) {
    load_sample();
    // The count runs 2, 3, 1, 3: the click adds the dup row to rows 0 and 4, the untick removes
    // those two and leaves the dup row, and the tick brings them back.
    click(1, 0);                               // choose the dup row by hand
    widget<QCheckBox>(p, "chk_all")->click();  // untick
    EXPECT_FALSE(widget<QCheckBox>(p, "chk_all")->isChecked());
    EXPECT_FALSE((*inside(p).data_rows)[0].selected);
    EXPECT_FALSE((*inside(p).data_rows)[4].selected);
    EXPECT_TRUE((*inside(p).data_rows)[1].selected);
    EXPECT_FALSE((*inside(p).data_rows)[3].selected);
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "Total: 5 | Select: 1");
    widget<QCheckBox>(p, "chk_all")->click();
    EXPECT_TRUE((*inside(p).data_rows)[0].selected);
    EXPECT_TRUE((*inside(p).data_rows)[4].selected);
    EXPECT_FALSE((*inside(p).data_rows)[3].selected);  // saved rows stay as they are
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), "Total: 5 | Select: 3");
}

TEST_F(Panel, ContextMenuAndResults) {
    load_sample();
    click(1, 3);  // select the dup row
    ASSERT_EQ(selected_table_row(), 1);

    // A right press on another row selects that row and opens the menu for it, so the menu
    // never changes a row the user is not pointing at.
    click(4, 3, Qt::RightButton);
    // The menu is already visible when the click returns, so it opens without blocking the test.
    EXPECT_TRUE(widget<QMenu>(p, "context_menu")->isVisible());
    EXPECT_EQ(selected_table_row(), 4);
    widget<QMenu>(p, "context_menu")->actions()[1]->trigger();
    // Triggering an action from code does not close the menu. Left open, it would make the later
    // check for "no menu" fail.
    widget<QMenu>(p, "context_menu")->close();
    EXPECT_EQ((*inside(p).data_rows)[4].result, "abnormal");
    EXPECT_EQ(cell(4, 6), "ผิดปกติ");
    EXPECT_EQ((*inside(p).data_rows)[1].result, "normal");

    // Below the last row: no menu, and the selection stays.
    const QPoint below(10, widget<QTableView>(p, "tree")->viewport()->height() - 2);
    QTest::mouseClick(widget<QTableView>(p, "tree")->viewport(), Qt::RightButton, {}, below);
    EXPECT_FALSE(widget<QMenu>(p, "context_menu")->isVisible());
    EXPECT_EQ(selected_table_row(), 4);

    click(1, 3);
    // The handler changes the rows selected in the table, whatever their checkbox shows. The menu
    // actions lead to the same change, as the trigger below confirms.
    inside(p).set_result_bulk("abnormal");
    EXPECT_EQ((*inside(p).data_rows)[1].result, "abnormal");
    EXPECT_EQ(cell(1, 6), "ผิดปกติ");
    widget<QMenu>(p, "context_menu")->actions()[0]->trigger();
    EXPECT_EQ(cell(1, 6), "ปกติ");

    // Row 2 has no person and row 3 is already saved, so their results are locked even when the
    // row is selected.
    for (const int locked : {2, 3}) {
        click(locked, 3);
        inside(p).set_result_bulk("abnormal");
        EXPECT_EQ((*inside(p).data_rows)[locked].result, "normal") << locked;
    }
    widget<QTableView>(p, "tree")->clearSelection();
    inside(p).set_result_bulk("abnormal");  // nothing selected: nothing happens
    EXPECT_EQ((*inside(p).data_rows)[0].result, "normal");
}

TEST_F(Panel, SavedMarkTakesItsColourUntilTheNextDrawing) {
    load_sample();
    (*inside(p).data_rows)[0].saved = true;
    (*inside(p).data_rows)[0].selected = false;
    // The argument is an index into data_rows, whose flags are set before the call as they would
    // be after a save. Only this call gives the yellow; a full drawing goes back to the status
    // colour.
    inside(p).show_row_saved(0);
    EXPECT_EQ(cell(0, 0), "✅");
    EXPECT_EQ(cell(0, 1), "Saved");
    EXPECT_EQ(colour(0), "#f1c40f");
    type_search("1100");
    EXPECT_EQ(cell(0, 0), "✅");
    EXPECT_EQ(colour(0), "#3498db");
    type_search("SMITH");
    // Table row 0 now shows list entry 4, so the 0 passed here must not be taken for a table row.
    inside(p).show_row_saved(0);  // hidden by the search: nothing to draw
    EXPECT_EQ(inside(p).model->rowCount(), 1);
}

// Loads through the file button, without a JHCIS connection.
class PanelLoad : public Panel {
  protected:
    // The default password is the same as in choose(), so a test that passes none gets a zip that
    // its scripted answer opens.
    QString zip(const QString& name, const std::vector<ZipMember>& members,
                const QString& pw = "pw10953") {
        const QString path = f.dir.filePath(name);
        make_zip(path, members, pw);
        return path;
    }
    QByteArray book(int lines) {
        std::vector<XRow> rows{claims_header()};
        for (int i = 0; i < lines; ++i) {
            // CIDs run upwards from 1100000000000. A 13-digit whole number is held exactly by a
            // double, so the numeric cell loses no digit.
            rows.push_back(claims_line(XCell::num(1100000000000.0 + i), "n",
                                       XCell::date_cell(2024, 3, 5), ACT_HBV));
        }
        return make_xlsx(rows);
    }
    void choose(const QString& path, const QString& pw = "pw10953") {
        // Both answers must be queued before the click, because the click opens the dialogs that
        // take them. The good check comes before it too, as a disabled button ignores click().
        f.dialogs.file_answers.push_back(path);
        f.dialogs.text_answers.push_back(pw);
        inside(p).on_link_checked(true, {});
        widget<QPushButton>(p, "btn_load")->click();
    }
};

TEST_F(PanelLoad, LoadThenAFailedLoadKeepsEverything) {
    choose(zip("good.zip", {{"claims.xlsx", book(3)}}));
    // The click returns while the load is still running. Its outcome reaches the panel only during
    // the wait below.
    EXPECT_TRUE(inside(p).is_loading);
    EXPECT_FALSE(widget<QPushButton>(p, "btn_load")->isEnabled());
    ASSERT_TRUE(f.wait_for_load());
    ASSERT_EQ(inside(p).model->rowCount(), 3);
    EXPECT_EQ(widget<QLabel>(p, "lbl_loading")->text(), "โหลดเสร็จ 3");
    EXPECT_EQ(cell(0, 1), "No Person");
    // data_rows is used as a pointer, so the later comparison asks whether the panel still holds
    // the same list, not merely an equal one.
    const auto rows_before = inside(p).data_rows;

    // The extension is matched with its case: "claims.XLSX" does not count as a workbook, so the
    // load ends with an error after the zip was opened.
    choose(zip("bad.zip", {{"claims.XLSX", book(1)}}));
    ASSERT_TRUE(f.wait_for_load());
    EXPECT_EQ(widget<QLabel>(p, "lbl_loading")->text(), "Error");
    ASSERT_FALSE(f.dialogs.boxes().empty());
    EXPECT_EQ(f.dialogs.boxes().back().title, "Error");
    EXPECT_EQ(f.dialogs.boxes().back().text, "ไม่พบไฟล์ Excel");
    EXPECT_EQ(inside(p).data_rows, rows_before);
    EXPECT_EQ(inside(p).model->rowCount(), 3);
    EXPECT_TRUE(widget<QPushButton>(p, "btn_load")->isEnabled());
}

TEST_F(PanelLoad, TheFileButtonWaitsForRunningWork) {
    inside(p).on_link_checked(true, {});
    load_sample();
    // Set by hand, so the panel believes that a load is running while no worker exists that could
    // end it during the test.
    inside(p).is_loading = true;
    inside(p).set_loading(true, "กำลังอ่านไฟล์และตรวจสอบลึก...");
    // Typing while a load runs filters the previous rows and ends the animation...
    type_search("SMITH");
    EXPECT_EQ(inside(p).model->rowCount(), 1);
    EXPECT_NE(widget<QProgressBar>(p, "progress")->maximum(), 0);
    // This must hold for the next step to prove anything: a click on a disabled button would be
    // ignored without reaching the panel's check of is_loading.
    ASSERT_TRUE(widget<QPushButton>(p, "btn_load")->isEnabled());
    // ...but the then enabled file button still does nothing.
    widget<QPushButton>(p, "btn_load")->click();
    EXPECT_TRUE(inside(p).is_loading);
    inside(p).is_loading = false;
    *f.window->is_saving = true;
    // The two flags are tried one at a time: is_loading is false again, so here the window's
    // is_saving alone has to stop the selection.
    inside(p).start_file_selection();
    *f.window->is_saving = false;
    EXPECT_TRUE(f.dialogs.calls.empty());

    // A cancelled intake leaves the tab as it was.
    inside(p).start_file_selection();
    EXPECT_FALSE(inside(p).is_loading);
    EXPECT_EQ(widget<QLabel>(p, "lbl_loading")->text(), "โหลดเสร็จ 5");
    EXPECT_EQ(inside(p).model->rowCount(), 1);
}

TEST_F(PanelLoad, ALogoutDuringTheLoadDropsItsPosts) {
    // The large workbook gives the worker enough to do that the logout can fall within the load.
    choose(zip("good.zip", {{"claims.xlsx", book(2000)}}));
    ASSERT_TRUE(inside(p).is_loading);
    f.window->show_login_screen();
    // First the worker has to finish, then the event loop has to run: only then has anything it
    // posted had its chance to reach the panel or open a box.
    wait_for_foreground_tasks();
    QApplication::processEvents();
    // The window has let go of the panel, so the checks from here on go through f and leave p
    // alone.
    EXPECT_EQ(f.window->import_panel, nullptr);
    EXPECT_TRUE(f.dialogs.boxes().empty());
}
