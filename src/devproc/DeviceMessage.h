#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One message between the host and a device process: a list of integers
// and byte strings, each tagged with its kind. Sent as a frame: its length
// (4 bytes, little-endian), then its bytes.
class TDeviceMessage {
public:
    TDeviceMessage() = default;
    explicit TDeviceMessage(std::string bytes) : bytes_(std::move(bytes)) {}

    TDeviceMessage& Add(std::int64_t number);
    TDeviceMessage& Add(int number) { return Add(static_cast<std::int64_t>(number)); }
    TDeviceMessage& Add(std::string_view text);
    TDeviceMessage& Add(const char* text) { return Add(std::string_view(text)); }
    TDeviceMessage& Add(const std::string& text) { return Add(std::string_view(text)); }

    // The next field, in the order they were added. Throw std::runtime_error
    // when the next field is missing or of the other kind.
    std::int64_t Integer();
    std::string Text();
    bool AtEnd() const { return read_ == bytes_.size(); }

    const std::string& Bytes() const { return bytes_; }

    // Frames larger than this are refused: no device call needs more.
    static constexpr std::uint32_t kMaxFrame = 1 << 20;

private:
    std::string Take(size_t count);

    std::string bytes_;
    size_t read_ = 0;
};

namespace devicewire {

// Writes the message as one frame; false when the peer is gone. Never
// raises SIGPIPE.
bool WriteFrame(int fd, const TDeviceMessage& message);

enum EReadResult { rrRead, rrClosed, rrTimedOut };
// Reads one frame, waiting at most `timeoutMs` milliseconds in all
// (negative: no limit). rrClosed when the peer closed or sent a frame that
// is too large.
EReadResult ReadFrame(int fd, TDeviceMessage& message, int timeoutMs);

} // namespace devicewire
