#pragma once

// The program as a process of its own: copied into a directory (it finds
// its device libraries, and without --data-dir its files, beside itself),
// started headless and asked over TCP.

#include "support/ChildProcess.h"

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Copies `file` into `dir` as `name` (its own name when empty), with its
// permission bits; returns the copy's path.
std::string CopyInto(const std::string& dir, const std::string& file, const std::string& name = "");
// Copies the program `program` into `dir` with the device program from
// beside it, as the package installs them; the program's copy.
std::string CopyProgramInto(const std::string& dir, const std::string& program);

class HeadlessHost {
public:
    // Starts `program` in `workDir` without a screen, with `environment`
    // added.
    HeadlessHost(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workDir, std::vector<std::string> environment = {});

    // The port it listens on, once it does; 0 when it ended first.
    int Port();
    // Sends the request and its NUL on a connection of its own and returns
    // every byte received until the program closed it.
    std::string Ask(std::string_view utf8Request);

    ChildProcess process;

private:
    int port_ = 0;
};

} // namespace testing_support
