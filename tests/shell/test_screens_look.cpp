// What the screens look like as a whole: no button that looks pressable while it is disabled, and
// the Export KTB preview drawn like the Main Import review table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "common/theme.h"
#include "hdc/hdc43_files_frame.h"
#include "import/import_panel.h"
#include "ktb/ktb_export_frame.h"
#include "shell/main_window.h"
#include "support/find_widget.h"
#include "support/scripted_dialogs.h"

using namespace meridan;
using namespace meridan::test;

namespace {

class ScreensLook : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;

    void SetUp() override {
        AppContext ctx;
        ctx.dialogs = &dialogs;
        ctx.work_dir = dir.path();
        ctx.update_check_delay_ms = ctx.db_check_delay_ms = 24 * 3600 * 1000;
        window = std::make_unique<MainWindow>(ctx);
        window->show();
    }
    void show_main_interface() {
        window->current_hospcode = QStringLiteral("10953");
        window->show_main_interface();
        QApplication::processEvents();
    }
    /// The buttons whose own style sheet sets their colours: the application's rules do not
    /// reach past such a sheet, so each must bring the disabled look itself.
    QList<QPushButton*> styled_buttons() const {
        QList<QPushButton*> styled;
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (!b->styleSheet().isEmpty()) styled << b;
        return styled;
    }
};

void expect_disabled_look(const QList<QPushButton*>& buttons) {
    for (const QPushButton* b : buttons)
        EXPECT_TRUE(b->styleSheet().endsWith(disabled_button_rule()))
            << b->objectName().toStdString() << " \"" << b->text().toStdString() << "\"";
}

}  // namespace

TEST_F(ScreensLook, EveryStyledButtonLooksDisabledWhenItIs) {
    ASSERT_FALSE(styled_buttons().isEmpty());
    expect_disabled_look(styled_buttons());  // the login screen

    show_main_interface();
    // The buttons that a new user meets disabled, each under its own sheet.
    const QList<QPushButton*> first_disabled = {
        widget<QPushButton>(window->import_panel, "btn_load"),
        widget<QPushButton>(window->import_panel, "btn_save"),
        widget<QPushButton>(window->ktb_frame, "btn_send"),
        widget<QPushButton>(window->hdc_frame, "btn_process"),
    };
    for (const QPushButton* b : first_disabled) {
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        EXPECT_FALSE(b->styleSheet().isEmpty()) << b->objectName().toStdString();
    }
    const QList<QPushButton*> styled = styled_buttons();
    EXPECT_GE(styled.size(), 10) << "sidebar, Main Import, Export KTB and HDC buttons";
    expect_disabled_look(styled);
}

TEST_F(ScreensLook, TheExportPreviewLooksLikeTheReviewTable) {
    show_main_interface();
    const QTableView* review = widget<QTableView>(window->import_panel, "tree");
    const QTreeWidget* preview = widget<QTreeWidget>(window->ktb_frame, "tree");
    const QHeaderView* review_head = review->horizontalHeader();
    const QHeaderView* preview_head = preview->header();

    EXPECT_EQ(preview->styleSheet(), review->styleSheet()) << "heading colour, rows, selection";
    EXPECT_TRUE(review->styleSheet().contains(color::ACCENT_DEEP));
    EXPECT_EQ(preview_head->font(), review_head->font());
    EXPECT_TRUE(review_head->font().bold());
    EXPECT_EQ(preview_head->defaultAlignment(), review_head->defaultAlignment());
    EXPECT_EQ(review_head->defaultAlignment(), Qt::AlignCenter);
    EXPECT_EQ(preview->font(), review->font());
    EXPECT_EQ(preview->textElideMode(), Qt::ElideRight);
}

// Every tab's controls fit the window's own 1280 px: a wider minimum cuts the right edge of the
// Main Import buttons (seen when a button was added to its bottom line).
TEST_F(ScreensLook, TheMainInterfaceFitsItsWindowWidth) {
    show_main_interface();
    const int needed = window->minimumSizeHint().width();
    EXPECT_LE(needed, 1280) << "the main interface needs " << needed << " px";
    const std::pair<const char*, QWidget*> tabs[] = {{"Main Import", window->import_panel},
                                                     {"Export KTB", window->ktb_frame},
                                                     {"HDC 43 Files", window->hdc_frame}};
    for (const auto& [name, tab] : tabs) {
        EXPECT_LE(tab->minimumSizeHint().width() + 220 + 30, 1280)
            << name << " needs " << tab->minimumSizeHint().width() << " px beside the sidebar";
    }
}

// A wider font than the one the layout was drawn with (Windows' own, a larger system font) must not
// push the Export KTB tab past the window: its title, the longest line, gives up its end and shows
// the whole text as its tool tip. At the usual font it is whole, with no tool tip.
TEST_F(ScreensLook, TheExportTitleGivesWayToAWiderFont) {
    show_main_interface();
    window->change_tab(QStringLiteral("Export KTB"));
    window->resize(1280, 850);
    QApplication::processEvents();
    auto* title = widget<QLabel>(window->ktb_frame, "lbl_title");
    const QString text = title->text();
    EXPECT_TRUE(text.contains(QStringLiteral("10953")));
    EXPECT_GE(title->width(), QFontMetrics(title->font()).horizontalAdvance(text));
    EXPECT_TRUE(title->toolTip().isEmpty());

    QFont wide = title->font();
    wide.setPixelSize(wide.pixelSize() * 2);
    title->setFont(wide);
    QApplication::processEvents();
    EXPECT_LE(window->ktb_frame->minimumSizeHint().width() + 220 + 30, 1280);
    EXPECT_LE(window->minimumSizeHint().width(), 1280);
    window->resize(1280, 850);
    QApplication::processEvents();
    EXPECT_LT(title->width(), QFontMetrics(wide).horizontalAdvance(text));
    EXPECT_EQ(title->text(), text);
    EXPECT_EQ(title->toolTip(), text);
}
