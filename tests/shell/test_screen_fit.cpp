// The main window on the units' own screens: a 1366 x 768 office screen, a 1280 x 720 one, a
// 1920 x 1080 laptop at 125 % and 150 %. Each CTest entry of this program runs it on one screen
// (MERIDAN_TEST_SCREEN, see support/test_screen.h). On every one the window opens inside the
// screen's free area with room for its title bar, keeps 1280 x 850 where that fits, and every
// control of the login screen, of each tab and of the tabs' windows can be seen whole: where it
// stands, or once its page is scrolled to it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "common/window_placement.h"
#include "hdc/hdc43_files_frame.h"
#include "hdc/worklist_view.h"
#include "import/import_panel.h"
#include "jhcis/settings_window.h"
#include "ktb/ktb_export_frame.h"
#include "shell/main_window.h"
#include "support/panel_probes.h"
#include "support/scripted_dialogs.h"
#include "support/test_screen.h"

using namespace meridan;
using meridan::test::ScriptedDialogs;

namespace {

/// What Windows 10 puts around a window, in its logical pixels at any scale: a title bar of 31 and
/// resize borders of 8. The offscreen platform draws almost no frame, so the room for it is
/// checked against this.
const QMargins WINDOWS_FRAME(8, 31, 8, 8);

const QSize PREFERRED(1280, 850);

QString text_of(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

std::string name_of(const QWidget* w) {
    QString text = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) text += QStringLiteral(" ") + w->objectName();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        text += QStringLiteral(" \"%1\"").arg(b->text());
    return text.toStdString();
}

/// The controls a user works with in `window`, as far as they are shown now. The parts of a
/// table, a text box or a combo box (headings, corner buttons, the box's own line) go with it.
QList<QWidget*> shown_controls(QWidget* window) {
    const auto inside_a_control = [window](const QWidget* w) {
        for (const QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget()) {
            if (qobject_cast<const QComboBox*>(a)) return true;
            if (qobject_cast<const QAbstractScrollArea*>(a) && !qobject_cast<const QScrollArea*>(a))
                return true;
        }
        return false;
    };
    QList<QWidget*> controls;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisible() || inside_a_control(w)) continue;
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
            qobject_cast<QPlainTextEdit*>(w))
            controls << w;
    }
    return controls;
}

/// The part of `w` that shows: its rectangle cut by every widget it lies in and by the screen's
/// free area, in the coordinates of its window.
QRect visible_part(const QWidget* w) {
    const QWidget* window = w->window();
    QRect part(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
        part &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
        if (a == window) break;
    }
    const QRect free = window->screen()->availableGeometry();
    part &= QRect(window->mapFromGlobal(free.topLeft()), free.size());
    return part;
}

/// Every control of `window` shows whole, after scrolling the page it lies on to it where it has
/// one; `where` names the screen state in the failure.
void expect_every_control_reachable(QWidget* window, const QString& where) {
    const QList<QWidget*> controls = shown_controls(window);
    for (QWidget* w : controls) {
        for (QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(a)) {
                area->ensureWidgetVisible(w, 0, 0);
                QApplication::processEvents();
            }
        }
        const QRect whole(w->mapTo(window, QPoint(0, 0)), w->size());
        EXPECT_FALSE(whole.isEmpty()) << where.toStdString() << ": " << name_of(w);
        EXPECT_EQ(visible_part(w), whole)
            << where.toStdString() << ": " << name_of(w) << " at " << text_of(whole).toStdString()
            << " in a window of " << window->width() << "x" << window->height();
    }
}

