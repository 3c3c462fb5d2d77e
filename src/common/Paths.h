#pragma once

#include <string>

namespace paths {

// Directory of the running executable, with its trailing "/". The program
// finds Option.ini, Client.db and its logs there, never in the working
// directory.
std::string ExecutableDir();

} // namespace paths
