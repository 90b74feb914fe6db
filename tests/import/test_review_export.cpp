// The review table saved as .xlsx from the Main Import panel, read back with openpyxl: the rows
// and cells as the table shows them, after a load and after rows were saved.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QKeyEvent>
#include <QTest>

#include "import/claim_table_model.h"
#include "import/claims_load.h"
#include "import/panel_fixture.h"
#include "import/workbook_maker.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"
#include "support/xlsx_readback.h"

using namespace meridan;
using namespace meridan::test;

namespace {

class ReviewExport : public ::testing::Test {
  protected:
    // Must stay declared before `p`: members are initialised in the order of their declaration,
    // and `p` is read from this one.
    PanelFixture f;
    ImportPanel* p = f.panel;

    // Fills the panel without a claims file, one row for each state the export has to show:
    // ticked, duplicate, no person and already saved.
    void load_sample() {
        LoadResult r;
        // The second name begins with "=", so the read-back shows whether it was stored as text
        // and not as a formula. The third row has no name and must come out as an empty cell.
        r.rows = {claim_row("1100000000001", QStringLiteral("สมชาย ใจดี"), "add", true),
                  claim_row("1100000000002", QStringLiteral("=HYPERLINK(\"x\")"), "dup", false),
                  claim_row("1100000000003", std::nullopt, "no_person", false),
                  claim_row("1100000000004", QStringLiteral("saved one"), "add", false, true)};
        r.rows[1].result = "abnormal";
        inside(p).take_load(std::move(r));
    }
    void search(const QString& text) {
        auto* ent = widget<QLineEdit>(p, "ent_search");
        ent->setText(text);
        // Setting the text from code produces no key event, so one is sent by hand. The End key
        // adds no character to the search text.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_End, Qt::NoModifier);
        QApplication::sendEvent(ent, &release);
    }
    /// Saves through the button to `name` in the test folder; the workbook's rows.
    QJsonArray export_to(const QString& name) {
        // The answer has to be queued before the click, since the file is read back as soon as
        // click() returns.
        f.dialogs.save_answers.push_back(f.dir.filePath(name));
        widget<QPushButton>(p, "btn_export")->click();
        const QString file = f.dir.filePath(name);
        expect_private_workbook(file);
        const ReadBack wb = read_xlsx_with_openpyxl(file);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one. Without any sheet, value(0) below gives an empty name instead
        // of reading out of range.
        EXPECT_EQ(wb.sheet_names.size(), 1);
        return wb.rows(wb.sheet_names.value(0));
    }
    /// The rows below the heading row, as texts.
    static std::vector<QStringList> table_of(const QJsonArray& rows, QStringList* title = nullptr) {
        // The heading row is itself the first entry of the result, so four claims give five
        // entries. Rows above it go to `title`, first cell only, when the caller passes a list; if
        // no row starts with "chk" the result is empty.
        std::vector<QStringList> out;
        bool in_table = false;
        for (const auto& r : rows) {
            QStringList cells;
            for (const auto& v : r.toArray()) cells << v.toString();
            if (!in_table) {
                // value(0) gives an empty string for a row without cells, so blank rows above the
                // table do no harm.
                if (cells.value(0) == QLatin1String("chk")) {
                    in_table = true;
                    out.push_back(cells);
                } else if (title) {
                    *title << cells.value(0);
                }
                continue;
            }
            out.push_back(cells);
        }
        return out;
    }
};

}  // namespace

TEST_F(ReviewExport, SavesTheRowsAsShownWithStatusAndResult) {
    widget<QPushButton>(p, "btn_export")->click();
    ASSERT_EQ(f.dialogs.boxes().size(), 1u);  // nothing to save yet
    EXPECT_EQ(f.dialogs.boxes()[0].kind, QStringLiteral("warning"));
    EXPECT_TRUE(f.dialogs.of_kind("save_file").empty());

    load_sample();
    QStringList title;
    const auto table = table_of(export_to("review.xlsx"), &title);
    const std::vector<QStringList> expected = {
        {"chk", "status", "cid", "name", "date", "act", "result"},
        {"☑", "เพิ่ม", "1100000000001", "สมชาย ใจดี", "2024-03-05", ACT_HBV, "ปกติ"},
        {"☐", "⚠️ มี", "1100000000002", "=HYPERLINK(\"x\")", "2024-03-05", ACT_HBV,
         "ผิดปกติ"},
        {"❌", "No Person", "1100000000003", "", "2024-03-05", ACT_HBV, "ปกติ"},
        {"✅", "Saved", "1100000000004", "saved one", "2024-03-05", ACT_HBV, "ปกติ"},
    };
    // Ends the test on a wrong number of rows, since the loop indexes both tables with the same
    // `r`.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
        // value(c) reads a cell missing at the end of a short row as empty, which matches the ""
        // expected for a claim without a name.
        for (int c = 0; c < 7; ++c) EXPECT_EQ(table[r].value(c), expected[r][c]) << r << "," << c;
    }
    EXPECT_TRUE(title.join('\n').contains(QStringLiteral("10953")));
    EXPECT_TRUE(title.join('\n').contains(QStringLiteral("ข้อมูลส่วนบุคคล")));
    const auto suggested = f.dialogs.of_kind("save_file").back().suggested;
    EXPECT_TRUE(suggested.endsWith(".xlsx")) << suggested.toStdString();
    EXPECT_EQ(f.dialogs.boxes().back().kind, QStringLiteral("information"));

    // A row saved since the load shows so in the next export; a search narrows the export to the
    // rows shown, and the title says how many of how many.
    (*inside(p).data_rows)[0].saved = true;
    // The flag was set straight on the panel's rows and not by a save, so the table is rendered
    // again by hand before the search narrows it.
    inside(p).render_tree();
    search(QStringLiteral("สมชาย"));
    QStringList title2;
    const auto narrowed = table_of(export_to("review2.xlsx"), &title2);
    // The heading plus the one row whose name matches the search.
    ASSERT_EQ(narrowed.size(), 2u);
    EXPECT_EQ(narrowed[1].value(0), QStringLiteral("✅"));
    EXPECT_EQ(narrowed[1].value(1), QStringLiteral("Saved"));
    EXPECT_TRUE(title2.join('\n').contains(QStringLiteral("1 จาก 4")))
        << title2.join('\n').toStdString();
}

TEST_F(ReviewExport, CancelledOrUnwritableSaveLeavesNothing) {
    load_sample();
    // Drops the calls recorded so far, so that the counts below cover only the clicks of this
    // test.
    f.dialogs.calls.clear();
    // No answer is queued in save_answers, which stands for a user who closes the dialog.
    widget<QPushButton>(p, "btn_export")->click();  // cancelled
    EXPECT_EQ(f.dialogs.of_kind("save_file").size(), 1u);
    EXPECT_TRUE(f.dialogs.boxes().empty());

    // The folder "missing/folder" is never created in the test folder, so the file cannot be
    // opened for writing.
    f.dialogs.save_answers.push_back(f.dir.filePath("missing/folder/out.xlsx"));
    widget<QPushButton>(p, "btn_export")->click();
    // The cancelled click left no box, so this one comes from the failed save.
    ASSERT_EQ(f.dialogs.boxes().size(), 1u);
    EXPECT_EQ(f.dialogs.boxes()[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(f.dialogs.boxes()[0].text.contains(QStringLiteral("out.xlsx")));
    // A half-written file would remain under a name with ".part". Hidden files are listed too,
    // because the name may begin with a dot.
    EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".part").size(), 0);
}
