/*
 * Draws a label's text whole while it fits and cut at the right with "…" once it does not. One
 * width test, is_elided, decides both the painting and the tool tip, which is worked out again
 * after each resize.
 */
#include "common/elided_label.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>

namespace meridan {

namespace {

constexpr int SHOWN_AT_LEAST = 12;  // letters before the "…"

}  // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

QSize ElidedLabel::minimumSizeHint() const {
    const QSize full = QLabel::minimumSizeHint();
    // What QLabel's own hint adds around the text: a hint of 210 for a text 200 wide leaves 10.
    const int margins = full.width() - fontMetrics().horizontalAdvance(text());
    const int least =
        fontMetrics().horizontalAdvance(text().left(SHOWN_AT_LEAST) + QChar(0x2026)) + margins;
    // The smaller of the two, because a text of 12 letters or fewer would otherwise ask for room
    // for a "…" it never needs.
    return {std::min(full.width(), least), full.height()};
}

bool ElidedLabel::is_elided() const {
    // contentsRect() leaves out the frame but not margin(), so the margin comes off both sides, as
    // in paintEvent.
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width() - 2 * margin();
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    if (!is_elided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    update_tool_tip();
}

void ElidedLabel::update_tool_tip() {
    setToolTip(is_elided() ? text() : QString());
}

}  // namespace meridan
