#pragma once

#include <string>

namespace clientdb {

// The schema of Client.db (Client.sql), built into the program.
extern const char* const kSchema;

// Creates an empty record store at `databasePath` from `schema` when no
// file is there yet; an existing database holds records and is left alone.
// The new file is readable and writable by its owner only: it will hold
// guest names. It is built under a temporary name and renamed at the end,
// so an interrupted run never leaves a half-made database that a later run
// would take for a finished one. Returns whether it created the file;
// throws std::runtime_error naming the file when it cannot.
bool CreateIfMissing(const std::string& schema, const std::string& databasePath);

} // namespace clientdb
