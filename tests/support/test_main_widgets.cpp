// Entry of the widget tests: a Qt widget application with the program's theme, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

#include "common/theme.h"
#include "ktb/xls_reader_process.h"
#include "support/test_cli.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    meridan::apply_dark_theme(app);
    // The .xls reader is the command-line tool, which does not stand next to the test programs.
    meridan::set_xls_reader_program(
        {meridan::test::cli_path(), {QString::fromLatin1(meridan::XLS_READER_ARGUMENT)}});
    return RUN_ALL_TESTS();
}
