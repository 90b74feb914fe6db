#pragma once
// One tab of the main window as its module describes it. The window builds, for each login, the
// tabs of its list (shell/main_tabs.h) in order: a navigation button, a page, and the panel.

#include <QString>
#include <functional>
#include <memory>

#include "common/app_context.h"

class QWidget;

namespace meridan {

class JhcisLink;

/// What the main window hands a tab's factory when it builds the main interface.
struct TabSetup {
    /// The tab's page: the panel is made its child and fills it.
    QWidget* page = nullptr;
    /// The logged-in unit.
    QString hospcode;
    const AppContext* context = nullptr;
    /// The shared JHCIS connection, its provider map and its checks.
    JhcisLink* link = nullptr;
    /// The Main Import save flag, which outlives a login.
    std::shared_ptr<bool> is_saving;
    /// Opens a new settings dialog, owned by the current screen so that logout closes it.
    std::function<void()> open_settings;
};

/// A tab: its key, the text of its navigation button and the factory of its panel.
struct TabDef {
    /// The tab's name in the tab view ("Export KTB"), never shown; its navigation button is named
    /// "nav_" and the key with "_" for spaces.
    QString key;
    /// The navigation button's text.
    QString title;
    /// Builds the tab's panel for one login; the panel's signals are wired here too.
    std::function<QWidget*(const TabSetup&)> make;
};

}  // namespace meridan
