#pragma once
// The frame that every tab of the main window is built in: a header bar with the tab's title,
// then a column whose first row is the control strip. The tabs fill the strip and the column.

#include <QMargins>
#include <QString>

#include "common/theme.h"

class QFrame;
class QVBoxLayout;

namespace meridan {

class ElidedLabel;

/// How one tab's frame is laid out.
struct ScaffoldLook {
    /// Prefix of the parts' object names: "ktb" names them "ktb_header" and "ktb_controls".
    QString name;
    /// The header bar's text; empty: the tab has no header bar.
    QString title;
    /// Centred over the whole bar, or at its start with the rest of the bar left empty.
    bool title_centred = false;
    QMargins margins;  ///< around the whole panel
    int spacing = 0;   ///< between the header bar and the column
    QMargins body_margins;
    int body_spacing = -1;  ///< between the column's rows; -1: the style's
    QString controls_color = color::CONTROLS;
    int controls_radius = 0;
};

/// The parts of a built frame that the tab goes on to fill.
struct PanelScaffold {
    /// The title in the header bar (the tabs' bold heading font, 18 px); null without a bar. It
    /// gives up its end, with the whole text as its tool tip, when the window is too narrow.
    ElidedLabel* title = nullptr;
    /// The control strip, first row of the column; the tab gives it its own layout.
    QFrame* controls = nullptr;
    /// The column: the tab adds its rows below the control strip.
    QVBoxLayout* body = nullptr;
};

/// Builds the frame into `panel`, which must have no layout yet.
PanelScaffold build_panel_scaffold(QFrame* panel, const ScaffoldLook& look);

}  // namespace meridan
