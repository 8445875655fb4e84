// Frame and mail events: subscribers run in subscription order, a subscriber may
// subscribe another while the event is delivered, and the null installation
// drops every subscription.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hooks.hpp"

TEST(FrameEvents, DeliveredInOrderAndDroppedByTheNullHooks)
{
    install_null_hooks();
    std::vector<std::string> seen;
    hooks.frame_loaded.push_back([&](int n) {
        seen.push_back("first " + std::to_string(n));
        // A window built on its first event subscribes itself from here.
        hooks.frame_loaded.push_back([&](int m) { seen.push_back("late " + std::to_string(m)); });
    });
    hooks.frame_loaded.push_back([&](int n) { seen.push_back("second " + std::to_string(n)); });
    hooks.frame_changed.push_back([&](int n, FrameChange what) {
        seen.push_back("changed " + std::to_string(n) + (what == FrameChange::Wcs ? " wcs" : " other"));
    });
    hooks.frame_removed.push_back([&](int n) { seen.push_back("removed " + std::to_string(n)); });
    hooks.observation_appended.push_back([&](const std::string& l) { seen.push_back("mail " + l); });

    notify_frame_loaded(3);
    notify_frame_changed(4, FrameChange::Wcs);
    notify_frame_removed(5);
    notify_observation_appended("00433");
    EXPECT_EQ(seen, (std::vector<std::string>{"first 3", "second 3", "changed 4 wcs", "removed 5", "mail 00433"}));
    // The late subscriber missed the event it was subscribed in, not the next.
    seen.clear();
    notify_frame_loaded(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "second 1", "late 1"}));

    install_null_hooks();
    seen.clear();
    notify_frame_loaded(0);
    notify_frame_changed(0, FrameChange::Pixels);
    notify_frame_removed(0);
    notify_observation_appended("00433");
    EXPECT_TRUE(seen.empty());
}
