// The screenings that did not count in the outreach window of the HDC tab: the unit's rows only,
// on a store of two units, with why; the search narrowing the pages, their counts and the page
// save; and the window opened again after the missing diagnosis was keyed.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "common/tasks.h"
#include "hdc/hdc43_files_frame.h"
#include "hdc/hdc_store.h"
#include "hdc/not_counted_view.h"
#include "hdc/worklist_view.h"
#include "not_counted_store.h"
#include "support/find_widget.h"
#include "support/scripted_dialogs.h"
#include "support/test_https.h"
#include "support/xlsx_readback.h"

namespace meridan {
namespace {

using test::widget;

// Each test gets a fresh store file in a temporary directory and a panel for unit 07001 that reads
// it. The test then drives the panel through its widgets, found by object name, and dialogs are
// answered from a script.
class NotCountedViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        context.settings = https.deployment().settings();
        context.dialogs = &dialogs;
        // Pins today to the first day of fiscal year 2026, so the pages and their texts don't
        // depend on when the test runs.
        context.clock = fixed_clock(QDateTime(QDate(2025, 10, 1), QTime(9, 0)));
        context.work_dir = dir.path();
        {
            // The inner block closes this store before the panel is built on the same directory.
            HdcStore store(dir.filePath("local_hdc.db"));
            test::write_not_counted_store(store, true);
        }
        panel = std::make_unique<HDC43FilesFrame>(nullptr, QStringLiteral("07001"), context);
    }
    void TearDown() override {
        // The panel goes first, then the wait lets background tasks finish while the directory,
        // server and dialogs still exist.
        panel.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return running_task_count() == 0; }, 10000));
    }
    WorklistView* open_list() {
        QTest::mouseClick(widget<QPushButton>(panel.get(), "btn_worklist"), Qt::LeftButton);
        // The list is looked up only after the button is enabled again, or after ten seconds. A
        // missing list comes back as null, so callers assert on the result.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return widget<QPushButton>(panel.get(), "btn_worklist")->isEnabled(); }, 10000));
        return panel->findChild<WorklistView*>(QStringLiteral("WorklistView"));
    }
    /// The texts of column `col` of a table, top to bottom.
    static QStringList column(QTableView* table, int col) {
        QStringList out;
        for (int r = 0; r < table->model()->rowCount(); ++r)
            out << table->model()->index(r, col).data().toString();
        return out;
    }

    // Members are destroyed in reverse order, so the directory outlives the panel and everything
    // else that may use its files.
    QTemporaryDir dir;
    test::TestHttpsServer https;
    test::ScriptedDialogs dialogs;
    AppContext context;
    std::unique_ptr<HDC43FilesFrame> panel;
};

