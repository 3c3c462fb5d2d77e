// Option.ini: any bytes read as settings without harm; writing one key in
// place changes that key's line alone (or adds the key, and its section
// when missing), leaves every other line byte for byte, and reads back.

#include "FuzzSupport.h"
#include "settings/IniFile.h"
#include "settings/Option.h"
#include "settings/SysOption.h"
#include "support/TestSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <vector>

namespace {

using fuzzing::Check;

// The section and key are picked by index from these tables, and the bounds 0..2 and 0..5 passed
// to ConsumeIntegralInRange must match their sizes, so growing a table means changing those bounds
// too.
constexpr std::array<const char*, 3> kSections = {"SysOption", "DoorlockOption", "Other"};
constexpr std::array<const char*, 6> kKeys = {"Password",      "PolicePortNo", "PortName",
                                              "DelayMinutes2", "AllowedPeers", "Key"};

// Lines with their endings.
std::vector<std::string> Lines(const std::string& content) {
    // Splits only on '\n' and keeps it with its line, so "a\nb" gives "a\n" and "b". A last line
    // without an ending is kept as it is, and empty content gives no lines at all.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        const size_t lf = content.find('\n', start);
        const size_t end = lf == std::string::npos ? content.size() : lf + 1;
        lines.push_back(content.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string WithoutEnding(std::string line) {
    // Strips the whole run of trailing '\n' and '\r', so "k=v\r\n" and "k=v\n" both compare as
    // "k=v".
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The lines that changed: before, old lines; after, new lines; both past
// the longest common start and end.
void CheckOnlyTheKeyChanged(const std::string& before, const std::string& after,
                            const std::string& section, const std::string& key,
                            const std::string& value) {
    const std::vector<std::string> old = Lines(before);
    const std::vector<std::string> now = Lines(after);
    size_t head = 0;
    while (head < old.size() && head < now.size() && old[head] == now[head])
        ++head;
    size_t tail = 0;
    // Bounding tail by each size minus head keeps the common start and end from overlapping. For
    // example, old a,b,c and new a,x,c give head 1 and tail 1, so removed is {b} and added is {x}.
    while (tail < old.size() - head && tail < now.size() - head &&
           old[old.size() - 1 - tail] == now[now.size() - 1 - tail])
        ++tail;
    const std::vector<std::string> removed(old.begin() + head, old.end() - tail);
    const std::vector<std::string> added(now.begin() + head, now.end() - tail);
    const std::string detail = "--- before ---\n" + before + "\n--- after ---\n" + after;
    Check(removed.size() <= 1, "at most one line changes", detail);
    for (const std::string& line : added) {
        const std::string text = WithoutEnding(line);
        // A new line counts as the key's line if it is exactly key=value. It also counts if it
        // ends in "=value" and the one removed line starts with everything before that value,
        // which accepts a rewritten line that keeps the old line's spelling of the key.
        const bool keyLine = text == key + "=" + value ||
                             (text.ends_with("=" + value) && !removed.empty() &&
                              removed[0].starts_with(text.substr(0, text.size() - value.size())));
        const bool sectionLine = text == "[" + section + "]";
        // Adding a line to a file whose last line had no ending rewrites that last line with '\n'
        // appended. It then shows up as removed and added with the same text, and only the added
        // copy ends in '\n'.
        const bool endedLastLine = !removed.empty() && text == WithoutEnding(removed[0]) &&
                                   removed[0].back() != '\n' && line.back() == '\n';
        Check(keyLine || sectionLine || endedLastLine,
              "only the key's line, its section or an ending changes", detail);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Created once per process and reused by every input; each run overwrites the same file.
    static testing_support::TempDir dir;
    static const std::string path = dir.File("Option.ini");
    FuzzedDataProvider input(data, size);
    const std::string section = kSections[input.ConsumeIntegralInRange<size_t>(0, 2)];
    const std::string key = kKeys[input.ConsumeIntegralInRange<size_t>(0, 5)];
    // Values the program writes: numbers, port names, password hashes.
    std::string value = input.ConsumeRandomLengthString(24);
    // Each byte outside the allowed set becomes 'x', so a value never holds a line break or '<'.
    for (char& c : value)
        if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') &&
            c != '$' && c != '-' && c != '+' && c != '/' && c != '=')
            c = 'x';
    // Everything left of the input becomes the file's content, byte for byte.
    const std::string before = input.ConsumeRemainingBytesAsString();
    testing_support::WriteFile(path, before);

    // Both option classes load the raw bytes, and their results are ignored; this run only has to
    // finish without harm.
    TSysOption sysOption(path);
    sysOption.Load();
    TOption option(path);
    option.Load();
    (void)option.PortNumber();

    TIniFile ini(path);
    ini.WriteString(section, key, value);
    ini.UpdateFile();
    // The file is read back from disk, so the check sees exactly what UpdateFile wrote.
    const std::string after = testing_support::ReadFile(path);
    CheckOnlyTheKeyChanged(before, after, section, key, value);
    Check(TIniFile(path).ReadString(section, key, "<none>") == value, "the key reads back", after);
    return 0;
}