class ScreenFit : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    AppContext context;
    std::unique_ptr<MainWindow> window;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A logo, as every unit has: it makes the login screen and the sidebar taller.
        QImage logo(1200, 1200, QImage::Format_RGB32);
        logo.fill(QColor(0x1f, 0x61, 0x8d));
        ASSERT_TRUE(logo.save(dir.filePath(QStringLiteral("meridan1200.png"))));
        context.dialogs = &dialogs;
        context.work_dir = dir.path();
        context.update_check_delay_ms = context.db_check_delay_ms = 24 * 3600 * 1000;
        window = std::make_unique<MainWindow>(context);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QRect free_area() const { return window->QWidget::screen()->availableGeometry(); }

    bool preferred_fits() const {
        const QSize room = free_area().size().shrunkBy(WINDOWS_FRAME);
        return PREFERRED.width() <= room.width() && PREFERRED.height() <= room.height();
    }

    /// The window stands inside the free area with room for a title bar and borders around it.
    /// Where its own size fits, the window manager places it; else the program does.
    void expect_window_on_screen(const QString& where) const {
        // The program places the frame's corner; how big the frame is, is the window system's.
        const QRect outer(window->frameGeometry().topLeft(), window->size().grownBy(WINDOWS_FRAME));
        const std::string seen = where.toStdString() + ": the window with its frame at " +
                                 text_of(outer).toStdString() + " on a free area of " +
                                 text_of(free_area()).toStdString();
        EXPECT_LE(outer.width(), free_area().width()) << seen;
        EXPECT_LE(outer.height(), free_area().height()) << seen;
        if (!preferred_fits()) {
            EXPECT_TRUE(free_area().contains(outer)) << seen;
        }
    }

    void log_in() {
        window->current_hospcode = QStringLiteral("03845");
        window->show_main_interface();
        QApplication::processEvents();
    }

    void go_to(const QString& tab) {
        window->nav_buttons.value(tab)->click();
        QApplication::processEvents();
    }
};

TEST_F(ScreenFit, TheTestRunsOnTheScreenItNames) {
    const std::optional<test::TestScreen> screen = test::test_screen_of_environment();
    ASSERT_TRUE(screen) << "MERIDAN_TEST_SCREEN is not set";
    const QSize logical(qRound(screen->pixels.width() / screen->scale),
                        qRound(screen->pixels.height() / screen->scale));
    EXPECT_EQ(free_area().size(), logical) << text_of(free_area()).toStdString();
}

TEST_F(ScreenFit, TheWindowOpensInsideTheScreen) {
    expect_window_on_screen(QStringLiteral("login screen"));
    if (preferred_fits()) {
        EXPECT_EQ(window->size(), PREFERRED);
    } else {
        // As much of the screen as it can take, up to its own size.
        const QSize room = free_area().size().shrunkBy(WINDOWS_FRAME);
        EXPECT_GE(window->width(), std::min(PREFERRED.width(), room.width()) - 2);
        EXPECT_GE(window->height(), std::min(PREFERRED.height(), room.height()) - 2);
    }
    for (int side : {FRAME_ALLOWANCE.left(), FRAME_ALLOWANCE.right(), FRAME_ALLOWANCE.bottom()})
        EXPECT_GE(side, WINDOWS_FRAME.left());
    EXPECT_GE(FRAME_ALLOWANCE.top(), WINDOWS_FRAME.top());
}

TEST_F(ScreenFit, EveryControlOfTheLoginScreenShows) {
    ASSERT_EQ(shown_controls(window.get()).size(), 2) << "the code entry and the login button";
    expect_every_control_reachable(window.get(), QStringLiteral("login screen"));
}

TEST_F(ScreenFit, EveryControlOfEveryTabShowsAndTheWindowStaysOnTheScreen) {
    const QSize opened = window->size();
    log_in();
    EXPECT_EQ(window->size(), opened)
        << "the main interface must not push the window past its size";
    expect_window_on_screen(QStringLiteral("main interface"));
    for (const QString& tab : {QStringLiteral("Main Import"), QStringLiteral("Export KTB"),
                               QStringLiteral("HDC 43 Files")}) {
        go_to(tab);
        ASSERT_GE(shown_controls(window.get()).size(), 8) << tab.toStdString();
        expect_window_on_screen(tab);
        expect_every_control_reachable(window.get(), tab);
    }

    // A run's results add their dating line above the table.
    KpiReport report;
    report.hospcode = QStringLiteral("03845");
    for (int year = 2564; year <= 2569; ++year) {
        KpiYear y;
        y.b_year = QString::number(year);
        y.colon_cancer = {1200, 640};
        y.cervical_cancer_5y = {900, 410};
        y.hepatitis_b = {300, 120};
        y.hepatitis_c = {300, 95};
        report.data.push_back(y);
    }
    go_to(QStringLiteral("HDC 43 Files"));
    test::inside(window->hdc_frame).show_results(report, QDateTime::currentDateTime());
    QApplication::processEvents();
    expect_window_on_screen(QStringLiteral("HDC 43 Files with results"));
    expect_every_control_reachable(window.get(), QStringLiteral("HDC 43 Files with results"));

    // Back on the first tab after the others, the save button is still in sight.
    go_to(QStringLiteral("Main Import"));
    auto* save = window->import_panel->findChild<QPushButton*>(QStringLiteral("btn_save"));
    ASSERT_TRUE(save);
    expect_every_control_reachable(window.get(), QStringLiteral("Main Import again"));
}

