// What the Main Import tab lets the user read: the whole expiry date, review-table columns that
// tell the activities apart, tooltips for what a column still cuts, the top of a new load, and a
// settings window that opens on the main window.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>

#include "import/claim_review.h"
#include "import/claim_table_model.h"
#include "import/claims_load.h"
#include "import/panel_fixture.h"
#include "import/qt_print.h"
#include "import/workbook_maker.h"
#include "jhcis/settings_window.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"

using namespace meridan;
using namespace meridan::test;

namespace {

ClaimRow row(int i, const QString& name, const QString& act) {
    ClaimRow r;
    r.cid = QStringLiteral("11000000%1").arg(i, 5, 10, QLatin1Char('0'));
    r.name = name;
    r.date = "2024-03-05";
    r.date_obj = QDateTime(QDate(2024, 3, 5), QTime(0, 0));
    r.act = act;
    r.status_code = i % 3 == 0 ? "dup" : "add";
    r.selected = i % 3 != 0;
    return r;
}

/// True when `text` typed into `edit` shows from its first letter to its last. A field too narrow
/// scrolls its text to keep the cursor at the end in sight; the cursor's way from the end back to
/// the start is then shorter than the text, since the start was scrolled out of view.
bool shows_whole(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    edit->end(false);
    edit->repaint();  // the line edit scrolls its text as it paints
    const int at_end = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    edit->home(false);
    edit->repaint();
    const int at_start = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    return at_end - at_start >= QFontMetrics(edit->font()).horizontalAdvance(text) - 1;
}

/// The width of the widest text of column `c` in the table's font.
int widest_text(const QTableView* tree, int c) {
    const QFontMetrics metrics(tree->font());
    int widest = 0;
    for (int r = 0; r < tree->model()->rowCount(); ++r)
        widest = std::max(widest,
                          metrics.horizontalAdvance(tree->model()->index(r, c).data().toString()));
    return widest;
}

class ReviewLayout : public ::testing::Test {
  protected:
    PanelFixture f;
    ImportPanel* p = f.panel;
    QTableView* tree = widget<QTableView>(p, "tree");

    void load(QList<ClaimRow> rows) {
        LoadResult r;
        r.rows = std::move(rows);
        inside(p).take_load(std::move(r));
        QApplication::processEvents();
    }
    /// The four activities, a short and a long name, a name longer than any column may be.
    QList<ClaimRow> sample(int count) const {
        const QStringList acts = {ACT_HBV, ACT_HCV, ACT_HPV, ACT_FLU};
        QList<ClaimRow> rows;
        for (int i = 0; i < count; ++i)
            rows << row(i,
                        i % 2 ? QStringLiteral("นางสาวจันทร์เพ็ญ ศรีสุวรรณวงศ์") : QStringLiteral("นายก"),
                        acts[i % 4]);
        return rows;
    }
};

}  // namespace

TEST_F(ReviewLayout, TheLotAndExpiryFieldsShowWholeTexts) {
    auto* exp = widget<QLineEdit>(p, "ent_expire");
    // The placeholder is drawn in the entry's own font: if its text fits, so does the placeholder.
    for (const QString& text : {QStringLiteral("2027-06-30"), exp->placeholderText()}) {
        EXPECT_TRUE(shows_whole(exp, text))
            << text.toStdString() << " in " << exp->width() << " px";
    }
    EXPECT_GE(exp->width(), 100) << "never narrower than the layout asks";
    // The lot number goes to JHCIS too.
    EXPECT_TRUE(shows_whole(widget<QLineEdit>(p, "ent_lotno"), "FLU-2026A1"));
}

