#include "privatemount.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Before any thread exists: the kiosks started by the tests inherit the namespace.
    turnero::test::enterPrivateMountNamespace();
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
