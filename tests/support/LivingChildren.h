#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// The fields of /proc/<pid>/stat after the command name, the state first
// (so the stat(5) field n is at n - 3); empty when the process is gone.
std::vector<std::string> StatFields(pid_t pid);

// The processes this process started that are still running (zombies
// left out), as /proc shows them.
std::vector<pid_t> LivingChildren();

} // namespace testing_support
