// The real Qt dialogs behind the Dialogs seam: where they open and whether their titles fit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "common/dialogs.h"

using namespace meridan;

namespace {

struct Seen {
    QString title;
    QRect frame;
    int width = 0;
};

/// Runs `open` (which shows a modal dialog and waits), notes the dialog as it stands once shown
/// and closes it.
Seen run_dialog(const std::function<void()>& open) {
    Seen seen;
    std::function<void()> look;
    look = [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            QTimer::singleShot(10, look);
            return;
        }
        seen = {dialog->windowTitle(), dialog->frameGeometry(), dialog->width()};
        dialog->reject();
    };
    QTimer::singleShot(0, look);
    open();
    return seen;
}

}  // namespace

TEST(QtDialogs, OpenCentredOnTheMainWindowWithTheirWholeTitle) {
    // A main window away from the screen's corner, with a sidebar whose button asks, as the
    // panels' buttons do: the box belongs on the window, not on the button at its edge.
    QWidget main;
    main.setGeometry(60, 40, 700, 520);
    auto* sidebar_button = new QWidget(&main);
    sidebar_button->setGeometry(0, 480, 100, 30);
    main.show();
    QApplication::processEvents();

    QtDialogs dialogs;
    struct Case {
        const char* name;
        QString title;
        std::function<void()> open;
    };
    const QList<Case> cases = {
        {"password", "Password Required",
         [&] { dialogs.get_text(sidebar_button, "Password Required", "ไฟล์นี้ล็อกรหัสผ่าน", true); }},
        {"save result", "เสร็จสิ้น",
         [&] { dialogs.information(sidebar_button, "เสร็จสิ้น", "สำเร็จ: 9\nล้มเหลว: 1\n"); }},
        {"warning", "ข้อมูลไม่ครบ", [&] { dialogs.warning(sidebar_button, "ข้อมูลไม่ครบ", "Lot"); }},
        {"error", "ฐานข้อมูลล้มเหลว", [&] { dialogs.error(sidebar_button, "ฐานข้อมูลล้มเหลว", "x"); }},
        {"question", "Update Available",
         [&] { dialogs.ask_yes_no(sidebar_button, "Update Available", "v2.3?"); }},
        {"file", "", [&] { dialogs.open_file(sidebar_button, QString(), "ZIP files (*.zip)"); }},
    };
    const QFontMetrics metrics(QApplication::font());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen seen = run_dialog(c.open);
        ASSERT_FALSE(seen.frame.isEmpty()) << "no dialog showed";
        const QPoint offset = seen.frame.center() - main.frameGeometry().center();
        EXPECT_LE(std::abs(offset.x()), 4) << offset.x();
        EXPECT_LE(std::abs(offset.y()), 4) << offset.y();
        // Room for the title and for what a title bar puts beside it (icon and buttons).
        if (!c.title.isEmpty()) {
            EXPECT_GE(seen.width, metrics.horizontalAdvance(c.title) + 120) << seen.width;
        }
    }
}

TEST(QtDialogs, StayOnTheScreenWhenTheMainWindowHangsOverItsEdge) {
    QWidget main;
    main.setGeometry(-500, -400, 700, 520);
    main.show();
    QApplication::processEvents();
    QtDialogs dialogs;
    const Seen seen = run_dialog([&] { dialogs.information(&main, "Error", "x"); });
    const QRect screen = main.screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(seen.frame.topLeft())) << seen.frame.x() << "," << seen.frame.y();
}
