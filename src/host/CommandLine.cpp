/*
 * Parses the command line against one table of options. Each row holds the option's name, its
 * value's placeholder, its help text and the function that applies it, so the parser and UsageText
 * read the same rows. Parsing stops at the first refused argument and returns a Refuse line
 * carrying the error. Otherwise the options fill one TCommandLine, and the first --help or
 * --version seen decides the action.
 */
#include "host/CommandLine.h"

#include "host/ModeTable.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Each option knows how to apply itself; a new option is one more row.
struct TOptionRow {
    std::string_view Name;      // with its leading "--"
    std::string_view ValueName; // empty for an option without a value
    std::string_view Help;
    // Applies the option; returns an error text when the value is refused.
    std::optional<std::string> (*Apply)(TCommandLine& line, std::string_view value);
};

// An unknown mode name leaves the line unchanged and returns the text that refuses it.
std::optional<std::string> ApplyMode(TCommandLine& line, std::string_view value) {
    const TModeEntry* mode = FindModeNamed(value);
    if (mode == nullptr)
        return "unknown mode '" + std::string(value) + "'";
    line.Mode = mode->Mode;
    return std::nullopt;
}

std::optional<std::string> ApplyDataDir(TCommandLine& line, std::string_view value) {
    line.DataDir = std::string(value);
    return std::nullopt;
}

std::optional<std::string> ApplyHelp(TCommandLine& line, std::string_view) {
    line.Action = TCommandLine::EAction::Help;
    return std::nullopt;
}

std::optional<std::string> ApplyVersion(TCommandLine& line, std::string_view) {
    line.Action = TCommandLine::EAction::Version;
    return std::nullopt;
}

// Not constant: the modes' names come from their table.
const std::array kOptions{
    TOptionRow{"--mode", ModeNames(),
               "interface to serve (default police: the identity-card scanner)", ApplyMode},
    TOptionRow{"--data-dir", "DIR",
               "keep Option.ini, Client.db, the logs and wz.txt in DIR (default: the "
               "program's directory)",
               ApplyDataDir},
    TOptionRow{"--help", "", "print this help and exit", ApplyHelp},
    TOptionRow{"--version", "", "print the version and exit", ApplyVersion},
};

// Linear scan with exact matching, so an abbreviation such as "--mod" is unknown.
const TOptionRow* FindOption(std::string_view name) {
    for (const TOptionRow& option : kOptions)
        if (option.Name == name)
            return &option;
    return nullptr;
}

// Throws away everything parsed so far; only Action and Error matter to the caller.
TCommandLine Refused(std::string error) {
    TCommandLine line;
    line.Action = TCommandLine::EAction::Refuse;
    line.Error = std::move(error);
    return line;
}

} // namespace

TCommandLine ParseCommandLine(const std::vector<std::string_view>& args) {
    TCommandLine line;
    // --help and --version answer at once, whatever else the line holds.
    std::optional<TCommandLine::EAction> answer;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        // Only an argument starting with "--" is split, and only at its first '=': "--mode=a=b"
        // gives the value "a=b". A bare "x=y" stays whole and is refused as unknown.
        if (const size_t equals = name.find('='); name.starts_with("--") && equals != name.npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const TOptionRow* option = FindOption(name);
        if (option == nullptr)
            return Refused("unknown argument '" + std::string(args[i]) + "'");
        // An option that takes a value takes the next argument even when it starts with "--":
        // "--data-dir --help" sets DataDir to "--help".
        if (option->ValueName.empty()) {
            if (value)
                return Refused(std::string(name) + " takes no value");
        } else if (!value) {
            if (i + 1 == args.size())
                return Refused(std::string(name) + " needs a value");
            value = args[++i];
        }
        // Options without a value get an empty view.
        if (auto error = option->Apply(line, value.value_or(std::string_view())))
            return Refused(std::move(*error));
        // Later arguments are still applied and checked, so an unknown argument after --help still
        // refuses the line. Only the first non-Serve action is recorded, and it is put back below
        // because a later --version or --help overwrites Action: "--version --help" prints the
        // version.
        if (line.Action != TCommandLine::EAction::Serve && !answer)
            answer = line.Action;
    }
    if (answer)
        line.Action = *answer;
    return line;
}

std::string UsageText() {
    std::string text = "usage: interface-host [options]\n"
                       "Serves one interface of the hotel's PMS on its TCP port.\n";
    for (const TOptionRow& option : kOptions) {
        std::string head = "  " + std::string(option.Name);
        if (!option.ValueName.empty())
            head += " " + std::string(option.ValueName);
        // Pads the option column to 34 characters, or to two spaces past a longer head. For
        // example, "  --data-dir DIR" is 16 characters and gets 18 spaces.
        head.resize(std::max<size_t>(head.size() + 2, 34), ' ');
        text += head + std::string(option.Help) + "\n";
    }
    return text;
}

std::string_view ProgramVersion() {
    // HOST_VERSION is a macro defined outside this file.
    return HOST_VERSION;
}
