// The style sheets that the theme builds for the screens and the panels.
#include <gtest/gtest.h>

#include <QFrame>
#include <QImage>

#include "common/theme.h"
#include "import/qt_print.h"

using namespace meridan;

namespace {

// Compares the theme's style sheet builders with the exact strings expected of them, then paints
// one sheet to see where its colour lands. The table test needs no widgets: each row holds a
// finished sheet and its expected text, so a changed space or letter case in a colour fails it.
// The second test renders a real frame, because text alone cannot show whether a rule reaches
// child widgets.
TEST(Theme, StyleSheetsSpellTheColoursAsTheScreensHaveThem) {
    // Every button style ends with the one disabled look, so no button looks pressable when it
    // is not (a widget's own sheet outranks the application's).
    const QString disabled = QStringLiteral(
        "QPushButton:disabled { background-color: #3a3a3a; color: #9a9a9a; border-color: "
        "#4a4a4a; }");
    // Checked on its own first, because the button rows below append this same literal. If the
    // rule changes, this line fails along with them and points to the shared cause.
    EXPECT_EQ(disabled_button_rule(), disabled);
    struct Case {
        const char* name;
        QString built;
        QString expected;
    };
    // Optional arguments appear as pairs of rows. panel_style without a radius gives no
    // border-radius, while 20 gives "border-radius: 20px;", and a button style without a hover
    // colour has no hover rule.
    const QList<Case> cases = {
        {"label", label_style(color::SUCCESS), "color: #2ECC71; background: transparent;"},
        {"text colour", text_color_style(color::TITLE), "color: #38bdf8;"},
        {"plain panel", panel_style("sidebar", color::SIDEBAR),
         "#sidebar { background-color: #1a1a1a; }"},
        {"rounded panel", panel_style("status_pill", color::CONTROLS, 20),
         "#status_pill { background-color: #27272a; border-radius: 20px; }"},
        {"filled button", filled_button_style(color::GO_BUTTON, color::WHITE),
         "QPushButton { background-color: #22c55e; color: white; }" + disabled},
        {"filled button with hover",
         filled_button_style(color::BROWSE_BUTTON, color::BLACK, color::BROWSE_BUTTON_HOVER),
         "QPushButton { background-color: #F59E0B; color: black; }"
         "QPushButton:hover { background-color: #d97706; }" +
             disabled},
        {"panel button", panel_button_style(color::NEUTRAL_BUTTON),
         "QPushButton { background-color: #555; color: white; border: none; border-radius: 6px;"
         " padding: 4px 8px; }" +
             disabled},
        {"panel button with hover",
         panel_button_style(color::SUCCESS_BUTTON, color::SUCCESS_BUTTON_HOVER),
         "QPushButton { background-color: #27AE60; color: white; border: none; border-radius: 6px;"
         " padding: 4px 8px; } QPushButton:hover { background-color: #1E8449; }" +
             disabled},
        {"outline button", outline_button_style(color::DANGER_OUTLINE, color::DANGER_OUTLINE_HOVER),
         "QPushButton { background: transparent; border: 1px solid #ef4444; color: #ef4444;"
         " border-radius: 6px; } QPushButton:hover { background-color: #450a0a; }" +
             disabled},
        {"active tab", nav_button_style(true),
         "QPushButton { background-color: #3498DB; color: white; text-align: left; padding-left: "
         "10px;"
         " border-radius: 6px; }QPushButton:hover { background-color: #2980B9; }" +
             disabled},
        {"other tab", nav_button_style(false),
         "QPushButton { background-color: transparent; color: #DCE4E8; text-align: left;"
         " padding-left: 10px; border-radius: 6px; }QPushButton:hover { background-color: #2980B9; "
         "}" +
             disabled},
        {"login field", login_field_style(),
         "QLineEdit { border-radius: 12px; border: 1px solid #3f3f46; background-color: #27272a;"
         " color: white; padding-left: 10px; }"},
        {"login button", login_button_style(),
         "QPushButton { border-radius: 12px; background-color: #2563eb; color: white; }"
         "QPushButton:hover { background-color: #1d4ed8; }" +
             disabled},
    };
    // EXPECT lets the loop go on after a mismatch, so one run names all the rows that differ.
    for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST(Theme, PanelStyleFillsTheNamedFrameOnlyNotTheFramesInIt) {
    QFrame panel;
    panel.setObjectName("db_panel");
    // The selector is built from the object name, here "#db_panel", so the name must be set before
    // this call.
    panel.setStyleSheet(panel_style(panel.objectName(), color::PANEL, 6));
    panel.resize(120, 80);
    auto* inner = new QFrame(&panel);
    // A child that does not fill itself would show the panel's colour through, and the last check
    // would then fail even with a correct rule.
    inner->setAutoFillBackground(true);
    // The child covers x 80 to 109 and y 20 to 49, so (95, 35) lies inside it and (40, 40) on the
    // bare panel.
    inner->setGeometry(80, 20, 30, 30);
    const QImage image = panel.grab().toImage();
    EXPECT_EQ(image.pixelColor(40, 40), QColor(color::PANEL));
    EXPECT_NE(image.pixelColor(95, 35), QColor(color::PANEL)) << "the rule reached a frame inside";
}

}  // namespace
