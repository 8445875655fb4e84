// The formatters that return texts of their own: the same texts as the
// shared-buffer formatters, which they leave untouched, and safe on many
// threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "parsecoor.hpp"

TEST(OwnTextFormatters, GiveTheSharedFormattersTexts)
{
    const double angles[] = {0.0, 187.5, -12.5, 359.9999999, 89.99999, -0.00001, 101.706521, 1e7, NAN};
    for (double a : angles) {
        SCOPED_TRACE(a);
        for (char sep : {':', ' ', '/'}) {
            EXPECT_EQ(format_ra_text(a, sep), format_ra_g(a, sep));
            EXPECT_EQ(format_dec_text(a, sep), format_dec_g(a, sep));
        }
        EXPECT_EQ(format_ra_text(a), format_ra(a));
        EXPECT_EQ(format_dec_text(a), format_dec(a));
    }
    // The shared buffers keep what their formatters last wrote.
    const char* ra = format_ra(15.0);
    const char* dec = format_dec(-45.5);
    format_ra_text(300.0);
    format_dec_text(10.0);
    EXPECT_STREQ(ra, "01:00:00.00");
    EXPECT_STREQ(dec, "-45:30:00.0");
}

// Each thread formats its own angles over and over; every text is the one
// the angle gives alone (under ThreadSanitizer, no access is shared).
TEST(OwnTextFormatters, ManyThreadsGetTheirOwnTexts)
{
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t, &wrong] {
            const double ra = 10.0 + 40.0 * t, dec = -80.0 + 20.0 * t;
            const std::string want_ra = format_ra_text(ra), want_dec = format_dec_text(dec);
            for (int k = 0; k < 20000; k++)
                if (format_ra_text(ra) != want_ra || format_dec_text(dec) != want_dec) wrong[static_cast<size_t>(t)]++;
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; t++) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
}
