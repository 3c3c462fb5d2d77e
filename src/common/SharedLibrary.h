#pragma once

#include <functional>
#include <memory>
#include <string>

// A shared library of a device, loaded by absolute path. Code that another
// user could have written is never loaded: the file and its directory must
// belong to root or to the program's user and be writable by nobody else.
class TSharedLibrary {
public:
    // Throws std::runtime_error with the loader's message when the library
    // cannot be loaded, or with "<path>: 拒绝加载: <why>" when it is refused
    // (before anything of it runs).
    explicit TSharedLibrary(const std::string& path);
    ~TSharedLibrary();
    TSharedLibrary(const TSharedLibrary&) = delete;
    TSharedLibrary& operator=(const TSharedLibrary&) = delete;

    // The exported function `name`, or nullptr when the library lacks it.
    template <typename Function> Function Find(const char* name) const {
        return reinterpret_cast<Function>(Symbol(name));
    }

private:
    void* Symbol(const char* name) const;

    void* handle_ = nullptr;
};

// A library loaded at its first use and again at every use after a failed
// load, so that a library installed while the program runs is found without
// a restart. Not thread-safe on its own: callers serialise uses.
template <typename Library> class TLoadOnUse {
public:
    explicit TLoadOnUse(std::function<std::unique_ptr<Library>()> load) : load_(std::move(load)) {}

    // The loaded library; throws what the load throws.
    Library& Get() {
        if (!library_)
            library_ = load_();
        return *library_;
    }
    bool Loaded() const { return library_ != nullptr; }

private:
    std::function<std::unique_ptr<Library>()> load_;
    std::unique_ptr<Library> library_;
};
