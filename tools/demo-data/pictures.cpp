/*
 * Draws two PNG pictures in memory with QPainter and writes them into a given folder.
 * write_pictures() is the entry point: each drawing function returns a finished QImage, which
 * save() encodes or turns into an exception. Text in both goes through one font helper. Since Qt
 * needs its font database for that, a QGuiApplication must exist before the call.
 */
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <stdexcept>

#include "demo_files.h"

namespace demo {
namespace {

// The format is given outright, so the result is PNG whatever the suffix of `path`. QImage::save()
// only returns false on failure; the throw keeps a failed write from passing unnoticed.
void save(const QImage& img, const QString& path) {
    if (!img.save(path, "PNG")) throw std::runtime_error("cannot write " + path.toStdString());
}

// Qt tries the families in order, so Thai text still finds glyphs where the first font is not
// installed. The size is in pixels, not points, which keeps the layout independent of the screen's
// DPI.
QFont font(int pixels, bool bold) {
    QFont f(QStringLiteral("Noto Sans Thai"));
    f.setFamilies({QStringLiteral("Noto Sans Thai"), QStringLiteral("Loma"),
                   QStringLiteral("Garuda"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QImage logo() {
    QImage img(1200, 1200, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so the corners outside the disc must be cleared
    // before painting.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The centre sits up and left of the disc's own. The farthest point of the disc is about 216 +
    // 560 = 776 away, inside the radius of 820, so the blend spans the whole disc.
    QRadialGradient disc(QPointF(480, 420), 820);
    disc.setColorAt(0, QColor(QStringLiteral("#2563eb")));
    disc.setColorAt(1, QColor(QStringLiteral("#0b1f4d")));
    p.setPen(QPen(QColor(QStringLiteral("#93c5fd")), 24));
    p.setBrush(disc);
    p.drawEllipse(QPointF(600, 600), 560, 560);

    // A health cross with a pulse line through it.
    QPainterPath cross;
    cross.addRoundedRect(QRectF(490, 230, 220, 560), 40, 40);
    cross.addRoundedRect(QRectF(320, 400, 560, 220), 40, 40);
    // The two bars overlap in the middle. Under the default odd-even rule that overlap would be a
    // hole; winding fill keeps it solid, and simplified() then merges both into one outline.
    cross.setFillRule(Qt::WindingFill);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QStringLiteral("#f8fafc")));
    p.drawPath(cross.simplified());
    QPainterPath pulse;
    pulse.moveTo(250, 510);
    pulse.lineTo(470, 510);
    pulse.lineTo(530, 380);
    pulse.lineTo(610, 660);
    pulse.lineTo(670, 470);
    pulse.lineTo(720, 510);
    pulse.lineTo(950, 510);
    p.setPen(
        QPen(QColor(QStringLiteral("#10b981")), 34, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(pulse);

    p.setPen(QColor(QStringLiteral("#f8fafc")));
    p.setFont(font(150, true));
    p.drawText(QRectF(0, 800, 1200, 170), Qt::AlignCenter, QStringLiteral("MERIDAN"));
    p.setPen(QColor(QStringLiteral("#93c5fd")));
    p.setFont(font(70, true));
    p.drawText(QRectF(0, 950, 1200, 90), Qt::AlignCenter, QStringLiteral("HEALTH LINK"));
    return img;
}

// The contact window shows the picture at 428 x 298 whatever its shape, so it is drawn in that
// proportion (three times larger, for sharp scaling).
QImage contact() {
    QImage img(1284, 894, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient bg(0, 0, 1284, 894);
    bg.setColorAt(0, QColor(QStringLiteral("#0f172a")));
    bg.setColorAt(1, QColor(QStringLiteral("#1e3a8a")));
    p.fillRect(img.rect(), bg);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QStringLiteral("#2563eb")));
    p.drawEllipse(QPointF(230, 300), 150, 150);
    p.setBrush(QColor(QStringLiteral("#f8fafc")));
    p.drawEllipse(QPointF(230, 255), 55, 55);
    // Angles are in sixteenths of a degree, so this is the upper half of the ellipse, with its
    // flat edge at y = 400.
    p.drawChord(QRectF(130, 315, 200, 170), 0, 180 * 16);

    p.setPen(QColor(QStringLiteral("#f8fafc")));
    p.setFont(font(72, true));
    p.drawText(QRectF(440, 120, 700, 100), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("ติดต่อผู้พัฒนา"));
    p.setFont(font(40, false));
    p.setPen(QColor(QStringLiteral("#cbd5e1")));
    p.drawText(QRectF(440, 220, 700, 70), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("ทีมพัฒนา MERIDAN HEALTH LINK"));

    const QStringList lines = {
        QStringLiteral("📞  0-0000-0000 (ตัวอย่าง)"),
        QStringLiteral("✉️  support@meridan.example"),
        QStringLiteral("💬  LINE: @meridan-demo"),
        QStringLiteral("🕘  จันทร์ - ศุกร์ 08:30 - 16:30 น."),
    };
    p.setFont(font(42, false));
    // Four rows start at 340, 465, 590 and 715; the last ends at 815, within the height of 894. A
    // fifth would not fit.
    int y = 340;
    for (const QString& line : lines) {
        p.setBrush(QColor(255, 255, 255, 22));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(440, y, 700, 100), 24, 24);
        p.setPen(QColor(QStringLiteral("#f8fafc")));
        p.drawText(QRectF(475, y, 660, 100), Qt::AlignVCenter | Qt::AlignLeft, line);
        y += 125;
    }
    return img;
}

}  // namespace

void write_pictures(const QString& dir) {
    save(logo(), QDir(dir).filePath(QStringLiteral("meridan1200.png")));
    save(contact(), QDir(dir).filePath(QStringLiteral("contact.png")));
}

}  // namespace demo
