// The outreach list as a user of one unit goes through it on a store that holds two units: open
// it over the tab, read the numbers, search, save the page the search shows, clear the search and
// save again, save a hepatitis page, close the window and open it once more.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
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

using test::widget;

/// The title lines of a saved sheet (the first cells above the headings) and its data rows.
struct Saved {
    QStringList title;
    QStringList headings;
    QList<QJsonArray> rows;
};

Saved read_sheet(const QString& path) {
    const test::ReadBack book = test::read_xlsx_with_openpyxl(path);
    Saved s;
    if (book.sheet_names.size() != 1) return s;
    bool in_rows = false;
    for (const auto& r : book.rows(book.sheet_names[0])) {
        const QJsonArray row = r.toArray();
        const QString a = row[0].toString();
        if (in_rows) {
            s.rows << row;
        } else if (a == QStringLiteral("ลำดับ")) {
            in_rows = true;
            for (const auto& h : row) s.headings << h.toString();
        } else {
            s.title << a;
        }
    }
    return s;
}

class WorklistJourney : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        context.settings = https.deployment().settings();
        context.dialogs = &dialogs;
        context.clock = fixed_clock(QDateTime(QDate(2025, 10, 1), QTime(9, 0)));
        context.work_dir = dir.path();
        {
            HdcStore store(dir.filePath("local_hdc.db"));
            test::write_worklist_store(store);
            // Another unit's persons in the same store: two in the colon target, one of them with
            // the pid of one of ours, and one whose FIT would take ours off if units mixed.
            store.exec(
                "INSERT INTO person (hospcode, pid, cid, hn, name, lname, sex, birth, hid, "
                "typearea, discharge, nation) VALUES "
                "('07002', '1', 'd1', 'HNX1', 'อื่***', 'หน่***', '1', '19600101', NULL, '1', '9', "
                "'099'), "
                "('07002', '40', NULL, 'HNX40', 'อื่***', 'หน่***', '1', '19600101', NULL, '1', "
                "'9', '099')");
        }
        panel = std::make_unique<HDC43FilesFrame>(nullptr, QStringLiteral("07001"), context);
        panel->setGeometry(40, 30, 700, 520);
        panel->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        panel.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return running_task_count() == 0; }, 10000));
    }
    WorklistView* open_list() {
        QTest::mouseClick(widget<QPushButton>(panel.get(), "btn_worklist"), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return widget<QPushButton>(panel.get(), "btn_worklist")->isEnabled(); }, 10000));
        QApplication::processEvents();
        return test::inside(panel.get()).worklist_view();
    }
    QString save_page(WorklistView* view, const QString& name) {
        dialogs.save_answers.push_back(dir.filePath(name));
        widget<QPushButton>(view, "btn_export_page")->click();
        return dir.filePath(name);
    }

    QTemporaryDir dir;
    test::TestHttpsServer https;
    test::ScriptedDialogs dialogs;
    AppContext context;
    std::unique_ptr<HDC43FilesFrame> panel;
};

