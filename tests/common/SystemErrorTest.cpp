// System errors in the operator's words.
#include "common/SystemError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// One errno value and the text OperatorText must give for it.
struct SystemErrorRow {
    const char* name;
    int error;
    std::string text;
};

class SystemErrorTest : public testing::TestWithParam<SystemErrorRow> {};

TEST_P(SystemErrorTest, ReadsInChineseWhereTheOperatorMeetsIt) {
    EXPECT_EQ(GetParam().text, syserror::OperatorText(GetParam().error));
}

// Each listed errno has a fixed Chinese text; EXDEV stands for any other value, which keeps the C
// library's strerror text, so that row's expected text is computed at run time rather than written
// out.
INSTANTIATE_TEST_SUITE_P(Rows, SystemErrorTest,
                         testing::Values(SystemErrorRow{"AddressInUse", EADDRINUSE, "端口已被占用"},
                                         SystemErrorRow{"Access", EACCES, "没有访问权限"},
                                         SystemErrorRow{"NotPermitted", EPERM, "不允许的操作"},
                                         SystemErrorRow{"NoSuchFile", ENOENT, "文件或目录不存在"},
                                         SystemErrorRow{"DiskFull", ENOSPC, "磁盘空间不足"},
                                         SystemErrorRow{"ReadOnly", EROFS, "磁盘只读"},
                                         SystemErrorRow{"AnyOtherKeepsTheSystemsText", EXDEV,
                                                        std::strerror(EXDEV)}),
                         testing_support::RowName());

} // namespace
