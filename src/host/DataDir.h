#pragma once

#include <string>

// Makes `dir` the program's data directory, for an installed program whose
// own directory is not writable: creates it (and any missing parent) for
// its owner only, makes it the working directory (the scanner library
// writes wz.txt there) and lays down an empty Client.db when none is there;
// a directory CheckDataDirOwner refuses is left as it is.
// Returns the directory's absolute path with its trailing "/". Throws
// std::runtime_error naming the directory when it cannot be used.
std::string PrepareDataDir(const std::string& dir);

// Refuses a data directory another user could write into (and so plant a
// file or a link there that the program would take for its own): one
// writable by others, or owned by neither the program's user nor root.
// Throws std::runtime_error naming the directory and the reason.
void CheckDataDirOwner(const std::string& dir);
