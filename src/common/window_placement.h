#pragma once
// Where the program's secondary windows and dialogs appear: on the main window, whole titles.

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

}  // namespace meridan
