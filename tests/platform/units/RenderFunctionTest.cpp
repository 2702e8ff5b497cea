// The render-path callable: empty when made from nothing, calls what it was made from, and
// copies keep a held callable alive.
#include <gtest/gtest.h>

#include <functional>

#include "platform/units/RenderFunction.h"

namespace {

using Adder = platform::AURenderFunction<int(int)>;

TEST(RenderFunction, EmptyFromNothing) {
    EXPECT_FALSE(Adder());
    EXPECT_FALSE(Adder(nullptr));
    EXPECT_TRUE(Adder() == nullptr);
    EXPECT_FALSE(Adder(std::function<int(int)>()));
    int (*none)(int) = nullptr;
    EXPECT_FALSE(Adder(none));
}

TEST(RenderFunction, CallsWhatItWasMadeFrom) {
    int base = 10;
    Adder held;
    {
        Adder made = [&base, extra = 5](int v) { return base + extra + v; };
        held = made;  // the copy outlives the original
    }
    ASSERT_TRUE(held);
    EXPECT_EQ(held(1), 16);
    base = 20;
    EXPECT_EQ(held(1), 26);

    Adder plain([](void* context, int v) noexcept { return *static_cast<int*>(context) * v; }, &base);
    EXPECT_EQ(plain(3), 60);
    EXPECT_EQ(plain.context(), &base);
    EXPECT_EQ(Adder(std::function<int(int)>([](int v) { return -v; }))(4), -4);
}

}  // namespace
