#pragma once

// The command line of our small tools, read the same way by each: options
// as `--name value` or `--name=value`, flags that take no value, `--` ending
// the options, `--help` or `-h` anywhere before it, and operands. What an
// option's value means is each tool's own business.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct TToolArguments {
    bool help = false;
    // In the order given; a flag has an empty value.
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;
};

// The arguments after the program's name, or the message for a usage
// error (an unknown option, an option without its value).
std::pair<TToolArguments, std::optional<std::string>>
ReadToolArguments(int argc, char** argv, const std::set<std::string>& flags,
                  const std::set<std::string>& valued);

// A TCP port written as 1 to 65535, as its plain decimal digits; nullopt
// for anything else.
std::optional<std::string> ReadPort(const std::string& value);

// Prints "<tool>: <message>" and where to find help to standard error.
void ShowUsageError(const std::string& tool, const std::string& message);