TEST_F(ScreenFit, TheTabsWindowsFitTheScreen) {
    log_in();
    window->open_settings_window();
    window->show_contact_info();
    auto* worklist = new WorklistView(window->hdc_frame, context);
    worklist->show();
    QApplication::processEvents();
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const QWidget* owner = w->parentWidget();
        while (owner && owner != window.get()) owner = owner->parentWidget();
        if (w == window.get() || !w->isVisible() || !owner) continue;
        ++windows;
        const QString name = w->windowTitle();
        const QSize outer = w->size().grownBy(WINDOWS_FRAME);
        EXPECT_LE(outer.width(), free_area().width()) << name.toStdString();
        EXPECT_LE(outer.height(), free_area().height()) << name.toStdString();
        expect_every_control_reachable(w, name);
    }
    EXPECT_EQ(windows, 3) << "settings, contact and outreach list";
}

// Where the window opens, for free areas the program meets: the whole screen or a screen less a
// taskbar at its bottom, top or left, a second screen to the right of the first, and one too small
// even for the window's minimum.
struct Opening {
    const char* name;
    QRect available;
    QSize minimum;
    QRect expected;  ///< null: the preferred size, placed by the window manager
};

class OpeningGeometry : public ::testing::TestWithParam<Opening> {};

TEST_P(OpeningGeometry, FitsTheFreeArea) {
    const Opening& c = GetParam();
    const QMargins frame(8, 32, 8, 8);
    const QRect got = opening_geometry(PREFERRED, c.minimum, c.available, frame);
    EXPECT_EQ(text_of(got).toStdString(), text_of(c.expected).toStdString());
    if (got.isNull()) return;
    if (c.minimum.width() + 16 <= c.available.width() &&
        c.minimum.height() + 40 <= c.available.height()) {
        EXPECT_TRUE(c.available.contains(got.marginsAdded(frame))) << text_of(got).toStdString();
    } else {
        // The title bar stays reachable: the frame's corner lies inside the area.
        EXPECT_TRUE(c.available.contains(got.topLeft() - QPoint(8, 32)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, OpeningGeometry,
    ::testing::Values(Opening{"full_hd", QRect(0, 0, 1920, 1040), QSize(1100, 500), QRect()},
                      Opening{"just_fits", QRect(0, 0, 1296, 890), QSize(1100, 500), QRect()},
                      Opening{"one_pixel_short", QRect(0, 0, 1296, 889), QSize(1100, 500),
                              QRect(8, 32, 1280, 849)},
                      Opening{"office_1366x768", QRect(0, 0, 1366, 728), QSize(1100, 500),
                              QRect(35 + 8, 32, 1280, 688)},
                      Opening{"taskbar_on_top", QRect(0, 40, 1366, 728), QSize(1100, 500),
                              QRect(35 + 8, 40 + 32, 1280, 688)},
                      Opening{"taskbar_on_the_left", QRect(62, 0, 1304, 768), QSize(1100, 500),
                              QRect(66 + 8, 32, 1280, 728)},
                      Opening{"laptop_at_150", QRect(0, 0, 1280, 680), QSize(1100, 500),
                              QRect(8, 32, 1264, 640)},
                      Opening{"second_screen", QRect(1920, 0, 1366, 728), QSize(1100, 500),
                              QRect(1920 + 35 + 8, 32, 1280, 688)},
                      Opening{"smaller_than_the_minimum", QRect(0, 0, 1024, 600), QSize(1100, 500),
                              QRect(8, 32, 1100, 560)}),
    [](const ::testing::TestParamInfo<Opening>& info) { return std::string(info.param.name); });

}  // namespace
