// Entry of the logic tests: a Qt core application for the event loop, then GoogleTest.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ktb/xls_reader_process.h"
#include "support/test_cli.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    // The .xls reader is the command-line tool, which does not stand next to the test programs.
    meridan::set_xls_reader_program(
        {meridan::test::cli_path(), {QString::fromLatin1(meridan::XLS_READER_ARGUMENT)}});
    return RUN_ALL_TESTS();
}
