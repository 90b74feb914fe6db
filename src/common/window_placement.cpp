#include "common/window_placement.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMargins>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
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

const QMargins FRAME_ALLOWANCE(8, 32, 8, 8);

QRect opening_geometry(const QSize& preferred, const QSize& minimum, const QRect& available,
                       const QMargins& frame) {
    const QSize room = available.size().shrunkBy(frame);
    if (preferred.width() <= room.width() && preferred.height() <= room.height()) return {};
    const QSize size(std::max(minimum.width(), std::min(preferred.width(), room.width())),
                     std::max(minimum.height(), std::min(preferred.height(), room.height())));
    // Centred where it fits; where the screen is too small even for the minimum, the title bar
    // and the left edge stay on the screen and the rest runs off its far side.
    const QSize outer = size.grownBy(frame);
    const QPoint corner(available.left() + std::max(0, (available.width() - outer.width()) / 2),
                        available.top() + std::max(0, (available.height() - outer.height()) / 2));
    return {corner + QPoint(frame.left(), frame.top()), size};
}

void open_within_screen(QWidget* window, const QSize& preferred) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect placed = screen ? opening_geometry(preferred, window->minimumSizeHint(),
                                                   screen->availableGeometry(), FRAME_ALLOWANCE)
                                : QRect();
    if (placed.isNull()) {
        window->resize(preferred);
        return;
    }
    window->resize(placed.size());
    // A window's position is that of its frame.
    window->move(placed.topLeft() - QPoint(FRAME_ALLOWANCE.left(), FRAME_ALLOWANCE.top()));
}

void scroll_tab_pages(QTabWidget* tabs) {
    const int current = tabs->currentIndex();
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget* page = tabs->widget(i);
        if (qobject_cast<QScrollArea*>(page)) continue;
        const QString text = tabs->tabText(i);
        tabs->removeTab(i);
        auto* area = new QScrollArea;
        area->setObjectName(
            QStringLiteral("scroll_%1").arg(QString(page->objectName()).replace(u' ', u'_')));
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setWidget(page);
        // The page keeps showing the content area's colour beneath it, as it did in the tab; the
        // scroll area would otherwise fill it with the window colour.
        page->setAutoFillBackground(false);
        area->setAutoFillBackground(false);
        area->viewport()->setAutoFillBackground(false);
        tabs->insertTab(i, area, text);
    }
    if (current >= 0) tabs->setCurrentIndex(current);
}

}  // namespace meridan
