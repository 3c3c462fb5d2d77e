#pragma once

// An empty Client.db made by the build's own tool, for the door-lock tests.

#include "support/DbProbe.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testing_support {

// Makes an empty Client.db with the build's own tool, as the build does.
inline std::string MakeClientDb(const std::string& dir) {
    const std::string db = dir + "Client.db";
    const std::string command =
        std::string("'") + MAKE_CLIENT_DB_EXE + "' '" + CLIENT_DB_SCHEMA + "' '" + db + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("make-client-db failed");
    return db;
}

} // namespace testing_support
