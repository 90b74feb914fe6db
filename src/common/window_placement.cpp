#include "common/window_placement.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace meridan {

namespace {

/// What a title bar takes besides the title: the icon, three buttons and the margins. A window
/// narrower than its title plus this shows "Passw…quired".
constexpr int TITLE_BAR_ROOM = 160;

}  // namespace

void centre_on_owner(QWidget* window, const QWidget* owner) {
    const QWidget* main = owner ? owner->window() : nullptr;
    if (!main || main == window || !main->isVisible()) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(main->frameGeometry().center());
    if (const QScreen* screen = main->screen()) {
        const QRect room = screen->availableGeometry();
        frame.moveLeft(std::clamp(frame.left(), room.left(),
                                  std::max(room.left(), room.right() + 1 - frame.width())));
        frame.moveTop(std::clamp(frame.top(), room.top(),
                                 std::max(room.top(), room.bottom() + 1 - frame.height())));
    }
    window->move(frame.topLeft());
}

int width_for_title(const QWidget* window) {
    return QFontMetrics(QApplication::font()).horizontalAdvance(window->windowTitle()) +
           TITLE_BAR_ROOM;
}

void fit_title(QWidget* window) {
    const int width = width_for_title(window);
    if (window->width() >= width) return;
    if (window->minimumWidth() == window->maximumWidth()) {
        window->setFixedWidth(width);  // a message box fixes its own size as it is shown
    } else {
        window->setMinimumWidth(width);
        window->resize(width, window->height());
    }
}

}  // namespace meridan
