/*
 * Turns a GBK answer into its wire bytes, UTF-8 followed by one NUL, and sends them over a
 * connection.
 */
#include "common/WireAnswer.h"

#include "common/Connection.h"
#include "common/TextCodec.h"

namespace wire {

std::string EncodeAnswer(std::string_view gbkAnswer) {
    std::string bytes = text::GbkToUtf8(gbkAnswer);
    bytes.push_back('\0');
    return bytes;
}

void SendAnswer(TConnection& connection, std::string_view gbkAnswer) {
    (void)connection.Write(EncodeAnswer(gbkAnswer));
}

} // namespace wire
