/*
 * Finds this process's live children by scanning every numeric /proc entry and reading the state
 * and parent pid from its stat file.
 */
#include "support/LivingChildren.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace testing_support {

std::vector<std::string> StatFields(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The command name in parentheses may hold anything: read after it.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return {};
    // Skipping the ')' and the space after it starts the list at the state field, as in "S 4012
    // ...", where fields[0] is the state and fields[1] the parent pid.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    return {std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
}

std::vector<pid_t> LivingChildren() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only entries whose names start with a digit are processes; the others are skipped.
        if (!std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        const pid_t pid = std::stoi(name);
        const std::vector<std::string> fields = StatFields(pid);
        // A process that exits between the listing and the read gives no fields and is skipped,
        // and zombies in state Z are left out.
        if (fields.size() > 1 && fields[0] != "Z" && std::stoi(fields[1]) == getpid())
            children.push_back(pid);
    }
    return children;
}

} // namespace testing_support
