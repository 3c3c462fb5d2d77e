/*
 * Reads the command-line syntax shared by the small tools into a TToolArguments, checks a port
 * value and prints usage errors. ReadToolArguments walks argv once. Each tool passes the option
 * names it knows, dashes included, then interprets the collected name and value pairs itself,
 * usually passing port values through ReadPort and messages through ShowUsageError.
 */
#include "ToolArguments.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>

std::pair<TToolArguments, std::optional<std::string>>
ReadToolArguments(int argc, char** argv, const std::set<std::string>& flags,
                  const std::set<std::string>& valued) {
    TToolArguments arguments;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Help returns at once, so an unknown option after it is never reported.
        if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            arguments.help = true;
            return {arguments, std::nullopt};
        }
        if (optionsEnded || !arg.starts_with("--")) {
            arguments.operands.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // A flag written as --flag=x is not taken as a flag; it passes only if the same name is
        // also in valued.
        if (flags.contains(name) && !value) {
            arguments.options.emplace_back(name, "");
            continue;
        }
        if (!valued.contains(name))
            return {arguments, "unknown option '" + name + "'"};
        if (!value) {
            if (i + 1 >= argc)
                return {arguments, "option '" + name + "' needs a value"};
            // The next argument is taken as the value even when it starts with --, so --host
            // --port gives the host the text --port.
            value = argv[++i];
        }
        arguments.options.emplace_back(name, *value);
    }
    return {arguments, std::nullopt};
}

std::optional<std::string> ReadPort(const std::string& value) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(value.c_str(), &end, 10);
    // strtol skips leading spaces and takes a sign, so " +080" passes and comes back as "80".
    if (value.empty() || *end != '\0' || errno != 0 || number < 1 || number > 65535)
        return std::nullopt;
    return std::to_string(number);
}

void ShowUsageError(const std::string& tool, const std::string& message) {
    std::cerr << tool << ": " << message << "\n"
              << "Try '" << tool << " --help' for more information.\n";
}
