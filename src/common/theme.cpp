/*
 * Gives the program its dark look and sizes text to fit. One call sets up the application: font
 * substitutes, style, palette and a general style sheet. The style functions return sheet text for
 * single widgets, which overrides the general sheet where both set a property and inherits the
 * rest, so a change there also shows in widgets with their own sheet. The font functions name
 * families that the substitute lists cover, and the fitting functions measure with the widget's
 * current font, so fonts and sheets must be set first.
 */
#include "common/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QPalette>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QWidget>

namespace meridan {

void apply_dark_theme(QApplication& app) {
#ifdef Q_OS_WIN
    // Windows 10 and 11 have Segoe UI and Tahoma; Leelawadee UI and Tahoma carry Thai, and Segoe
    // UI Emoji the symbols of the buttons (a colour font, which Qt draws through DirectWrite).
    // Under Wine, which lends the host's fonts and has none of these, the outline fonts of a Linux
    // desktop follow; never the "Noto Color Emoji" of the Linux list: made of bitmaps only, it has
    // no outlines for Qt's GDI engine.
    const QStringList thai = {QStringLiteral("Leelawadee UI"), QStringLiteral("Tahoma")};
    // Placed after the Thai families in each list, since the order is the order of preference:
    // letters and digits should come from a text font.
    const QStringList symbols = {QStringLiteral("Segoe UI Emoji"),
                                 QStringLiteral("Segoe UI Symbol")};
    const QStringList wine = {QStringLiteral("DejaVu Sans"), QStringLiteral("Garuda")};
    QFont::insertSubstitutions(
        QStringLiteral("TH Sarabun New"),
        thai + symbols + QStringList{QStringLiteral("Laksaman"), QStringLiteral("Garuda")});
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"), thai + symbols + wine);
    QFont::insertSubstitutions(QStringLiteral("Segoe UI Semibold"), thai + symbols + wine);
    QFont::insertSubstitutions(
        QStringLiteral("Consolas"),
        QStringList{QStringLiteral("Tahoma")} + symbols +
            QStringList{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Garuda")});
    QFont::insertSubstitutions(QStringLiteral("Arial"), thai + symbols + wine);
#else
    // Windows families the program names; on other systems take the Thai-capable equivalents.
    QFont::insertSubstitutions(
        QStringLiteral("TH Sarabun New"),
        {QStringLiteral("Laksaman"), QStringLiteral("Sarabun"), QStringLiteral("Garuda")});
    // The emoji font stands last, so it is asked only for what the text fonts before it lack.
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                                QStringLiteral("Garuda"), QStringLiteral("Noto Color Emoji")});
    QFont::insertSubstitutions(
        QStringLiteral("Segoe UI Semibold"),
        {QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Garuda")});
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Garuda"),
                                QStringLiteral("Noto Color Emoji")});
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                                QStringLiteral("Garuda")});
#endif

    // Fusion takes its colours from the palette, where a native style may ignore parts of it. The
    // application owns the style object from here on.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor window(0x24, 0x24, 0x24);
    const QColor base(0x1d, 0x1e, 0x1e);
    // This colour and the accent are written out again in the sheet below as #dce4ee and #1f6aa5;
    // a change must be made in both places.
    const QColor text(0xdc, 0xe4, 0xee);
    const QColor accent(0x1f, 0x6a, 0xa5);  // dark blue
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::ToolTipBase, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, accent);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x3b, 0x8e, 0xd0));
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8a, 0x8a));
    // Setting a role without a group writes it for all groups, so the disabled shades must follow
    // the general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x70, 0x70));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x70));
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    app.setPalette(p);
    // The disabled rule goes in at %1, after the hover rule, so that a disabled button under the
    // pointer stays grey.
    app.setStyleSheet(
        QStringLiteral(
            "QPushButton { background-color: #1f6aa5; color: white; border: none; border-radius: "
            "6px;"
            " padding: 4px 12px; }"
            "QPushButton:hover { background-color: #144870; }"
            "%1"
            "QLineEdit, QComboBox { background-color: #343638; color: #dce4ee; border: 2px solid "
            "#565b5e;"
            " border-radius: 6px; padding: 2px 6px; }"
            "QProgressBar { background-color: #4a4d50; border: none; border-radius: 4px; color: "
            "white;"
            " text-align: center; }"
            "QProgressBar::chunk { background-color: #1f6aa5; border-radius: 4px; }")
            .arg(disabled_button_rule()));
}

