#pragma once
// Where the program's secondary windows and dialogs appear: on the main window, whole titles.

class QMargins;
class QRect;
class QSize;
class QTabWidget;
class QWidget;

namespace meridan {

/// Moves the top-level `window` so that it stands centred on the window of `owner` (the main
/// window for the panels' boxes), inside that window's screen. Does nothing without a shown owner.
void centre_on_owner(QWidget* window, const QWidget* owner);

/// How wide the top-level `window` must be for a window manager's title bar to show its whole
/// title.
int width_for_title(const QWidget* window);

/// Widens the top-level `window` to `width_for_title`.
void fit_title(QWidget* window);

/// Room for the frame that a window manager adds around a top-level window: a title bar and the
/// resize borders (Windows 10 draws a 31 px title bar and 8 px borders, openbox less). Before the
/// window is first shown the real frame is not known yet, so the opening size reckons with this.
extern const QMargins FRAME_ALLOWANCE;

/// Where a top-level window of `preferred` size opens on a screen whose free area (without the
/// taskbar) is `available`: null when it fits there with `frame` around it (the window manager
/// then places it); else the largest size up to `preferred` that fits, its frame centred in the
/// area. On a screen smaller than `minimum` plus `frame` the result keeps `minimum` and its top
/// left corner inside the area.
QRect opening_geometry(const QSize& preferred, const QSize& minimum, const QRect& available,
                       const QMargins& frame);

/// Gives the top-level `window` its opening size: `preferred` where it fits the available area of
/// its screen, else the part of that area it can take (`opening_geometry`).
void open_within_screen(QWidget* window, const QSize& preferred);

/// Puts each page of `tabs` into a scroll area, so that a window shorter or narrower than a page
/// needs shows the page's controls by scrolling instead of outgrowing the screen. Each page keeps
/// its object name and its tab text; the tab's widget becomes the scroll area.
void scroll_tab_pages(QTabWidget* tabs);

}  // namespace meridan
