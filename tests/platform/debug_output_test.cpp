// Debugger output reaches the capture sink, wide texts in UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform_seams.h"
#include "platform/zel_platform.h"

namespace {

// Installs Collect as the capture sink, with the vector to fill as its context, and checks that
// null texts add nothing.
void Collect(const char* text, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

TEST(DebugOutputTest, CaptureSinkReceivesEveryText) {
    std::vector<std::string> captured;
    PlatformSeam_captureDebugOutput(Collect, &captured);
    OutputDebugStringA("Got SECRET but couldn't extract!");
    OutputDebugStringW(u"wide \u00E9\u20AC");
    OutputDebugStringA(nullptr);
    OutputDebugStringW(nullptr);
    // Removes the sink while its vector still exists; the text sent afterwards must not reach it.
    PlatformSeam_captureDebugOutput(nullptr, nullptr);
    OutputDebugStringA("to syslog, not captured");
    EXPECT_EQ(captured, (std::vector<std::string>{"Got SECRET but couldn't extract!", "wide \xC3\xA9\xE2\x82\xAC"}));
}

}  // namespace