// Having no selector, this reaches the widget's children too. The transparent background lets the
// panel behind show through.
QString label_style(const QString& color) {
    return QStringLiteral("color: %1; background: transparent;").arg(color);
}

QString text_color_style(const QString& color) {
    return QStringLiteral("color: %1;").arg(color);
}

QString transparent_style() {
    return QStringLiteral("background: transparent;");
}

// The rule is tied to an object name so that the background and corners do not spread to the
// panel's children; the widget must carry exactly that name. "card", "#222222" and 8 give "#card {
// background-color: #222222; border-radius: 8px; }", and a radius of 0 leaves the corner part out.
QString panel_style(const QString& object_name, const QString& background, int radius) {
    const QString corners =
        radius > 0 ? QStringLiteral(" border-radius: %1px;").arg(radius) : QString();
    return QStringLiteral("#%1 { background-color: %2;%3 }").arg(object_name, background, corners);
}

// Every button style here appends this again, because a widget's own sheet beats the application's
// whatever the selectors, and its plain background would otherwise hide the disabled look. The
// border colour shows only on buttons that have a border, such as the outlined ones.
QString disabled_button_rule() {
    // Last in every button's sheet: of rules equally specific, the last wins, hover included.
    return QStringLiteral(
               "QPushButton:disabled { background-color: %1; color: %2; border-color: %3; }")
        .arg(color::DISABLED_BUTTON, color::DISABLED_TEXT, color::DISABLED_BORDER);
}

// Sets colours only; corners and padding come from the application's sheet. With an empty `hover`
// the button keeps its background under the pointer, since its own rule also beats the general
// hover rule.
QString filled_button_style(const QString& background, const QString& text, const QString& hover) {
    QString s =
        QStringLiteral("QPushButton { background-color: %1; color: %2; }").arg(background, text);
    if (!hover.isEmpty())
        s += QStringLiteral("QPushButton:hover { background-color: %1; }").arg(hover);
    return s + disabled_button_rule();
}

// Spells out border, corners and padding, so later changes to those in the general sheet do not
// reach these buttons.
QString panel_button_style(const QString& background, const QString& hover) {
    QString s = QStringLiteral(
                    "QPushButton { background-color: %1; color: white; border: none;"
                    " border-radius: 6px; padding: 4px 8px; }")
                    .arg(background);
    if (!hover.isEmpty())
        s += QStringLiteral(" QPushButton:hover { background-color: %1; }").arg(hover);
    return s + disabled_button_rule();
}

// `hover` must name a colour here: unlike in the two functions above, an empty one is not left
// out.
QString outline_button_style(const QString& color, const QString& hover) {
    return QStringLiteral(
               "QPushButton { background: transparent; border: 1px solid %1; color: %1;"
               " border-radius: 6px; } QPushButton:hover { background-color: %2; }")
               .arg(color, hover) +
           disabled_button_rule();
}

// The state is fixed in the returned text, so when another tab becomes active, both the old and
// the new button need their sheet set again.
QString nav_button_style(bool active) {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; text-align: left;"
               " padding-left: 10px; border-radius: 6px; }"
               "QPushButton:hover { background-color: %3; }")
               .arg(active ? color::ACCENT : QStringLiteral("transparent"),
                    active ? color::WHITE : color::TEXT, color::ACCENT_HOVER) +
           disabled_button_rule();
}

// Replaces only the left padding; the right, top and bottom padding still come from the
// application's sheet.
QString login_field_style() {
    return QStringLiteral(
               "QLineEdit { border-radius: 12px; border: 1px solid %1; background-color: %2;"
               " color: white; padding-left: 10px; }")
        .arg(color::FIELD_BORDER, color::CONTROLS);
}

QString login_button_style() {
    return QStringLiteral(
               "QPushButton { border-radius: 12px; background-color: %1; color: white; }"
               "QPushButton:hover { background-color: %2; }")
               .arg(color::PRIMARY_BUTTON, color::PRIMARY_BUTTON_HOVER) +
           disabled_button_rule();
}

QString bare_tab_pane_style() {
    return QStringLiteral("QTabWidget::pane { border: none; background: transparent; }");
}

