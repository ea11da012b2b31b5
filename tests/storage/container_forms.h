// Writes the same tree as each kind of legacy container: a folder tree, a compound file and a portable file
// of either variant.
#pragma once

#include <string>
#include <vector>

#include "compound_file_writer.h"
#include "storage_test_support.h"

namespace vanto::storage::testing {

enum class Form { Folder, CompoundFile, Portable32, Portable64 };
const std::vector<Form>& allForms();
const char* formName(Form form);

// Writes tree at path (a new folder, or a file) in the given form.
bool writeContainer(Form form, const std::u16string& path, const Node& tree);

}  // namespace vanto::storage::testing
