// The framers of the plugin's messages held against the one table of framing cases: the
// plugin's own test, whole and fed as the text grows, and the hosts' framer of the first object.
#include <gtest/gtest.h>

#include <string>

#include "host/wire/wire.h"
#include "os_aware/transport/osa_framing.h"
#include "tests/support/framing_cases.h"

namespace {

TEST(Framing, ThePluginsTestFollowsTheTable) {
    const std::vector<FramingCase> cases = LoadFramingCases();
    ASSERT_FALSE(cases.empty());
    for (const FramingCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JsonObjectIsComplete(c.text.c_str()), c.whole);
        // Fed as it grows, split anywhere (a backslash and the byte it escapes included), the
        // walk ends as on the whole text, and so does every prefix on its way.
        for (size_t split = 0; split <= c.text.size(); ++split) {
            SCOPED_TRACE(split);
            JsonFrame frame{};
            std::string first = c.text.substr(0, split);
            EXPECT_EQ(JsonFrameComplete(&frame, first.c_str(), first.size()),
                      JsonObjectIsComplete(first.c_str()));
            EXPECT_EQ(JsonFrameComplete(&frame, c.text.c_str(), c.text.size()), c.whole);
        }
    }
    EXPECT_FALSE(JsonObjectIsComplete(nullptr));
    // Given a length, a NUL inside it is a byte like any other: the walk goes on past it.
    const char withNul[] = "{\"a\":\"\0}\"}";
    JsonFrame frame{};
    EXPECT_TRUE(JsonFrameComplete(&frame, withNul, sizeof withNul - 1));
    frame = JsonFrame{};
    EXPECT_FALSE(JsonFrameComplete(&frame, withNul, 6)); // up to the NUL: a string still open
}

TEST(Framing, TheHostsFramerFindsTheFirstObjectAsTheTableSays) {
    const std::vector<FramingCase> cases = LoadFramingCases();
    ASSERT_FALSE(cases.empty());
    for (const FramingCase &c : cases) {
        SCOPED_TRACE(c.what);
        size_t end = 0;
        rimuhost::FrameState state = rimuhost::frameMessage(c.text, &end);
        EXPECT_EQ(state, c.firstComplete ? rimuhost::FrameState::Complete
                         : c.invalid     ? rimuhost::FrameState::Invalid
                                         : rimuhost::FrameState::Incomplete);
        if (c.firstComplete) {
            EXPECT_EQ(end, c.firstEnd);
        }
    }
}

} // namespace
