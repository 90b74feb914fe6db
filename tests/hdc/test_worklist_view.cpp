// The outreach list in the HDC tab: the button that needs no ZIP, the four pages with their
// counts, the search, saving a page or all four, and the store that is not there yet.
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
#include "hdc/worklist_view.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"
#include "support/scripted_dialogs.h"
#include "support/test_https.h"
#include "support/xlsx_readback.h"
#include "worklist_store.h"

namespace meridan {
namespace {

using meridan::test::inside;
using test::widget;

// Drives the HDC panel through its real widgets against a temporary work folder, with dialogs
// answered by a script and HTTPS settings that point at a local test server. Each test fills
// `local_hdc.db` in that folder, presses the list button and reads labels, table models and saved
// workbooks back. The store has to be written before the press, because the list is built from
// what the file then holds. The expected figures follow from the rows of `write_worklist_store`
// and from the fixed clock.
class WorklistViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        context.settings = https.deployment().settings();
        context.dialogs = &dialogs;
        // 1 October 2025 is the first day of the fiscal year that ends on 30 September 2026,
        // Buddhist year 2026 + 543 = 2569. A day earlier the title and the counts would belong to
        // 2568.
        context.clock = fixed_clock(QDateTime(QDate(2025, 10, 1), QTime(9, 0)));
        context.work_dir = dir.path();
        panel = std::make_unique<HDC43FilesFrame>(nullptr, QStringLiteral("07001"), context);
    }
    void TearDown() override {
        // The panel goes while the dialogs and the context it was built with still exist; the wait
        // then lets background tasks end before the fixture's members are destroyed.
        panel.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return running_task_count() == 0; }, 10000));
    }
    /// Presses the button and waits for the list's window.
    WorklistView* open_list() {
        QTest::mouseClick(widget<QPushButton>(panel.get(), "btn_worklist"), Qt::LeftButton);
        // The button being enabled again marks the end of the work. A timeout only records a
        // failure and the function still returns, so callers check the pointer for null.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return widget<QPushButton>(panel.get(), "btn_worklist")->isEnabled(); }, 10000));
        return inside(panel).worklist_view();
    }

    QTemporaryDir dir;
    test::TestHttpsServer https;
    test::ScriptedDialogs dialogs;
    AppContext context;
    std::unique_ptr<HDC43FilesFrame> panel;
};

