/*
 * With the offscreen platform there is no screen to show a box on, so this test checks that
 * showing one writes the caption, ": ", the text and a newline to standard error and returns at
 * once. The helper class swaps the process's standard error descriptor for a file, so the exact
 * bytes can be read back.
 */
#include "widgets/MessageBoxes.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace testing_support;

// Sends standard error to a file for the life of the object.
class StandardErrorToFile {
public:
    // saved_ keeps a duplicate of the current descriptor, so the destructor can put it back after
    // dup2 has replaced descriptor 2.
    explicit StandardErrorToFile(const std::string& path) : saved_(dup(STDERR_FILENO)) {
        // Flushing first keeps text that stdio has already buffered out of the capture file.
        std::fflush(stderr);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StandardErrorToFile() {
        // This flush must come before dup2, or buffered captured text would go to the restored
        // stream.
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

TEST(QtMessageBoxes, WithoutAScreenTheTextGoesToStandardErrorAndNothingWaits) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        GTEST_SKIP() << "needs the offscreen platform";
    TempDir dir;
    {
        // The inner scope ends the capture before the file is read, so the destructor's flush has
        // run by then.
        StandardErrorToFile capture(dir.File("stderr"));
        TQtMessageBoxes().Show(nullptr, {EMessageBoxKind::ToolkitError, QStringLiteral("提示"),
                                         QStringLiteral("端口 8885 无法打开\n第二行")});
    }
    // The newline inside the text is kept as it is, and one more newline ends the output.
    EXPECT_EQ("提示: 端口 8885 无法打开\n第二行\n", ReadFile(dir.File("stderr")));
}

} // namespace
