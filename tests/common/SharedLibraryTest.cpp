// A device library is loaded only when nobody but root and the program's
// user could have written it or its directory; otherwise it is refused
// before any of its code runs.

#include "common/SharedLibrary.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testing_support;

// Owner given to a file or directory in the rows that need root.
constexpr uid_t kNobody = 65534;

struct LibraryRow {
    const char* name;
    bool needsRoot; // to give a file to another user
    // Lays the library down in `dir` (its own directory, 0700), returns the
    // path to load.
    std::function<std::string(const std::string& dir)> Place;
    std::string
        refusal; // after "<path>: 拒绝加载: ", the directory's path as "<dir>"; empty: loaded
};

void PrintTo(const LibraryRow& row, std::ostream* out) {
    *out << row.name;
}

// Copies the library at SIM_MEMBERCARD_PATH into dir under a fixed name with the given mode; dir
// must end in "/".
std::string Copy(const std::string& dir, mode_t mode) {
    const std::string path = dir + "libdevice.so";
    WriteFile(path, ReadFile(SIM_MEMBERCARD_PATH));
    // chmod after writing, so the mode is exact whatever the umask.
    chmod(path.c_str(), mode);
    return path;
}

class SharedLibraryTest : public testing::TestWithParam<LibraryRow> {};

TEST_P(SharedLibraryTest, LoadsOnlyWhatNobodyElseCouldHaveWritten) {
    const LibraryRow& row = GetParam();
    // Giving a file away with chown needs root; without it, the row is skipped rather than failed.
    if (row.needsRoot && geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root; skipped";
    }
    TempDir temp;
    const std::string dir = temp.File("lib");
    // Rows that test the directory change its mode or owner themselves inside Place.
    mkdir(dir.c_str(), 0755);
    const std::string path = row.Place(dir + "/");
    // An empty refusal means the row must load, and a known symbol must be found in the library.
    if (row.refusal.empty()) {
        TSharedLibrary library(path);
        EXPECT_NE(nullptr, library.Find<void*>("ih_member_interface_version"));
        return;
    }
    std::string expected = path + ": 拒绝加载: " + row.refusal;
    // The five-character "<dir>" placeholder is replaced by the directory path, which has no
    // trailing slash.
    if (const size_t at = expected.find("<dir>"); at != std::string::npos)
        expected.replace(at, 5, dir);
    try {
        TSharedLibrary library(path);
        // Reached only when the constructor did not throw.
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(expected, error.what());
    }
    // RTLD_NOLOAD loads nothing and returns null unless the library is already loaded, so null
    // shows that the refusal came before any of its code was mapped.
    EXPECT_EQ(nullptr, dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) << "its code was loaded";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SharedLibraryTest,
    testing::Values(LibraryRow{"OwnersAlone", false,
                               [](const std::string& dir) { return Copy(dir, 0755); }, ""},
                    LibraryRow{"WritableByGroup", false,
                               [](const std::string& dir) { return Copy(dir, 0775); },
                               "文件可被组或其他用户写入"},
                    LibraryRow{"WritableByOthers", false,
                               [](const std::string& dir) { return Copy(dir, 0757); },
                               "文件可被组或其他用户写入"},
                    LibraryRow{"InADirectoryOthersCanWrite", false,
                               [](const std::string& dir) {
                                   chmod(dir.c_str(), 0777);
                                   return Copy(dir, 0755);
                               },
                               "目录 <dir> 可被组或其他用户写入"},
                    LibraryRow{"ALinkToALibraryInADirectoryOthersCanWrite", false,
                               [](const std::string& dir) {
                                   chmod(dir.c_str(), 0777);
                                   // The link lies in the temporary directory, outside the
                                   // writable one, yet the expected refusal names the target's
                                   // directory.
                                   const std::string link = dir + "../libdevice.so";
                                   symlink(Copy(dir, 0755).c_str(), link.c_str());
                                   return link;
                               },
                               "目录 <dir> 可被组或其他用户写入"},
                    LibraryRow{"OwnedByAnotherUser", true,
                               [](const std::string& dir) {
                                   const std::string path = Copy(dir, 0755);
                                   // A failing chown marks the test failed, but the path is still
                                   // returned.
                                   EXPECT_EQ(0, chown(path.c_str(), kNobody, kNobody));
                                   return path;
                               },
                               "文件属于用户 65534, 不是 root 或本程序的用户"},
                    LibraryRow{"InADirectoryOfAnotherUser", true,
                               [](const std::string& dir) {
                                   // Only the directory changes owner; the file stays with the
                                   // test's user.
                                   EXPECT_EQ(0, chown(dir.c_str(), kNobody, kNobody));
                                   return Copy(dir, 0755);
                               },
                               "目录 <dir> 属于用户 65534, 不是 root 或本程序的用户"}),
    RowName());

TEST(SharedLibrary, AMissingLibraryKeepsTheLoadersMessage) {
    TempDir temp;
    try {
        TSharedLibrary library(temp.File("libnone.so"));
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
        // A missing file is left to the loader, whose message follows the path unchanged.
        EXPECT_EQ(temp.File("libnone.so") + ": cannot open shared object file: No such file or "
                                            "directory",
                  error.what());
    }
}

} // namespace
