#pragma once

// File systems made for one test: a small tmpfs that can fill up or turn
// read-only, and a read-only view laid over one file. Mounting needs root;
// a test asks Mounted() and skips without it.

#include "support/TestSupport.h"

#include <string>

namespace testing_support {

// A tmpfs of `size` bytes (e.g. "256k") on a fresh directory, for its owner
// only (a fresh tmpfs is writable by all), unmounted at the end.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    // With its trailing "/".
    const std::string& Path() const { return dir_.Path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    // Remounts read-only or writable again; false when the system refuses
    // (a file open for writing keeps a file system writable).
    bool ReadOnly(bool readOnly) const;
    // Writes a filler file until no byte more fits.
    void Fill() const;
    void Unfill() const;

private:
    TempDir dir_;
    bool mounted_;
};

// `path` (a file or directory) seen read-only through a bind mount of it
// over itself, until the object ends or Lift() is called. Descriptors
// opened before keep what they had.
class ReadOnlyView {
public:
    explicit ReadOnlyView(std::string path);
    ~ReadOnlyView() { Lift(); }
    ReadOnlyView(const ReadOnlyView&) = delete;
    ReadOnlyView& operator=(const ReadOnlyView&) = delete;

    bool Mounted() const { return mounted_; }
    void Lift();

private:
    std::string path_;
    bool mounted_ = false;
};

// Why a test that mounts is skipped.
inline constexpr const char* kNeedsRoot = "mounting a small file system needs root; skipped";

} // namespace testing_support
