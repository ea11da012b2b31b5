/*
 * Turns one in-memory tree into a container on disk in whichever form is asked for, so that a test
 * can loop over the forms and compare results on equal content. Folders are written here by
 * recursion, one directory per storage and one file per stream, while the other forms become a
 * single file.
 */
#include "container_forms.h"

#include "platform/filesystem.h"
#include "portable_container_writer.h"

namespace vanto::storage::testing {
namespace {

// The directory must exist before its children are written into it. The first failure ends the
// walk and leaves what was already written in place. The top node's own name is not used, only the
// path.
bool writeFolder(const std::u16string& path, const Node& node) {
  if (!platform::createDirectory(path)) return false;
  for (const Node& c : node.children) {
    std::u16string child = path + platform::kPathSeparator + c.name;
    if (c.storage ? !writeFolder(child, c) : !writeFileBytes(child, c.data)) return false;
  }
  return true;
}

}  // namespace

const std::vector<Form>& allForms() {
  static const std::vector<Form> forms = {Form::Folder, Form::CompoundFile, Form::Portable32, Form::Portable64};
  return forms;
}

const char* formName(Form form) {
  switch (form) {
    case Form::Folder: return "folder";
    case Form::CompoundFile: return "compound file";
    case Form::Portable32: return "portable 32-bit";
    case Form::Portable64: return "portable 64-bit";
  }
  return "?";
}

bool writeContainer(Form form, const std::u16string& path, const Node& tree) {
  switch (form) {
    case Form::Folder: return writeFolder(path, tree);
    // Version 3 of the format has 512-byte sectors.
    case Form::CompoundFile: return writeFileBytes(path, writeCompoundFile(tree, 3));
    case Form::Portable32: return writePortableContainer<std::uint32_t>(path, tree);
    case Form::Portable64: return writePortableContainer<std::uint64_t>(path, tree);
  }
  return false;
}

}  // namespace vanto::storage::testing
