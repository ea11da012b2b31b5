// Builds portable containers for tests with the database engine's own store: the root record, one header
// record per element, block records of D bytes reserved by store with a KeyAddress and filled with writeAt,
// and directory contents of 40-byte entries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compound_file_writer.h"
#include "filedb/file_db.h"

namespace vanto::storage::testing {

struct PortableOptions {
  std::uint32_t blockSizeSetting = 2048;
  std::int64_t created = 86400;  // seconds since 1970 for every element
  // Called with the open database after the container is written, to damage or add records.
  std::function<void(void* database)> afterwards;
};

// Writes tree (the root is a storage) as a portable container of variant T. Identifiers: the root is 1, the
// others follow in depth-first order of the tree. Returns false when the engine refused something.
template <class T>
bool writePortableContainer(const std::u16string& path, const Node& tree, const PortableOptions& options = {});

// Stores one record with a value in memory (replacing any record of that key).
template <class T>
bool storeRecord(filedb::FileDB<T>& db, const unsigned char key[16], const std::vector<unsigned char>& value);

// The header value of the layout for variant T.
template <class T>
std::vector<unsigned char> headerValue(std::uint32_t kind, std::uint32_t d, std::uint32_t count, std::uint64_t size,
                                       std::int64_t created);

}  // namespace vanto::storage::testing
