// Entry of the widget tests: a Qt widget application with the program's theme, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

#include "common/tasks.h"
#include "common/theme.h"
#include "ktb/xls_reader_process.h"
#include "support/test_cli.h"
#include "support/test_screen.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
    // Qt's offscreen platform on Windows reads its fonts from one folder, QT_QPA_FONTDIR, and
    // under Wine finds none: every letter is then a box as wide as the font is high. Wine passes
    // no QT_ variable on, so CTest names the folder in MERIDAN_TEST_FONT_DIR.
    if (!qEnvironmentVariableIsSet("QT_QPA_FONTDIR") &&
        qEnvironmentVariableIsSet("MERIDAN_TEST_FONT_DIR")) {
        qputenv("QT_QPA_FONTDIR", qgetenv("MERIDAN_TEST_FONT_DIR"));
    }
#endif
    meridan::test::use_test_screen_of_environment();
    QApplication app(argc, argv);
    meridan::apply_dark_theme(app);
    // The .xls reader is the command-line tool, which does not stand next to the test programs.
    meridan::set_xls_reader_program(
        {meridan::test::cli_path(), {QString::fromLatin1(meridan::XLS_READER_ARGUMENT)}});
    const int status = RUN_ALL_TESTS();
#ifdef _WIN32
    // Ended as the program ends: a background worker still running (the login screen's server
    // probe, say) must not meet the DLLs' static destructors, under which a Wine process was seen
    // never to finish exiting.
    meridan::finish_process(status);
#endif
    return status;
}
