// The two variants of the engine, instantiated once for the whole program.
#include "filedb/file_db_lifecycle.h"

namespace vanto::filedb {

template class BlockList<std::uint32_t>;
template class BlockList<std::uint64_t>;
template class FileManager<std::uint32_t>;
template class FileManager<std::uint64_t>;
template class FileDB<std::uint32_t>;
template class FileDB<std::uint64_t>;

}  // namespace vanto::filedb
