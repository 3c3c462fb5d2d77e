/*
 * Encodes and decodes TDeviceMessage fields and moves whole messages over a socket as
 * length-prefixed frames. Each field is a one-byte kind tag followed by little-endian bytes: eight
 * for an integer, or a four-byte length and then the bytes for a text. Readers walk the fields in
 * order through Take, which advances one read position and throws when the bytes run short.
 * ReadFrame fills a message from the socket, and Integer and Text then consume it.
 */
#include "devproc/DeviceMessage.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kInteger = 'i';
constexpr char kText = 's';

// Writes the low `size` bytes of `value`, least significant first; 0x01020304 with size 4 gives 04
// 03 02 01, and any higher bits are dropped.
void AppendLittleEndian(std::string& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t LittleEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

using Clock = std::chrono::steady_clock;

// Reads exactly `size` bytes before `deadline` (none when `limited` is false).
devicewire::EReadResult ReadExactly(int fd, char* buffer, size_t size, bool limited,
                                    Clock::time_point deadline) {
    size_t done = 0;
    while (done < size) {
        int waitMs = -1;
        if (limited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Checked before every wait, so a poll that timed out loops back here and ends with
            // rrTimedOut.
            if (left.count() <= 0)
                return devicewire::rrTimedOut;
            waitMs = static_cast<int>(left.count());
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return devicewire::rrClosed;
        if (ready == 0)
            continue; // the deadline is checked above
        const ssize_t got = read(fd, buffer + done, size - done);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A read of zero bytes means the peer closed its end.
        if (got <= 0)
            return devicewire::rrClosed;
        done += static_cast<size_t>(got);
    }
    return devicewire::rrRead;
}

} // namespace

// Tag 'i' then eight bytes: Add(1) appends the tag, 01 and seven zero bytes, nine in all; a
// negative number keeps its two's-complement bit pattern.
TDeviceMessage& TDeviceMessage::Add(std::int64_t number) {
    bytes_.push_back(kInteger);
    AppendLittleEndian(bytes_, static_cast<std::uint64_t>(number), 8);
    return *this;
}

// Tag 's', a four-byte length, then the bytes unchanged: Add("ab") gives 's', 02 00 00 00, 'a',
// 'b', seven bytes.
TDeviceMessage& TDeviceMessage::Add(std::string_view text) {
    bytes_.push_back(kText);
    AppendLittleEndian(bytes_, text.size(), 4);
    bytes_.append(text);
    return *this;
}

std::string TDeviceMessage::Take(size_t count) {
    // read_ never passes the size, so this subtraction cannot wrap.
    if (bytes_.size() - read_ < count)
        throw std::runtime_error("device message cut short");
    std::string part = bytes_.substr(read_, count);
    read_ += count;
    return part;
}

std::int64_t TDeviceMessage::Integer() {
    if (Take(1)[0] != kInteger)
        throw std::runtime_error("device message: integer expected");
    return static_cast<std::int64_t>(LittleEndian(Take(8)));
}

std::string TDeviceMessage::Text() {
    if (Take(1)[0] != kText)
        throw std::runtime_error("device message: text expected");
    return Take(LittleEndian(Take(4)));
}

namespace devicewire {

bool WriteFrame(int fd, const TDeviceMessage& message) {
    std::string frame;
    AppendLittleEndian(frame, message.Bytes().size(), 4);
    frame += message.Bytes();
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t sent = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

EReadResult ReadFrame(int fd, TDeviceMessage& message, int timeoutMs) {
    const bool limited = timeoutMs >= 0;
    // One deadline covers both header and body, so the whole frame must arrive within timeoutMs;
    // it is ignored when there is no limit.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    char header[4];
    if (const EReadResult result = ReadExactly(fd, header, sizeof header, limited, deadline);
        result != rrRead)
        return result;
    const std::uint64_t size = LittleEndian(std::string_view(header, sizeof header));
    // Checked before allocating, so a four-byte length near 4 GiB never reserves memory.
    if (size > TDeviceMessage::kMaxFrame)
        return rrClosed;
    std::string bytes(size, '\0');
    if (const EReadResult result = ReadExactly(fd, bytes.data(), size, limited, deadline);
        result != rrRead)
        return result;
    message = TDeviceMessage(std::move(bytes));
    return rrRead;
}

} // namespace devicewire
