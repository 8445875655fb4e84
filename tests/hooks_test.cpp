// Frame and mail events: subscribers run in subscription order, a subscriber may
// subscribe another while the event is delivered, and the null installation
// drops every subscription. Problem reports and the progress window under
// the null and the batch installations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hooks.hpp"
#include "message.hpp"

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

// A problem is an alert under the null hooks (and so wherever alert is the
// toolkit's); a batch run writes its batch text alone, or without one the
// non-empty lines. Neither installation shows progress.
TEST(ProblemReports, GoToTheAlertOrTheBatchText)
{
    struct Case {
        const char* what;
        bool batch_hooks;
        const char* title;
        const char* line2;
        const char* batch;
        std::vector<std::string> alerts;
        std::string err;
    } cases[] = {
        {"null, batch text", false, "Title", "", "Batch!\n", {"Title|line|"}, ""},
        {"null, lines only", false, "Title", "two", nullptr, {"Title|line|two"}, ""},
        {"batch, batch text", true, "Title", "two", "Batch!\n", {}, "Batch!\n"},
        {"batch, lines only", true, "Title", "", nullptr, {}, "Title\nline\n"},
        {"batch, no title", true, nullptr, "two", nullptr, {}, "line\ntwo\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.batch_hooks)
            install_batch_hooks();
        else
            install_null_hooks();
        EXPECT_FALSE(progress_shown());
        std::vector<std::string> alerts;
        const auto record = [&](const char* t, const char* a, const char* b) {
            alerts.push_back(std::string(t) + "|" + a + "|" + b);
        };
        if (!c.batch_hooks) hooks.alert = record;
        testing::internal::CaptureStderr();
        report_problem(c.title, "line", c.line2, c.batch);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(alerts, c.alerts);
    }
    install_null_hooks();
}
