// The main of every test program. GoogleTest skips the tests of a suite
// whose SetUpTestSuite failed (no X display, for one), and CTest would count
// them as skipped: here each such test fails instead, with a message that
// names its suite. Tests that skip themselves (GTEST_SKIP, for a tool that
// is not installed) are still skipped.
#include <gtest/gtest.h>

namespace {

class SuiteSetUpFailures : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& test) override
    {
        const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
        if (suite && suite->ad_hoc_test_result().Failed())
            ADD_FAILURE() << "the set-up of test suite " << test.test_suite_name()
                          << " failed (see above), so " << test.name() << " could not run";
    }
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpFailures);
    return RUN_ALL_TESTS();
}
