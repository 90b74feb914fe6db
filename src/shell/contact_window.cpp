#include "shell/contact_window.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

#include "common/theme.h"
#include "shell/login_texts.h"

namespace meridan {

ContactWindow::ContactWindow(QWidget* parent, const QString& work_dir)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("contact_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(CONTACT_TITLE);
    setFixedSize(400, 500);
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect g = s->geometry();
        move((g.width() - 400) / 2, (g.height() - 500) / 2);
    }

    const QDir dir(work_dir);
    QString path = dir.filePath(QStringLiteral("contact.png"));
    if (!QFile::exists(path)) path = dir.filePath(QStringLiteral("contact.jpg"));

    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("contact_content"));
    label->setGeometry(0, 0, 400, 500);
    label->setAlignment(Qt::AlignCenter);
    if (QFile::exists(path)) {
        QPixmap pm(path);
        if (!pm.isNull()) {
            // Scaled to 428 × 298 whatever its proportions; wider than the window, as designed.
            label->setGeometry(0, 0, 428, 500);
            label->setPixmap(pm.scaled(428, 298, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            return;
        }
        label->setText(CONTACT_IMAGE_UNREADABLE);
    } else {
        label->setText(CONTACT_IMAGE_MISSING);
    }
    label->setFont(make_font(QStringLiteral("Arial"), 20));
}

}  // namespace meridan