TEST_F(NotCountedViewTest, TheUnitsLeftOutScreeningsWithWhyThenAgainOnceTheDiagnosisIsKeyed) {
    WorklistView* view = open_list();
    ASSERT_NE(view, nullptr);
    auto* tabs = widget<QTabWidget>(view, "tabs_worklist");
    auto* nc = widget<NotCountedView>(view, "NotCountedView");
    const int at = tabs->indexOf(nc);
    // The indicator pages take tabs 0 to INDICATOR_COUNT - 1, so this tab comes right after them.
    // The index is used again below.
    ASSERT_EQ(at, int(INDICATOR_COUNT));
    EXPECT_EQ(tabs->tabText(at), QStringLiteral("ผลงานที่ไม่ถูกนับ (10)"));

    // Only 07001's rows, though 07002 has screenings of every kind in the store.
    const std::array<QStringList, 4> pids = {QStringList{"2", "11", "3", "4"},
                                             QStringList{"12", "1", "5"}, QStringList{"99", "98"},
                                             QStringList{"4"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto* table = widget<QTableView>(nc, QStringLiteral("tbl_not_counted_%1").arg(i));
        // Column 3 holds the PID, and the row order is checked too. The four pages have 4 + 3 + 2
        // + 1 rows, the 10 of the tab's title; PID 4 is on two pages and counts twice.
        EXPECT_EQ(column(table, 3), pids[std::size_t(i)]);
        for (const QString& reason : column(table, 10)) EXPECT_FALSE(reason.isEmpty());
    }
    // 4 left out of 11 means 7 screenings counted on this page.
    EXPECT_EQ(widget<QLabel>(nc, "lbl_not_counted_count_0")->text(),
              QStringLiteral("ไม่ถูกนับ 4 จาก 11 รายการ"));
    EXPECT_TRUE(widget<QLabel>(nc, "lbl_not_counted_numbers_0")
                    ->text()
                    .contains(QStringLiteral("ไม่แสดงผลงานของหน่วยบริการอื่นในคลังข้อมูล 2 รายการ")));
    auto* cervical = widget<QTableView>(nc, "tbl_not_counted_1");
    EXPECT_EQ(cervical->model()->index(0, 1).data().toString(), QStringLiteral("2025-10-15"));
    EXPECT_EQ(cervical->model()->index(0, 2).data().toString(), QStringLiteral("1B0046"));
    // The reason names the visit by PID and SEQ, the same keys the diagnosis is inserted under
    // further down.
    EXPECT_TRUE(cervical->model()->index(0, 10).data().toString().contains(
        QStringLiteral("(PID 12, SEQ 1) ไม่มีรหัสวินิจฉัย")));

    // The search box of the window narrows these pages and their counts, and the page save
    // follows it.
    widget<QLineEdit>(view, "ent_worklist_search")->setText(QStringLiteral("HN12"));
    // Checked without waiting: the filter has to be applied by the time setText returns.
    EXPECT_EQ(cervical->model()->rowCount(), 1);
    EXPECT_EQ(widget<QTableView>(nc, "tbl_not_counted_0")->model()->rowCount(), 0);
    // The search leaves the totals at 3 of 5 and only adds its own number of hits.
    EXPECT_EQ(widget<QLabel>(nc, "lbl_not_counted_count_1")->text(),
              QStringLiteral("ไม่ถูกนับ 3 จาก 5 รายการ (ค้นหา \"HN12\" พบ 1 รายการ)"));
    // The page save writes the page on show, so both the outer tab and the inner one must be
    // selected first.
    tabs->setCurrentIndex(at);
    widget<QTabWidget>(nc, "tabs_not_counted")->setCurrentIndex(1);
    // The answer has to be queued before the click that opens the save dialog.
    dialogs.save_answers.push_back(dir.filePath("cervical.xlsx"));
    widget<QPushButton>(view, "btn_export_page")->click();
    EXPECT_EQ(dialogs.boxes().back().kind, QStringLiteral("information"));
    test::expect_private_workbook(dir.filePath("cervical.xlsx"));
    const test::ReadBack page = test::read_xlsx_with_openpyxl(dir.filePath("cervical.xlsx"));
    ASSERT_EQ(page.sheet_names.size(), 1);
    const QJsonArray rows = page.rows(page.sheet_names[0]);
    EXPECT_TRUE(rows[0].toArray()[0].toString().contains(QStringLiteral("ผลงานที่ไม่ถูกนับ")));
    EXPECT_EQ(rows.last().toArray()[3].toString(), QStringLiteral("12"));
    // The heading sits directly above the last row, so the sheet has one data row, PID 12, and the
    // save followed the search.
    EXPECT_EQ(rows[rows.size() - 2].toArray()[0].toString(), QStringLiteral("ลำดับ"));

    widget<QLineEdit>(view, "ent_worklist_search")->clear();
    // The answer has no extension, yet the workbook is read back as all.xlsx: the save adds the
    // suffix.
    dialogs.save_answers.push_back(dir.filePath("all"));
    widget<QPushButton>(view, "btn_export_all")->click();
    const test::ReadBack all = test::read_xlsx_with_openpyxl(dir.filePath("all.xlsx"));
    ASSERT_EQ(all.sheet_names.size(), 4);
    // With this tab on show, saving all gives its four pages and none of the outreach lists.
    for (const QString& name : all.sheet_names)
        EXPECT_TRUE(name.startsWith(QStringLiteral("ไม่ถูกนับ"))) << name.toStdString();
    // Opening, searching and saving have sent nothing to the server.
    EXPECT_TRUE(https.requests().empty());

    // The unit keys the missing diagnosis and exports again: opened again, the window no longer
    // lists that screening, and the page counts it.
    {
        // Closed again at the end of the block, so the row is in the file before the list is
        // reopened.
        HdcStore store(dir.filePath("local_hdc.db"));
        store.exec(
            "INSERT INTO diagnosis_opd (hospcode, pid, seq, diagcode) "
            "VALUES ('07001', '12', '1', 'Z124')");
    }
    view = open_list();
    ASSERT_NE(view, nullptr);
    // Looked up again from the reopened view, since the earlier pointer belongs to the previous
    // one.
    nc = widget<NotCountedView>(view, "NotCountedView");
    EXPECT_EQ(column(widget<QTableView>(nc, "tbl_not_counted_1"), 3), (QStringList{"1", "5"}));
    // The page had 5 - 3 = 2 counted screenings; the one of PID 12 makes 3.
    EXPECT_EQ(nc->pages()->pages[1].counted, 3);
    EXPECT_EQ(widget<QTabWidget>(view, "tabs_worklist")->tabText(at),
              QStringLiteral("ผลงานที่ไม่ถูกนับ (9)"));
}

}  // namespace
}  // namespace meridan
