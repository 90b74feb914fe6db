#pragma once
// A screen of a given size for the widget tests. Qt's offscreen platform shows one 800 x 600
// screen unless a configuration file describes others; MERIDAN_TEST_SCREEN names the screen of one
// test run: "WIDTHxHEIGHT" in the screen's own pixels, with "@SCALE" for a scaled desktop
// ("1920x1020@1.5": a 1920 x 1080 laptop at 150 % less its taskbar, 1280 x 680 for the program).
// The whole screen counts as free: the offscreen platform has no taskbar.

#include <QSize>
#include <optional>

namespace meridan::test {

struct TestScreen {
    QSize pixels;
    double scale = 1.0;
};

/// The screen that MERIDAN_TEST_SCREEN names, if it is set and well formed.
std::optional<TestScreen> test_screen_of_environment();

/// Before the QApplication is made: when MERIDAN_TEST_SCREEN is set, writes the offscreen
/// platform's configuration for that screen and points QT_QPA_PLATFORM at it. The variable is not
/// one of Qt's own, which Wine does not pass on to the Windows test programs.
void use_test_screen_of_environment();

}  // namespace meridan::test
