#include "trace/SimTrace.h"

#include "common/TextCodec.h"

#include <cstdlib>
#include <fstream>

TSimTrace::TSimTrace(std::string fileName) : fileName_(std::move(fileName)) {}

void TSimTrace::Write(std::string_view gbkLine) const {
    if (!Enabled())
        return;
    std::ofstream file(fileName_, std::ios::binary | std::ios::app);
    file << text::GbkToUtf8(gbkLine) << '\n';
}

std::string TSimTrace::Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}
