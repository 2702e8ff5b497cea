/*
 * Checks how the notification center delivers, how it behaves when observers or other threads
 * change it during a post, and how UUIDs are made, printed and parsed. Delivery is synchronous:
 * post() calls the observers on the posting thread in the order they were added, so the tests can
 * compare results as soon as it returns.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UUID.h"

namespace {

using platform::Notification;
using platform::NotificationCenter;

TEST(NotificationCenter, DeliversByNameInOrderOnThePostingThread) {
    NotificationCenter center;
    std::vector<std::string> seen;
    const auto poster = std::this_thread::get_id();
    center.addObserver("a", [&](const Notification& n) {
        EXPECT_EQ(std::this_thread::get_id(), poster);
        seen.push_back("first " + n.name + " " + *n.value<std::string>("key"));
    });
    center.addObserver("b", [&](const Notification& n) { seen.push_back("b " + n.name); });
    center.addObserver("", [&](const Notification& n) { seen.push_back("any " + n.name); });
    center.addObserver("a", [&](const Notification& n) {
        EXPECT_EQ(n.value<int>("key"), nullptr);  // a value of another type reads as nothing
        EXPECT_EQ(n.value<std::string>("missing"), nullptr);
        EXPECT_EQ(std::any_cast<int>(n.object), 7);
        seen.push_back("second " + n.name);
    });
    center.post("a", 7, {{"key", std::string("v")}});
    EXPECT_EQ(seen, (std::vector<std::string>{"first a v", "any a", "second a"}));
}

TEST(NotificationCenter, ObserversMayChangeTheCentreWhileAPostRuns) {
    NotificationCenter center;
    int removedCalls = 0, lateCalls = 0, nestedCalls = 0;
    // Captured by reference and filled in only after the first observer is added. The remover thus
    // stands ahead of its victim in delivery order, and the victim is still due when it is
    // removed.
    NotificationCenter::Token victim = 0;
    center.addObserver("x", [&](const Notification&) {
        center.removeObserver(victim);                                     // removed before its turn
        center.addObserver("x", [&](const Notification&) { ++lateCalls; });  // runs from the next post
    });
    victim = center.addObserver("x", [&](const Notification&) { ++removedCalls; });
    center.addObserver("x", [&](const Notification& n) {
        // Only the first post has no object, so "y" is posted once and `nestedCalls` stays 1 after
        // the second post.
        if (n.object.has_value()) return;
        center.post("y");
    });
    center.addObserver("y", [&](const Notification&) { ++nestedCalls; });
    center.post("x");
    EXPECT_EQ(removedCalls, 0);
    EXPECT_EQ(lateCalls, 0);
    EXPECT_EQ(nestedCalls, 1);
    center.post("x", 1);
    // The second post runs the observer added during the first. It also adds another one, which
    // has to wait for a third post, so the count is 1 and not 2.
    EXPECT_EQ(lateCalls, 1);
    center.removeObserver(12345);  // unknown: ignored
}

TEST(NotificationCenter, ObservationEndsWithItsOwner) {
    NotificationCenter center;
    int calls = 0;
    {
        platform::NotificationObservation observation(center, "n", [&](const Notification&) { ++calls; });
        center.post("n");
        // The move hands the registration over without ending or doubling it, so the next post
        // still counts once. The scope's end then removes it, which leaves 2 calls out of 3 posts.
        platform::NotificationObservation moved = std::move(observation);
        center.post("n");
    }
    center.post("n");
    EXPECT_EQ(calls, 2);
}

TEST(NotificationCenter, ConcurrentPostsAndRemovals) {
    // Sized to run in well under a second: 4 threads × 2000 posts.
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Threads 1 and 3 add and remove observers while threads 0 and 2 post.
                if (t % 2) {
                    auto token = center.addObserver("c", [&](const Notification&) { ++calls; });
                    center.removeObserver(token);
                } else {
                    center.post("c");
                }
            }
        });
    for (auto& thread : threads) thread.join();
    // How many calls land depends on scheduling, so the number is only reported. The test is about
    // surviving the overlap.
    SUCCEED() << calls.load();
}

TEST(UUID, RandomVersionFourAndCanonicalText) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const platform::UUID id;
        const auto text = id.uuidString();
        ASSERT_EQ(text.size(), 36u);
        // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version. Index 19 opens the
        // fourth and holds the variant, which allows only 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(platform::UUID::fromString(text), id);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
    const auto parsed = platform::UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    // Lower case is accepted when parsing, but the text is written in upper case.
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The bad texts include missing hyphens, a digit that is not hexadecimal, one character too
    // many, a hyphen one place off and a plus sign in place of a hyphen.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", "E621E1F8-C36C-495A-93F-C0C247A3E6E5F",
                            "E621E1F8+C36C-495A-93FC-0C247A3E6E5F"})
        EXPECT_FALSE(platform::UUID::fromString(bad)) << bad;
}

}  // namespace
