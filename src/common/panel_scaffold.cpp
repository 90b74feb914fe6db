/*
 * Lays out a tab's frame from a ScaffoldLook: an optional header bar, then a column that starts
 * with the control strip. The panel's outer layout holds both, and the returned pointers let the
 * caller fill the parts, which Qt's parent-child ownership keeps alive with the panel.
 */
#include "common/panel_scaffold.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "common/elided_label.h"

namespace meridan {

PanelScaffold build_panel_scaffold(QFrame* panel, const ScaffoldLook& look) {
    PanelScaffold parts;
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(look.margins);
    outer->setSpacing(look.spacing);

    // Without a title no bar is built and parts.title stays null, so callers must check it before
    // use.
    if (!look.title.isEmpty()) {
        auto* header = new QFrame(panel);
        header->setObjectName(look.name + QStringLiteral("_header"));
        header->setFixedHeight(50);
        // The object name has to be set first, because the style is built from it.
        header->setStyleSheet(panel_style(header->objectName(), color::HEADER_BAR));
        auto* row = new QHBoxLayout(header);
        // Margins of 10 inside the fixed height of 50 leave 30 pixels for the title.
        row->setContentsMargins(10, 10, 10, 10);
        parts.title = new ElidedLabel(look.title, header);
        parts.title->setObjectName(QStringLiteral("lbl_title"));
        parts.title->setFont(heading_font(18));
        parts.title->setStyleSheet(text_color_style(color::TITLE));
        if (look.title_centred) {
            parts.title->setAlignment(Qt::AlignCenter);
            row->addWidget(parts.title);
        } else {
            row->addWidget(parts.title);
            row->addStretch();
        }
        outer->addWidget(header);
    }

    // Created without a parent; addLayout below makes it a child of the outer layout.
    parts.body = new QVBoxLayout;
    parts.body->setContentsMargins(look.body_margins);
    // A layout inside another takes its parent's spacing (the outer one's may be 0): the column
    // keeps the style's own, as the top layout of a widget would have it.
    parts.body->setSpacing(look.body_spacing >= 0
                               ? look.body_spacing
                               : panel->style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing));
    parts.controls = new QFrame(panel);
    parts.controls->setObjectName(look.name + QStringLiteral("_controls"));
    parts.controls->setStyleSheet(
        panel_style(parts.controls->objectName(), look.controls_color, look.controls_radius));
    parts.body->addWidget(parts.controls);
    // Stretch 1 gives the column the height left under the fixed header.
    outer->addLayout(parts.body, 1);
    return parts;
}

}  // namespace meridan