void apply_table_look(QAbstractItemView* view, QHeaderView* header) {
    view->setFont(make_font(QStringLiteral("TH Sarabun New"), 13));
    view->setTextElideMode(Qt::ElideRight);
    header->setFont(make_font(QStringLiteral("TH Sarabun New"), 14, true));
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setHighlightSections(false);
    header->setTextElideMode(Qt::ElideRight);
    // Tables take their row height from the vertical header, trees from the item rule in the sheet
    // below; both are 30 pixels and should be changed together. Fixed also stops the user from
    // dragging rows taller.
    if (auto* table = qobject_cast<QTableView*>(view)) {
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->setDefaultSectionSize(30);
    }
    // Both row colours are the same, so a view with alternating rows switched on still looks even.
    view->setStyleSheet(
        QStringLiteral(
            "QTableView, QTreeView { background-color: %1; alternate-background-color: %1;"
            " color: white; border: none; }"
            " QTreeView::item { height: 30px; }"
            " QTableView::item:selected, QTreeView::item:selected { background-color: %2; }"
            " QHeaderView::section { background-color: %3; color: white; border: none;"
            " padding: 4px; }")
            .arg(color::PANEL, color::ACCENT, color::ACCENT_DEEP));
}

// Widens the field until its placeholder and each of `texts` fit. It never narrows one, so a later
// call with shorter texts leaves the width as it is.
void fit_line_edit(QLineEdit* edit, const QStringList& texts) {
    edit->ensurePolished();
    // What the frame, the style's padding and the line edit's own margin take from the width.
    QStyleOptionFrame option;
    option.initFrom(edit);
    // The 1000 is only a ruler: what the style leaves of it shows how much frame and padding take.
    // If 984 remain and there are no text margins, 16 + 4 = 20 is taken, and a widest text of 150
    // needs 150 + 20 + 2 = 172.
    option.rect = QRect(0, 0, 1000, edit->height());
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    const int line_edit_margin = 2 * 2;  // QLineEdit's fixed horizontal margin on each side
    const int taken = 1000 - contents.width() + margins.left() + margins.right() + line_edit_margin;

    const QFontMetrics metrics(edit->font());
    int widest = metrics.horizontalAdvance(edit->placeholderText());
    for (const QString& t : texts) widest = std::max(widest, metrics.horizontalAdvance(t));
    // The cursor's own width past the last letter.
    const int width = std::max(widest + taken + 2, edit->minimumWidth());
    // Equal limits mean a fixed width, so both must move together. Otherwise only the minimum
    // rises and a layout may still stretch the field.
    if (edit->minimumWidth() == edit->maximumWidth()) {
        edit->setFixedWidth(width);
    } else {
        edit->setMinimumWidth(width);
    }
}

// Sized in pixels, as the row heights and paddings are, and because fit_text can shrink only a
// font whose size was set that way.
QFont make_font(const QString& family, int pixel_size, bool bold) {
    QFont f(family);
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    return f;
}

// Shrinks the font a pixel at a time until `text` fits `width`, stopping at 10 even if it is still
// too wide. It starts from the current size and never enlarges, so set the full-size font again
// before fitting a new text. A font sized in points reports a pixel size of -1 and is left as it
// is.
void fit_text(QWidget* w, const QString& text, int width) {
    QFont f = w->font();
    while (f.pixelSize() > 10 && QFontMetrics(f).horizontalAdvance(text) > width) {
        f.setPixelSize(f.pixelSize() - 1);
    }
    w->setFont(f);
}

// Carries no pixel size, so the default point size applies until the caller sets one.
QFont thai_font() {
    return QFont(QStringLiteral("TH Sarabun New"));
}
QFont ui_font() {
    return make_font(QStringLiteral("TH Sarabun New"), 18);
}
QFont bold_font() {
    return make_font(QStringLiteral("TH Sarabun New"), 18, true);
}
QFont panel_font(int pixel_size) {
    return make_font(QStringLiteral("Segoe UI"), pixel_size);
}
// Bold is asked for as well as the semibold family, so a heading keeps its weight when a
// substitute family stands in.
QFont heading_font(int pixel_size) {
    return make_font(QStringLiteral("Segoe UI Semibold"), pixel_size, true);
}

}  // namespace meridan
