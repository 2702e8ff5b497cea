/*
 * Checks that a queue kept in a file holds on to unsent bodies, limits its length, moves past
 * refused bodies and reads around broken lines. Destroying one box and building another on the
 * same file plays the part of a restart. The gate's sender captures a pointer to the gate, so the
 * gate is declared before every box that uses it and outlives them.
 */
#include <fstream>
#include <set>

#include "support/Outbox.h"
#include "tests/support/SupportFixture.h"

using namespace support;

namespace {

class OutboxTest : public testsupport::SupportTest {
protected:
    std::string file() const { return scratch.path("queue/outbox.jsonl"); }
    // The first number is the queue's limit; the full-queue test passes 3 there and is left with
    // three bodies.
    static Outbox::Options fast() { return {1000, 0.01, 0.05}; }
    // Looks every 5 ms, for about 60 seconds at most, and counts only lines that parse, so a
    // half-written line is not taken for a body.
    bool fileHolds(size_t n) const {
        for (int i = 0; i < 12000; ++i) {
            std::ifstream in(file());
            std::string all((std::istreambuf_iterator<char>(in)), {});
            if (Outbox::parse(all).size() == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

// Refuses (retry) until opened, then records what it delivers.
struct Gate {
    // Tests take it too, because a box may still be using the sender while they read or open the
    // gate.
    std::mutex mutex;
    bool open = false;
    std::vector<std::string> delivered;
    int attempts = 0;
    Outbox::Sender sender() {
        return [this](const std::string& body, const std::atomic<bool>&) {
            std::lock_guard lock(mutex);
            ++attempts;
            if (!open) return Outbox::Outcome::retry;
            delivered.push_back(body);
            // A refused body is recorded before it is dropped, so delivered lists what the open
            // gate was handed, not what it accepted.
            return body == "refused" ? Outbox::Outcome::drop : Outbox::Outcome::delivered;
        };
    }
};

TEST_F(OutboxTest, UnsentBodiesSurviveARestartAndArriveOnceInOrder) {
    Gate gate;
    {
        Outbox box(file(), gate.sender(), fast());
        for (int i = 0; i < 5; ++i) box.enqueue("line " + std::to_string(i));
        // The bodies reach the file while the receiver still refuses them.
        ASSERT_TRUE(fileHolds(5));
    }
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    Outbox again(file(), gate.sender(), fast());
    ASSERT_TRUE(again.waitUntilEmpty(60));
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.delivered, (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4"}));
    // Once the last body has gone, the queue removes its file.
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(OutboxTest, RefusedBodiesAreDroppedAndTheRestGoesOn) {
    Gate gate;
    gate.open = true;
    Outbox box(file(), gate.sender(), fast());
    box.enqueue("refused");
    box.enqueue("fine");
    ASSERT_TRUE(box.waitUntilEmpty(60));
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.delivered, (std::vector<std::string>{"refused", "fine"}));
}

TEST_F(OutboxTest, AFullQueueLetsTheOldestGo) {
    Gate gate;
    {
        Outbox box(file(), gate.sender(), {3, 0.01, 0.05});
        // Six bodies into room for three: 0, 1 and 2 give way, and 3, 4 and 5 are left for the
        // next box.
        for (int i = 0; i < 6; ++i) box.enqueue(std::to_string(i));
        EXPECT_EQ(box.pending(), 3u);
    }
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    Outbox again(file(), gate.sender(), {3, 0.01, 0.05});
    ASSERT_TRUE(again.waitUntilEmpty(60));
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.delivered, (std::vector<std::string>{"3", "4", "5"}));
}

TEST_F(OutboxTest, DamagedQueueLinesCostOnlyThemselves) {
    // The break inside the second body must be escaped in the file, or it would split one entry
    // into two lines.
    std::string text = Outbox::serialise({"a", "b\nwith a break", "c"});
    // Valid JSON with a body that is no string is passed over just like a line that is no JSON.
    text.insert(0, "{\"body\": 5}\nnot json\n");
    text += "{\"body\": \"d";  // cut short
    EXPECT_EQ(Outbox::parse(text), (std::vector<std::string>{"a", "b\nwith a break", "c"}));
}

}  // namespace
