/*
 * Tests PrepareDataDir and CheckDataDirOwner on real directories under a temporary root. On a
 * first start, every missing directory in the path is created with mode 0700, the working
 * directory moves into it, and an empty Client.db is made with mode 0600 holding the
 * T_IssueCardRecord and T_Room tables. An existing directory keeps its files, rows and mode. Every
 * failure case checked throws runtime_error with a message starting "data directory " and leaves
 * the working directory where it was. The owner tests refuse directories other users can write or
 * own.
 */
#include "host/DataDir.h"
#include "support/DbProbe.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testing_support;

// The result ends with "/" so it can be compared with PrepareDataDir's result. It is empty if
// getcwd fails.
std::string WorkingDir() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) + "/" : "";
}

// Permission bits, as "0700", so mismatches read well.
std::string Mode(const std::string& path) {
    // Masking with 07777 drops the file-type bits but keeps the setuid, setgid and sticky bits, so
    // a sticky world-writable directory reads "1777". Four octal digits plus the terminator fit in
    // the 8-byte buffer.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return text;
}

// The relative path resolves against the temporary root. Both "share" and "share/interface-host"
// get 0700, so intermediate directories are restricted too. Client.db is the only file created.
TEST(DataDir, AFirstStartMakesTheDirectoryAndAnEmptyClientDbForItsOwnerOnly) {
    TempDir root;
    ScopedWorkingDir cwd(root.Path());
    const std::string path = PrepareDataDir("share/interface-host");
    const std::string expected = root.Path() + "share/interface-host/";
    EXPECT_EQ(expected, path);
    EXPECT_EQ(expected, WorkingDir());
    EXPECT_EQ("0700", Mode(root.Path() + "share"));
    EXPECT_EQ("0700", Mode(expected));
    EXPECT_EQ("Client.db", ListDir(expected));
    EXPECT_EQ("0600", Mode(expected + "Client.db"));
    DbProbe db(expected + "Client.db");
    EXPECT_EQ(db.Rows("select name from sqlite_master where type='table' order by name"),
              (std::vector<std::vector<std::string>>{{"T_IssueCardRecord"}, {"T_Room"}}));
}

// Passing the path with or without a trailing slash gives the same result. The 0750 mode set here
// survives, Option.ini is untouched, and the T_Room row still counts 1, so Client.db was not
// recreated.
TEST(DataDir, AnExistingDirectoryKeepsItsRecordsSettingsAndPermissions) {
    TempDir root;
    ScopedWorkingDir cwd(root.Path());
    PrepareDataDir(root.Path() + "data");
    DbProbe(root.Path() + "data/Client.db")
        .Exec("insert into T_Room values ('000101', '2026-01-01 00:00:00.000')");
    WriteFile(root.Path() + "data/Option.ini", "[SysOption]\r\nPolicePortNo=9000\r\n");
    chmod((root.Path() + "data").c_str(), 0750);

    EXPECT_EQ(root.Path() + "data/", PrepareDataDir(root.Path() + "data/"));
    EXPECT_EQ("0750", Mode(root.Path() + "data"));
    EXPECT_EQ("Client.db Option.ini", ListDir(root.Path() + "data"));
    EXPECT_EQ("[SysOption]\r\nPolicePortNo=9000\r\n", ReadFile(root.Path() + "data/Option.ini"));
    EXPECT_EQ("1", DbProbe(root.Path() + "data/Client.db").Scalar("select count(*) from T_Room"));
}

// The three cases are a regular file at the path, a regular file as the parent, and an empty path.
// Each throws and leaves the working directory at the root. The final listing shows that nothing
// was created.
TEST(DataDir, AnUnusableDirectoryFailsNamingItAndKeepsTheWorkingDirectory) {
    TempDir root;
    ScopedWorkingDir cwd(root.Path());
    WriteFile(root.File("file"), "");
    struct Row {
        std::string name;
        std::string dir;
    };
    for (const Row& row : std::vector<Row>{{"a file in the way", root.File("file")},
                                           {"a file as parent", root.File("file/data")},
                                           {"no directory", ""}}) {
        SCOPED_TRACE(row.name);
        try {
            PrepareDataDir(row.dir);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(0u, std::string(error.what()).find("data directory "));
        }
        EXPECT_EQ(root.Path(), WorkingDir());
    }
    EXPECT_EQ("file", ListDir(root.Path()));
}

} // namespace

namespace {

// The owner chown gives the directory for the other-owner row. The same number appears in the
// expected refusal text.
constexpr uid_t kNobody = 65534;

struct OwnerRow {
    const char* name;
    mode_t mode;
    bool otherOwner;     // given to another user (needs root)
    std::string refusal; // after "data directory <dir>: "; empty: taken
};

void PrintTo(const OwnerRow& row, std::ostream* out) {
    *out << row.name;
}

class DataDirOwnerTest : public testing::TestWithParam<OwnerRow> {};

// chown to another user needs root, so that row is skipped otherwise. chmod follows mkdir because
// mkdir's mode is reduced by the umask, and the exact bits matter here.
TEST_P(DataDirOwnerTest, ADirectoryAnotherUserCanWriteIsRefused) {
    const OwnerRow& row = GetParam();
    if (row.otherOwner && geteuid() != 0) {
        GTEST_SKIP() << "giving a directory to another user needs root; skipped";
    }
    TempDir root;
    const std::string dir = root.File("data");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    ASSERT_EQ(0, chmod(dir.c_str(), row.mode));
    if (row.otherOwner) {
        ASSERT_EQ(0, chown(dir.c_str(), kNobody, kNobody));
    }
    if (row.refusal.empty()) {
        EXPECT_NO_THROW(CheckDataDirOwner(dir));
        return;
    }
    try {
        CheckDataDirOwner(dir);
        ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ("data directory " + dir + ": " + row.refusal, error.what());
    }
}

// Group-writable (0770) is accepted; only write access for others is refused. The sticky bit does
// not make 01777 acceptable.
INSTANTIATE_TEST_SUITE_P(
    Rows, DataDirOwnerTest,
    testing::Values(OwnerRow{"OwnerOnly", 0700, false, ""},
                    OwnerRow{"ReadableByAll", 0755, false, ""},
                    OwnerRow{"WritableByGroup", 0770, false, ""},
                    OwnerRow{"WritableByOthers", 0777, false, "writable by other users; not used"},
                    OwnerRow{"WritableByOthersSticky", 01777, false,
                             "writable by other users; not used"},
                    OwnerRow{"OwnedByAnotherUser", 0700, true,
                             "owned by user 65534, neither root nor the program's user; not used"}),
    RowName());

} // namespace
