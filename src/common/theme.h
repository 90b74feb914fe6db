#pragma once
// The dark appearance and the shared fonts.

#include <QFont>
#include <QString>

class QApplication;
class QWidget;

namespace meridan {

/// Fusion style with a dark palette and a dark-blue accent; maps the Windows font families the
/// program names to the closest installed ones.
void apply_dark_theme(QApplication& app);

/// A font of `family` at `pixel_size` pixels.
QFont make_font(const QString& family, int pixel_size, bool bold = false);

/// Shrinks the font of `w` until `text` fits in `width` pixels. The Windows families the program
/// names are replaced by wider ones on other systems; the given size holds wherever the text fits.
void fit_text(QWidget* w, const QString& text, int width);

QFont FONT_NAME();
QFont FONT_UI();
QFont FONT_BOLD();
QFont FONT_MAIN_KTB(int pixel_size = 14);
QFont FONT_BOLD_KTB(int pixel_size = 14);

}  // namespace meridan
