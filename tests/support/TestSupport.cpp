/*
 * Implements the shared test helpers: scoped temporary and working directories, plain file reads
 * and writes, and text forms that compare readably in assertions (sorted listings, hex bytes). It
 * also builds the expected GBK log bytes and wire bytes, and adjusts the sanitizer environment
 * that device processes inherit.
 */
#include "support/TestSupport.h"

#include "common/FileUtil.h"
#include "common/TextCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ihtest.XXXXXX").string();
    // mkdtemp replaces the six X characters in place in the string's buffer and creates the
    // directory with mode 0700.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are swallowed because a destructor must not throw, so a directory that cannot be
    // removed is left behind.
    std::filesystem::remove_all(path_, ignored);
}

ScopedWorkingDir::ScopedWorkingDir(const std::string& dir)
    : previous_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(dir);
}

ScopedWorkingDir::~ScopedWorkingDir() {
    std::error_code ignored;
    // Restore errors are ignored for the same reason.
    std::filesystem::current_path(previous_, ignored);
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be read yields an empty string, which looks the same as an empty file.
    return fileutil::ReadWholeFile(path).value_or(std::string());
}

void WriteFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void WriteOwnerFile(const std::string& path, std::string_view content) {
    WriteFile(path, content);
    chmod(path.c_str(), 0600);
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

int FileMode(const std::string& path) {
    struct stat info {};
    // 07777 keeps the setuid, setgid and sticky bits with the permissions and drops the file-type
    // bits, so an owner-only file compares as 0600.
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

std::string ListDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

std::string Hex(std::string_view bytes) {
    std::string out;
    char buffer[4];
    for (const unsigned char c : bytes) {
        // Four bytes hold two hex digits and the NUL. The unsigned char keeps bytes above 0x7F
        // from formatting as negative values.
        std::snprintf(buffer, sizeof buffer, "%02X", c);
        out += (out.empty() ? "" : " ") + std::string(buffer);
    }
    return out;
}

TDateTime At(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    return datetime::Encode({year, month, day, hour, minute, second, millisecond});
}

std::string Gbk(std::string_view utf8) {
    return text::Utf8ToGbk(utf8);
}

std::u16string U16(std::string_view utf8) {
    return text::DecodeUtf8Request(utf8);
}

std::string Wire(std::string_view utf8Answer) {
    // std::string(1, '\0') is needed because appending a "\0" literal would add nothing.
    return std::string(utf8Answer) + std::string(1, '\0');
}

std::string Received(const std::string& request) {
    return "收到消息: \r\n" + request;
}

std::string LogBytes(TDateTime now, const std::vector<std::string>& utf8Messages) {
    std::string bytes;
    for (const std::string& message : utf8Messages)
        bytes += datetime::Format(now) + " " + Gbk(message) + "\r\n";
    return bytes;
}

std::string LogWithoutStamps(const std::string& dir) {
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".LOG")
            log += ReadFile(entry.path().string());
    // The group puts the line start or newline back through $1 while the stamp and its trailing
    // blank go. The removal runs on the GBK bytes, before conversion.
    static const std::regex stamp("(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    return text::GbkToUtf8(std::regex_replace(log, stamp, "$1"));
}

void LetDeviceProcessesCrashPlainly() {
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* options = std::getenv(name);
        if (options != nullptr)
            setenv(name, (std::string(options) + ":handle_segv=0").c_str(), 1);
    }
}

} // namespace testing_support

void PrintTo(const TRequestEvent& event, std::ostream* out) {
    *out << "{" << datetime::Format(event.Time) << " " << event.Peer << " "
         << requestevents::KindText(event.Kind) << " " << requestevents::OutcomeText(event) << " "
         << event.DurationMs << "ms}";
}
