/*
 * Copies the program and its device program into a test directory and runs the program as a child
 * with Qt's offscreen platform, so it needs no display. Requests then go over TCP to whatever port
 * it opens.
 */
#include "support/HeadlessHost.h"

#include "support/PmsClient.h"
#include "support/TestSupport.h"

#include <filesystem>

namespace testing_support {

std::string CopyInto(const std::string& dir, const std::string& file, const std::string& name) {
    const std::string copy =
        dir + (name.empty() ? std::filesystem::path(file).filename().string() : name);
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

std::string CopyProgramInto(const std::string& dir, const std::string& program) {
    // The device program, taken from beside the given program, is copied in first so both sit
    // together in dir; only the program's copy path is returned.
    CopyInto(dir,
             (std::filesystem::path(program).parent_path() / "interface-host-device").string());
    return CopyInto(dir, program);
}

namespace {

std::vector<std::string> Offscreen(std::vector<std::string> environment) {
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    return environment;
}

} // namespace

HeadlessHost::HeadlessHost(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, std::vector<std::string> environment)
    : process(program, args, workDir, Offscreen(std::move(environment))) {}

int HeadlessHost::Port() {
    // The port is looked up with ListeningPort's default wait of 120 seconds and cached. A 0 is
    // not cached, so a later call waits again.
    if (port_ == 0)
        port_ = process.ListeningPort();
    return port_;
}

std::string HeadlessHost::Ask(std::string_view utf8Request) {
    if (Port() == 0)
        return "(not listening) " + process.Err();
    return SendToHost(port_, Wire(utf8Request));
}

} // namespace testing_support
