#pragma once

#include <string>

// Makes `dir` the program's data directory, for an installed program whose
// own directory is not writable: creates it (and any missing parent) for
// its owner only, makes it the working directory (the scanner library
// writes wz.txt there) and lays down an empty Client.db when none is there.
// Returns the directory's absolute path with its trailing "/". Throws
// std::runtime_error naming the directory when it cannot be used.
std::string PrepareDataDir(const std::string& dir);
