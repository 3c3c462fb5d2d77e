#pragma once

#include <string>
#include <string_view>

class TConnection;

namespace wire {

// The bytes of an answer on the wire: the GBK answer text as UTF-8,
// followed by one NUL byte.
std::string EncodeAnswer(std::string_view gbkAnswer);

// Writes the encoded answer in one write; a write error is swallowed.
void SendAnswer(TConnection& connection, std::string_view gbkAnswer);

} // namespace wire
