#pragma once

// What every fuzz target shares: a failed property prints what was wrong
// and aborts, so libFuzzer keeps the input that broke it.

#include "common/TextCodec.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzing {

[[noreturn]] inline void Fail(std::string_view property, std::string_view detail = {}) {
    std::fprintf(stderr, "property broken: %.*s\n%.*s\n", static_cast<int>(property.size()),
                 property.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void Check(bool holds, std::string_view property, std::string_view detail = {}) {
    if (!holds)
        Fail(property, detail);
}

// An answer on the wire is nothing at all or its text followed by exactly
// one NUL byte, and that text is UTF-8 that the request decoder reads back.
inline void CheckWireAnswer(std::string_view bytes) {
    if (bytes.empty())
        return;
    Check(bytes.back() == '\0', "an answer ends with a NUL byte");
    const std::string_view text = bytes.substr(0, bytes.size() - 1);
    Check(text.find('\0') == std::string_view::npos, "an answer holds exactly one NUL byte");
    Check(text.empty() || !text::DecodeUtf8Request(text).empty(), "an answer is UTF-8");
}

// The answer bytes for a GBK answer text: what a handler must have written.
inline void CheckAnswerIs(std::string_view bytes, std::string_view gbkAnswer) {
    CheckWireAnswer(bytes);
    const std::string expected = text::GbkToUtf8(gbkAnswer) + '\0';
    Check(bytes == expected, "the answer is the UTF-8 form of the handler's text",
          std::string(bytes) + "\n--- expected ---\n" + expected);
}

} // namespace fuzzing
