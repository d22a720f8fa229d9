// main() of the test programs that print through the private cupsd: it starts before the first test
// and stops after the last.

#include "privatecupsd.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

class CupsEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(turnero::test::CupsForTests::setUp()); }
    void TearDown() override { turnero::test::CupsForTests::tearDown(); }
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    testing::AddGlobalTestEnvironment(new CupsEnvironment);
    return RUN_ALL_TESTS();
}