TEST_F(ReviewLayout, ColumnsFitTheirTextsAndTheLastTakesTheRest) {
    load(sample(40));
    const int columns = inside(p).model->columnCount();
    const int widest = tree->viewport()->width() / 3;
    for (int c = 0; c < columns - 1; ++c) {
        SCOPED_TRACE(REVIEW_COLUMNS[c].toStdString());
        EXPECT_GE(tree->columnWidth(c), std::min(widest_text(tree, c), widest));
        EXPECT_GE(tree->columnWidth(c), tree->horizontalHeader()->sectionSizeHint(c));
    }
    // Hepatitis B and C differ only at the end of their texts: both must show whole.
    const int act = int(REVIEW_COLUMNS.indexOf(QStringLiteral("act")));
    const QFontMetrics metrics(tree->font());
    for (const QString& text : {ACT_HBV, ACT_HCV})
        EXPECT_GT(tree->columnWidth(act), metrics.horizontalAdvance(text)) << text.toStdString();
    // No empty band right of the last column.
    int total = 0;
    for (int c = 0; c < columns; ++c) total += tree->columnWidth(c);
    EXPECT_EQ(total, tree->viewport()->width());
}

TEST_F(ReviewLayout, EveryCellHasItsWholeTextAsTooltipAlsoWhenTheColumnCutsIt) {
    QList<ClaimRow> rows = sample(3);
    const QString endless = QStringLiteral("ชื่อที่ยาวมาก ").repeated(30).trimmed();
    rows[1].name = endless;
    load(rows);
    const int name = int(REVIEW_COLUMNS.indexOf(QStringLiteral("name")));
    EXPECT_LT(tree->columnWidth(name), QFontMetrics(tree->font()).horizontalAdvance(endless))
        << "a name this long is cut, not allowed to push the other columns away";
    EXPECT_EQ(inside(p).model->index(1, name).data(Qt::ToolTipRole).toString(), endless);
    for (int r = 0; r < inside(p).model->rowCount(); ++r) {
        for (int c = 0; c < inside(p).model->columnCount(); ++c) {
            const QModelIndex i = inside(p).model->index(r, c);
            EXPECT_EQ(i.data(Qt::ToolTipRole), i.data(Qt::DisplayRole)) << r << "," << c;
        }
    }
}

TEST_F(ReviewLayout, ANewLoadStartsAtTheTop) {
    load(sample(200));
    tree->scrollToBottom();
    ASSERT_GT(tree->verticalScrollBar()->value(), 0);
    load(sample(150));
    EXPECT_EQ(tree->verticalScrollBar()->value(), 0);
}

TEST_F(ReviewLayout, TheSettingsWindowOpensCentredOnTheMainWindow) {
    // Away from the screen's corner, as a window on a desktop; the main interface may be wider
    // than the test screen, and the window then stays on the screen.
    f.window->setGeometry(40, 30, 720, 540);
    QApplication::processEvents();
    widget<QPushButton>(p, "btn_settings")->click();
    QApplication::processEvents();
    const QList<SettingsWindow*> opened = f.window->findChildren<SettingsWindow*>();
    ASSERT_EQ(opened.size(), 1);
    const SettingsWindow* w = opened[0];
    const QRect main = f.window->frameGeometry();
    const QRect shown = w->frameGeometry();
    const QRect screen = f.window->QWidget::screen()->availableGeometry();
    // Centred up to the frame that the window system adds once the window is shown.
    const QSize frame = shown.size() - w->size();
    const auto expected = [](int centre, int size, int low, int high) {
        return std::clamp(centre - size / 2, low, std::max(low, high - size + 1));
    };
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4")
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height())
            .toStdString();
    };
    EXPECT_LE(std::abs(shown.x() -
                       expected(main.center().x(), shown.width(), screen.left(), screen.right())),
              frame.width() + 1)
        << text(shown) << " on " << text(main);
    EXPECT_LE(std::abs(shown.y() -
                       expected(main.center().y(), shown.height(), screen.top(), screen.bottom())),
              frame.height() + 1)
        << text(shown) << " on " << text(main);
    EXPECT_TRUE(screen.contains(shown.topLeft()));
    EXPECT_GE(w->width(), 400);
}
