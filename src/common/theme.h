#pragma once
// The dark appearance: the named colours, the style sheets built from them and the shared fonts.

#include <QFont>
#include <QString>

class QAbstractItemView;
class QApplication;
class QHeaderView;
class QLineEdit;
class QWidget;

namespace meridan {

/// The program's colours, spelled as its style sheets write them. Two families sit side by side:
/// the flat colours of the Main Import tab and the sidebar, and the slate and zinc colours of the
/// login screen and the Export KTB and HDC tabs.
namespace color {

inline const QString WHITE = QStringLiteral("white");
inline const QString BLACK = QStringLiteral("black");

// Main Import tab and sidebar.
inline const QString ACCENT = QStringLiteral("#3498DB");  ///< active tab, brand, rows to add
inline const QString ACCENT_HOVER = QStringLiteral("#2980B9");
inline const QString ACCENT_DEEP = QStringLiteral("#1F618D");  ///< table headers
inline const QString SUCCESS = QStringLiteral("#2ECC71");      ///< database online, Lot and Exp
inline const QString SUCCESS_BUTTON = QStringLiteral("#27AE60");
inline const QString SUCCESS_BUTTON_HOVER = QStringLiteral("#1E8449");
inline const QString DANGER = QStringLiteral("#E74C3C");   ///< duplicate rows
inline const QString OFFLINE = QStringLiteral("red");      ///< database offline
inline const QString WARNING = QStringLiteral("#F1C40F");  ///< saved rows, loading line, unit code
inline const QString ATTENTION_BUTTON = QStringLiteral("#E67E22");  ///< the file button
inline const QString NEUTRAL_BUTTON = QStringLiteral("#555");
inline const QString TEXT = QStringLiteral("#DCE4E8");  ///< light text on dark panels
inline const QString DISABLED_TEXT = QStringLiteral("#9a9a9a");
inline const QString DISABLED_BUTTON = QStringLiteral("#3a3a3a");  ///< fill of a disabled button
inline const QString DISABLED_BORDER = QStringLiteral("#4a4a4a");
inline const QString MUTED = QStringLiteral("gray");  ///< waiting states, rows left alone
inline const QString PANEL = QStringLiteral("#333333");
inline const QString PANEL_DEEP = QStringLiteral("#222");
inline const QString CONTENT = QStringLiteral("#2b2b2b");
inline const QString SIDEBAR = QStringLiteral("#1a1a1a");

// Login screen, Export KTB and HDC tabs.
inline const QString STATUS_OK = QStringLiteral("#4ade80");
inline const QString STATUS_ERROR = QStringLiteral("#f87171");
inline const QString STATUS_BUSY = QStringLiteral("#fbbf24");
inline const QString GO_BUTTON = QStringLiteral("#22c55e");  ///< send and process
inline const QString BROWSE_BUTTON = QStringLiteral("#F59E0B");
inline const QString BROWSE_BUTTON_HOVER = QStringLiteral("#d97706");
inline const QString HEADER_BAR = QStringLiteral("#1e293b");
inline const QString TITLE = QStringLiteral("#38bdf8");
inline const QString CONTROLS = QStringLiteral("#27272a");  ///< control strips, login field, pill
inline const QString SURFACE_DEEP = QStringLiteral("#18181b");   ///< log, login form side
inline const QString SURFACE_BRAND = QStringLiteral("#0f172a");  ///< login brand side
inline const QString MUTED_TEXT = QStringLiteral("#a1a1aa");
inline const QString FAINT_TEXT = QStringLiteral("#71717a");
inline const QString LABEL_TEXT = QStringLiteral("#e4e4e7");
inline const QString SUBTITLE = QStringLiteral("#94a3b8");
inline const QString FIELD_BORDER = QStringLiteral("#3f3f46");
inline const QString PRIMARY_BUTTON = QStringLiteral("#2563eb");
inline const QString PRIMARY_BUTTON_HOVER = QStringLiteral("#1d4ed8");
inline const QString DANGER_OUTLINE = QStringLiteral("#ef4444");  ///< logout
inline const QString DANGER_OUTLINE_HOVER = QStringLiteral("#450a0a");
inline const QString INFO_OUTLINE = QStringLiteral("#3b82f6");  ///< contact
inline const QString INFO_OUTLINE_HOVER = QStringLiteral("#1e3a8a");

}  // namespace color

/// Text in `color` on whatever lies beneath.
QString label_style(const QString& color);
/// Text in `color`, nothing else.
QString text_color_style(const QString& color);
/// Lets what lies beneath show through.
QString transparent_style();
/// A frame named `object_name` (the rule applies to it, not to its children) filled with
/// `background`, with rounded corners when `radius` is above 0.
QString panel_style(const QString& object_name, const QString& background, int radius = 0);
/// How every styled button looks while it is disabled. Each button style below ends with it (a
/// widget's own style sheet outranks the application's), so no button looks pressable when it
/// is not.
QString disabled_button_rule();
/// A push button filled with `background`, its text in `text`; `hover` fills it under the mouse.
QString filled_button_style(const QString& background, const QString& text,
                            const QString& hover = QString());
/// The buttons of the Main Import tab: white text, rounded.
QString panel_button_style(const QString& background, const QString& hover = QString());
/// A transparent button with a border and text in `color`, filled with `hover` under the mouse.
QString outline_button_style(const QString& color, const QString& hover);
/// A sidebar tab button, filled when it shows the active tab.
QString nav_button_style(bool active);
/// The login screen's code field and button.
QString login_field_style();
QString login_button_style();
/// A tab widget without a frame, for tabs switched from the sidebar.
QString bare_tab_pane_style();

/// The look of the program's data tables, the Main Import review table and the Export KTB
/// preview alike: fonts, colours, row height 30, centred bold headings; long texts end in "…".
void apply_table_look(QAbstractItemView* view, QHeaderView* header);

/// Widens `edit` (never narrows it) so that each of `texts`, and its placeholder, shows whole in
/// its font and style.
void fit_line_edit(QLineEdit* edit, const QStringList& texts);

/// Fusion style with a dark palette and a dark-blue accent; maps the Windows font families the
/// program names to the closest installed ones.
void apply_dark_theme(QApplication& app);

/// A font of `family` at `pixel_size` pixels.
QFont make_font(const QString& family, int pixel_size, bool bold = false);

/// Shrinks the font of `w` until `text` fits in `width` pixels. The Windows families the program
/// names are replaced by wider ones on other systems; the given size holds wherever the text fits.
void fit_text(QWidget* w, const QString& text, int width);

// The shared fonts.
/// The family "TH Sarabun New", at its default size.
QFont thai_font();
/// "TH Sarabun New" 18: the texts of the Main Import tab, the settings and the sidebar.
QFont ui_font();
/// ui_font in bold.
QFont bold_font();
/// "Segoe UI" at `pixel_size`: the texts of the Export KTB and HDC tabs.
QFont panel_font(int pixel_size = 14);
/// "Segoe UI Semibold" bold at `pixel_size`: the headings of those tabs.
QFont heading_font(int pixel_size = 14);

}  // namespace meridan
