// Runs the window and dialog tests inside one QApplication, on the
// offscreen platform unless the environment picks another.
#include "widgets/FormSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    forms::SetUpApplication(); // as the program does before its first window
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