TEST_F(WorklistJourney, journey_OneUnitsListSearchedSavedAndOpenedAgain) {
    WorklistView* view = open_list();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_TRUE(widget<QLabel>(view, "lbl_worklist_title")->text().contains("07001"));

    // Only 07001's persons; 07002's two colon target rows are said to be left out.
    QAbstractItemModel* colon = widget<QTableView>(view, "tbl_worklist_0")->model();
    ASSERT_EQ(colon->rowCount(), 5);
    for (int r = 0; r < colon->rowCount(); ++r)
        EXPECT_FALSE(colon->index(r, 2).data().toString().startsWith("HNX")) << r;
    EXPECT_EQ(widget<QLabel>(view, "lbl_count_0")->text(),
              QStringLiteral("ยังไม่ได้คัดกรอง 5 จาก 8 ราย"));
    EXPECT_EQ(widget<QLabel>(view, "lbl_numbers_0")->text(),
              QStringLiteral("คัดกรองแล้วในกลุ่มเป้าหมาย 3 ราย, คัดกรองแล้วนอกกลุ่มเป้าหมาย 0 ราย "
                             "(ไม่รวมแถวกลุ่มเป้าหมายของหน่วยบริการอื่นในคลังข้อมูล 2 แถว)"));
    EXPECT_EQ(widget<QLabel>(view, "lbl_window_0")->text(),
              QStringLiteral("นับการคัดกรองในปีงบประมาณนี้ (2569)"));
    EXPECT_EQ(widget<QLabel>(view, "lbl_window_1")->text(),
              QStringLiteral("นับการคัดกรองในปีงบประมาณนี้และ 4 ปีงบประมาณก่อนหน้า (2565-2569)"));
    EXPECT_EQ(widget<QLabel>(view, "lbl_window_2")->text(),
              QStringLiteral("นับการคัดกรองทุกปีที่มีในคลังข้อมูล"));

    // A search: the count says how many it shows, and the page save holds those alone.
    widget<QLineEdit>(view, "ent_worklist_search")->setText(QStringLiteral("HN1"));
    ASSERT_EQ(colon->rowCount(), 2);  // HN1 and HN10
    EXPECT_EQ(widget<QLabel>(view, "lbl_count_0")->text(),
              QStringLiteral("ยังไม่ได้คัดกรอง 5 จาก 8 ราย · ตรงกับคำค้น 2 ราย"));
    const Saved searched = read_sheet(save_page(view, "searched.xlsx"));
    ASSERT_EQ(searched.rows.size(), 2);
    EXPECT_EQ(searched.rows[0][2].toString(), QStringLiteral("HN1"));
    EXPECT_EQ(searched.rows[1][2].toString(), QStringLiteral("HN10"));
    EXPECT_TRUE(searched.title.contains(QStringLiteral("เฉพาะรายที่ตรงกับคำค้น \"HN1\": 2 ราย")));
    // The time is that of the list's computation, and says so.
    EXPECT_TRUE(searched.title.contains(QStringLiteral("รายชื่อคำนวณเมื่อ 2025-10-01 09:00:00")));
    for (const QString& line : searched.title)
        EXPECT_FALSE(line.contains(QStringLiteral("บันทึกเมื่อ")));

    // The search cleared, the next page save holds the whole page again.
    widget<QLineEdit>(view, "ent_worklist_search")->clear();
    const Saved whole = read_sheet(save_page(view, "whole.xlsx"));
    EXPECT_EQ(whole.rows.size(), 5);
    for (const QString& line : whole.title) EXPECT_FALSE(line.contains(QStringLiteral("คำค้น")));
    EXPECT_TRUE(whole.headings.contains(QStringLiteral("คัดกรองครั้งล่าสุด")));

    // A hepatitis page has no "last screening" column: any stored year counts there.
    widget<QTabWidget>(view, "tabs_worklist")->setCurrentIndex(2);
    EXPECT_FALSE(widget<QTableView>(view, "tbl_worklist_2")
                     ->model()
                     ->headerData(10, Qt::Horizontal)
                     .isValid());
    const Saved hep = read_sheet(save_page(view, "hepb.xlsx"));
    EXPECT_EQ(hep.rows.size(), 10);
    EXPECT_FALSE(hep.headings.contains(QStringLiteral("คัดกรองครั้งล่าสุด")));
    EXPECT_EQ(hep.headings.size(), 10);

    // Closed and opened again: over the tab's window once more, inside its screen (the window
    // may be wider than the test's screen, which then holds it at its edge).
    view->close();
    panel->move(90, 60);
    QApplication::processEvents();
    ASSERT_EQ(open_list(), view);
    EXPECT_TRUE(view->isVisible());
    const QRect room = panel->screen()->availableGeometry();
    const QRect frame = view->frameGeometry();
    const QPoint centred =
        panel->frameGeometry().center() - QPoint(frame.width(), frame.height()) / 2;
    const QPoint expected(std::clamp(centred.x(), room.left(),
                                     std::max(room.left(), room.right() + 1 - frame.width())),
                          std::clamp(centred.y(), room.top(),
                                     std::max(room.top(), room.bottom() + 1 - frame.height())));
    EXPECT_LE((frame.topLeft() - expected).manhattanLength(), 4)
        << frame.x() << "," << frame.y() << " not " << expected.x() << "," << expected.y();
    EXPECT_EQ(colon->rowCount(), 5);
    EXPECT_TRUE(https.requests().empty());  // nothing of the list goes anywhere
}

}  // namespace
}  // namespace meridan
