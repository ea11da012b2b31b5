// Changing containers by path, beside the facade's read-only opening: making an empty container of a chosen
// form, opening a portable container or a folder tree for writing, and converting any readable container into
// another form. Used by the command-line tool; nothing that vantoenum exports reaches it.
#pragma once

#include <memory>
#include <string>

#include "storage/base_storage.h"
// The conversion moves a stream's bytes with pumpStream; the tool's `container cat` takes the same path.
#include "storage/stream_pump.h"

namespace vanto::storage {

enum class ContainerForm { Portable32, Portable64, Folder, CompoundFile };

// True where this build can write the form: compound files only through the system's structured storage.
bool canWriteForm(ContainerForm form);

// Why the form cannot hold an element of that name inside one storage, or empty when it can.
std::u16string nameRefusal(ContainerForm form, const std::u16string& name);

// Makes an empty container of form at path, which must not exist, open for writing.
Result createContainer(const std::u16string& path, ContainerForm form, std::unique_ptr<IBaseStorage>* storage);

// Opens a folder tree or a portable container (with the engine's log: its changes wait for the root's Commit)
// for writing. Other forms are refused: kFail, with *problem saying why.
Result openContainerForWriting(const std::u16string& path, std::unique_ptr<IBaseStorage>* storage,
                               std::u16string* problem);

// Copies the whole tree of source into the empty storage target of form: names, storages, streams and their
// bytes. Refuses, before writing it, an element whose name the form cannot hold or that would clash with a
// sibling's; *problem then names the element's path.
bool copyTree(IBaseStorage* source, IBaseStorage* target, ContainerForm form, std::u16string* problem);

// Removes what a failed conversion left at path: a file, or a folder with everything in it.
void removeTree(const std::u16string& path);

// Converts the container at source (any form the facade reads) into form at target. target must not exist;
// the new container is written beside it and renamed into place only when complete, so a failure leaves
// nothing at target. On failure *problem says why.
bool convertContainer(const std::u16string& source, const std::u16string& target, ContainerForm form,
                      std::u16string* problem);

}  // namespace vanto::storage
