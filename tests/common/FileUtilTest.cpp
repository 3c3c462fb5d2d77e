/*
 * Tests the owner-only file routines against a table of starting modes. WriteFileAtomically must
 * leave mode 0600 and the new content. RestrictToOwner must clear the group and other bits, report
 * whether it changed anything, and leave a symbolic link's target untouched.
 */
#include "common/FileUtil.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testing_support;

struct ModeRow {
    const char* name;
    int before; // -1: no file
    int after;
    bool restricted;
};
void PrintTo(const ModeRow& row, std::ostream* out) {
    *out << row.name;
}

class OwnerOnlyFiles : public ::testing::TestWithParam<ModeRow> {
protected:
    // Before each test, the file is written and given its starting mode; the NoFile row leaves the
    // path absent.
    OwnerOnlyFiles() : path(dir.File("Option.ini")) {
        if (GetParam().before >= 0) {
            WriteFile(path, "old");
            // chmod sets the exact mode, whatever umask applied when the file was created.
            chmod(path.c_str(), static_cast<mode_t>(GetParam().before));
        }
    }
    // path's initialiser calls dir.File, which works only because dir is declared first and so is
    // constructed first.
    TempDir dir;
    const std::string path;
};

TEST_P(OwnerOnlyFiles, ARewrittenFileIsForItsOwnerOnly) {
    fileutil::WriteFileAtomically(path, "new");
    // Every row expects 0600, including NoFile and the owner-read-only 0400, since the rewritten
    // file replaces whatever was there.
    EXPECT_EQ(FileMode(path), 0600);
    EXPECT_EQ(ReadFile(path), "new");
}

TEST_P(OwnerOnlyFiles, RestrictingTakesEveryRightOfGroupAndOthers) {
    // Example: 0755 becomes 0700, keeping only the owner's bits; 0600 and 0400 already qualify and
    // give false, as does a missing file.
    EXPECT_EQ(fileutil::RestrictToOwner(path), GetParam().restricted);
    EXPECT_EQ(FileMode(path), GetParam().after);
}

TEST(OwnerOnlyLinks, RestrictingLeavesTheTargetOfALinkAlone) {
    TempDir dir;
    WriteFile(dir.File("theirs"), "");
    chmod(dir.File("theirs").c_str(), 0644);
    // Restricting the link gives false, and the target keeps its 0644.
    ASSERT_EQ(0, symlink(dir.File("theirs").c_str(), dir.File("wz.txt").c_str()));
    EXPECT_FALSE(fileutil::RestrictToOwner(dir.File("wz.txt")));
    EXPECT_EQ(FileMode(dir.File("theirs")), 0644);
}

INSTANTIATE_TEST_SUITE_P(Modes, OwnerOnlyFiles,
                         ::testing::Values(ModeRow{"NoFile", -1, -1, false},
                                           ModeRow{"ReadableByAll", 0644, 0600, true},
                                           ModeRow{"WritableByGroup", 0664, 0600, true},
                                           ModeRow{"Executable", 0755, 0700, true},
                                           ModeRow{"OwnerOnlyAlready", 0600, 0600, false},
                                           ModeRow{"ReadOnlyOwner", 0400, 0400, false}),
                         RowName());

} // namespace
