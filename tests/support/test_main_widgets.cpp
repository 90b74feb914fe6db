// Entry of the widget tests: a Qt widget application with the program's theme, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

#include "common/theme.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    meridan::apply_dark_theme(app);
    return RUN_ALL_TESTS();
}
