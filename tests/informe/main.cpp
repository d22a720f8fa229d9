#include <QGuiApplication>
#include <gtest/gtest.h>

// The chart needs fonts, hence a QGuiApplication; offscreen, so that the tests need no display.
int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
