#pragma once

#include <sys/types.h>

#include <vector>

namespace testing_support {

// The processes this process started that are still running (zombies
// left out), as /proc shows them.
std::vector<pid_t> LivingChildren();

} // namespace testing_support