TEST_F(WorklistViewTest, ShowsFourPagesFromTheStoreAlone) {
    // No store yet: a warning, and no empty store is made.
    QTest::mouseClick(widget<QPushButton>(panel.get(), "btn_worklist"), Qt::LeftButton);
    // There is no wait here: the warning must already be recorded when the click returns.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].kind, QStringLiteral("warning"));
    EXPECT_FALSE(QFile::exists(dir.filePath("local_hdc.db")));
    EXPECT_EQ(inside(panel).worklist_view(), nullptr);

    {
        // The block ends this store object before the panel opens the same file.
        HdcStore store(dir.filePath("local_hdc.db"));
        test::write_worklist_store(store);
    }
    // Drops the earlier warning, so that the check for no boxes below speaks of this opening
    // alone.
    dialogs.calls.clear();
    WorklistView* view = open_list();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(
        widget<QLabel>(view, "lbl_worklist_title")->text().contains(QStringLiteral("2569")));
    // Colon has 8 targets: persons 1 and 14 share a CID and count once, while 4 and 5 without a
    // CID count separately. Persons 2, 5 and 11 are screened, which leaves 5; persons 1 and 10
    // were 49 at their test, so it does not count. Person 8 is out of the hepatitis B page for the
    // B181 diagnosis but in the hepatitis C one, hence 10 and 11 targets.
    const std::array<QString, 4> counts = {
        QStringLiteral("ยังไม่ได้คัดกรอง 5 จาก 8 ราย"), QStringLiteral("ยังไม่ได้คัดกรอง 1 จาก 3 ราย"),
        QStringLiteral("ยังไม่ได้คัดกรอง 10 จาก 10 ราย"), QStringLiteral("ยังไม่ได้คัดกรอง 10 จาก 11 ราย")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(widget<QLabel>(view, QStringLiteral("lbl_count_%1").arg(i))->text(),
                  counts[std::size_t(i)]);
    }
    QAbstractItemModel* colon = widget<QTableView>(view, "tbl_worklist_0")->model();
    ASSERT_EQ(colon->rowCount(), 5);
    EXPECT_EQ(colon->index(0, 1).data().toString(), QStringLiteral("1"));
    EXPECT_EQ(colon->index(0, 3).data().toString(), QStringLiteral("สม*** ใจ***"));
    EXPECT_EQ(colon->index(0, 8).data().toString(), QStringLiteral("3"));
    // The fourth row is person 8, whose test on 2020-01-01 lies before the fiscal year: it is
    // shown as a date, yet the person stays on the list.
    EXPECT_EQ(colon->index(3, 10).data().toString(), QStringLiteral("2020-01-01"));

    // The search narrows every page; the counts keep those of the whole list and say how many
    // the search shows.
    widget<QLineEdit>(view, "ent_worklist_search")->setText(QStringLiteral("HN10"));
    // Only person 10 matches; person 1 has HN1, which does not contain the search text.
    EXPECT_EQ(colon->rowCount(), 1);
    EXPECT_EQ(widget<QTableView>(view, "tbl_worklist_1")->model()->rowCount(), 0);
    EXPECT_EQ(widget<QLabel>(view, "lbl_count_0")->text(),
              counts[0] + QStringLiteral(" · ตรงกับคำค้น 1 ราย"));
    widget<QLineEdit>(view, "ent_worklist_search")->clear();
    EXPECT_EQ(colon->rowCount(), 5);
    EXPECT_EQ(widget<QLabel>(view, "lbl_count_0")->text(), counts[0]);

    // One page, then all four, through the file dialog; private files, one sheet per indicator.
    widget<QTabWidget>(view, "tabs_worklist")->setCurrentIndex(1);
    dialogs.save_answers.push_back(dir.filePath("cervical.xlsx"));
    widget<QPushButton>(view, "btn_export_page")->click();
    EXPECT_EQ(dialogs.boxes().back().kind, QStringLiteral("information"));
    test::expect_private_workbook(dir.filePath("cervical.xlsx"));
    const test::ReadBack page = test::read_xlsx_with_openpyxl(dir.filePath("cervical.xlsx"));
    ASSERT_EQ(page.sheet_names.size(), 1);
    const QJsonArray rows = page.rows(page.sheet_names[0]);
    EXPECT_TRUE(rows[0].toArray()[0].toString().contains(QStringLiteral("07001")));
    // The cervical page holds one person, so the last row is person 7. The test of 2021-09-01 is
    // too old to count, whereas person 6's of 2022-03-01 still does.
    EXPECT_EQ(rows.last().toArray()[1].toString(), QStringLiteral("7"));
    EXPECT_EQ(rows.last().toArray()[10].toString(), QStringLiteral("2021-09-01"));

    // The name is given without a suffix, and the workbook is expected at `all.xlsx`.
    dialogs.save_answers.push_back(dir.filePath("all"));
    widget<QPushButton>(view, "btn_export_all")->click();
    test::expect_private_workbook(dir.filePath("all.xlsx"));
    const test::ReadBack all = test::read_xlsx_with_openpyxl(dir.filePath("all.xlsx"));
    ASSERT_EQ(all.sheet_names.size(), 4);
    for (const QString& name : all.sheet_names) {
        // The personal-data notice may stand in any row of a sheet, but must be in its first
        // column.
        bool notice = false;
        for (const auto& r : all.rows(name))
            notice = notice || r.toArray()[0].toString().contains(QStringLiteral("ข้อมูลส่วนบุคคล"));
        EXPECT_TRUE(notice) << name.toStdString();
    }
    EXPECT_TRUE(https.requests().empty());  // nothing of the list goes anywhere

    // Without JHCIS set the names stay stored and nothing says a lookup failed.
    EXPECT_TRUE(view->worklist()->names_note.isEmpty());
}

TEST_F(WorklistViewTest, AFailedNameLookupKeepsTheStoredNamesAndSaysSo) {
    {
        HdcStore store(dir.filePath("local_hdc.db"));
        test::write_worklist_store(store);
    }
    JhcisConnectionSettings nowhere;
    nowhere.host = QStringLiteral("127.0.0.1");
    // Nothing listens on this port, so the name lookup fails without needing a database server.
    nowhere.port = test::closed_port();
    nowhere.user = QStringLiteral("root");
    nowhere.database = QStringLiteral("jhcisdb");
    SharedDbEngine engine;
    engine.set(std::make_shared<DbEngine>(nowhere));
    panel->set_jhcis(engine);
    WorklistView* view = open_list();
    ASSERT_NE(view, nullptr);
    // The failure must not open a box; it is told in the note label of the list's window.
    EXPECT_TRUE(dialogs.boxes().empty());
    const QString note = widget<QLabel>(view, "lbl_worklist_note")->text();
    EXPECT_TRUE(note.contains(QStringLiteral("JHCIS"))) << note.toStdString();
    EXPECT_EQ(widget<QTableView>(view, "tbl_worklist_0")->model()->index(0, 3).data().toString(),
              QStringLiteral("สม*** ใจ***"));
}

}  // namespace
}  // namespace meridan
