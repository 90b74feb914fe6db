/*
 * Shows a small fixed-size window with a caption and a progress bar, and converts between a
 * fraction and the bar's whole steps. The constructor builds everything, after which set_progress
 * may be called repeatedly.
 */
#include "shell/update_download_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/theme.h"
#include "shell/login_texts.h"

namespace meridan {
namespace {
// The bar runs from 0 to 1; its steps are finer than any window is wide.
constexpr int BAR_STEPS = 1000;
}  // namespace

// Qt::Window makes this a separate window despite its parent, which still owns it and destroys it
// along with itself.
UpdateDownloadWindow::UpdateDownloadWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("update_download_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(UPDATING_TITLE);
    setFixedSize(350, 150);
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        // On a 1920 by 1080 screen this gives 785 and 465.
        const QRect g = s->geometry();
        move((g.width() - 350) / 2, (g.height() - 150) / 2);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* label = new QLabel(DOWNLOADING_TEXT, this);

    label->setObjectName(QStringLiteral("lbl_download"));
    label->setFont(make_font(QStringLiteral("Segoe UI"), 14));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progress_download"));
    bar_->setRange(0, BAR_STEPS);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
}

void UpdateDownloadWindow::set_progress(double fraction) {
    // Clamped before scaling, so the bar stays in range; 0.4567 becomes step 457, which progress()
    // reads back as 0.457.
    bar_->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * BAR_STEPS)));
}

double UpdateDownloadWindow::progress() const {
    return double(bar_->value()) / BAR_STEPS;
}

}  // namespace meridan
