#include "common/DiskSpace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The test's own directory has room: a report of room clears a full state.
TEST(DiskSpaceTest, TellsTheOperatorOncePerChangeAndAFullDiskFoundBeforeOnConnecting) {
    TDiskSpace space("/tmp/");
    space.Report(true);
    EXPECT_TRUE(space.Full());
    std::vector<std::string> lines;
    space.Tell([&](std::string_view line) { lines.emplace_back(line); });
    space.Report(true);
    space.Report(false);
    space.Report(false);
    space.Report(true);
    EXPECT_EQ(lines, (std::vector<std::string>{"磁盘空间不足: /tmp", "磁盘空间已恢复: /tmp",
                                               "磁盘空间不足: /tmp"}));
    space.Tell(nullptr);
    space.Report(false);
    EXPECT_FALSE(space.Full());
    EXPECT_EQ(lines.size(), 3u);
}

} // namespace
