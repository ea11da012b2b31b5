// What a disk holds after a power loss at a chosen moment of a recorded run (platform/power_loss_trace.h): each
// file keeps the content of its last sync; a name made by a create, a rename or a removal counts once its folder
// was synced, or a write-through rename returned, or (the lenient rule that ext4 and xfs often follow, and NTFS's
// journal gives a flushed file) once the file was synced under that name. putBack() writes that state to the real
// paths, so that an opener in this process (another one than the recorded run) can be tried on it.
//
// Files that the run did not make and that the test did not declare (another program's files in the same
// folder) are never touched.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/folder_sync.h"
#include "platform/power_loss_trace.h"

namespace vanto::filedb::powerloss {

using platform::powerloss::Event;
using platform::powerloss::Record;

enum class NameRule {
  FolderSync,           // POSIX: only a folder sync (or a write-through rename) makes a name durable
  SyncedFileKeepsName,  // also the sync of the file itself, under the names it has then
};

// A deliberately wrong engine, made by dropping syncs from the trace: shows that the model catches it.
struct Sabotage {
  bool dropFolderSyncs = false;              // no folder sync ever happened
  std::u16string dropSyncsOfFilesEndingIn;  // e.g. u"-journal": commits that skip their sync
};

class DiskModel {
 public:
  DiskModel(NameRule rule, Sabotage sabotage) : rule_(rule), sabotage_(std::move(sabotage)) {}

  // A file on disk, content and name, before the run began.
  void existing(const std::u16string& path, std::string content) {
    const int id = newInode(true);
    inodes_[id].live = inodes_[id].durable = std::move(content);
    live_[path] = durable_[path] = id;
    touched_.insert(path);
  }

  // The records at which a power loss is tried: every change to a file or a name.
  static bool isChange(const Record& r) {
    switch (r.event) {
      case Event::Write: case Event::Resize: case Event::Sync: case Event::Create: case Event::Rename:
      case Event::Remove: case Event::FolderSync:
        return true;
      default:
        return false;
    }
  }

  void apply(const Record& r) {
    switch (r.event) {
      case Event::Open: {
        auto at = live_.find(r.path);
        int id;
        if (!r.flag) {
          id = bind(r.path, newInode(true));  // made by this open
        } else if (at != live_.end()) {
          id = at->second;
          if (r.truncated) inodes_[id].live.clear();
        } else {
          id = newInode(false);  // another program's file: its content is unknown here
          live_[r.path] = durable_[r.path] = id;
        }
        handles_[r.handle] = Handle{id, r.path};
        break;
      }
      case Event::Write:
        if (Inode* n = inodeOf(r.handle)) overlay(&n->live, r.offset, r.bytes, r.bytes.size());
        break;
      case Event::Resize:
        if (Inode* n = inodeOf(r.handle)) n->live.resize(static_cast<std::size_t>(r.offset));
        break;
      case Event::Sync: {
        auto h = handles_.find(r.handle);
        if (h == handles_.end() || dropped(h->second.path)) break;
        Inode& n = inodes_[h->second.id];
        n.durable = n.live;
        if (rule_ == NameRule::SyncedFileKeepsName)
          for (const auto& name : live_)
            if (name.second == h->second.id) durable_[name.first] = name.second;
        break;
      }
      case Event::Close: handles_.erase(r.handle); break;
      case Event::Create: bind(r.path, newInode(true)); break;
      case Event::Rename: {
        auto from = live_.find(r.path);
        if (from == live_.end()) break;
        const int id = from->second;
        live_.erase(from);
        live_[r.target] = id;
        if (inodes_[id].known) touched_.insert(r.target);
        if (r.flag) {
          durable_.erase(r.path);
          durable_[r.target] = id;
        }
        break;
      }
      case Event::Remove: live_.erase(r.path); break;
      case Event::FolderSync: {
        if (sabotage_.dropFolderSyncs) break;
        for (auto it = durable_.begin(); it != durable_.end();)
          it = platform::FolderSync::folderOf(it->first) == r.path ? durable_.erase(it) : std::next(it);
        for (const auto& name : live_)
          if (platform::FolderSync::folderOf(name.first) == r.path) durable_[name.first] = name.second;
        break;
      }
      case Event::Mark:
        lastMark_ = r.offset;
        marked_ = true;
        break;
    }
  }

  std::uint64_t lastMark() const { return lastMark_; }
  bool marked() const { return marked_; }  // a mark came (a mark of 0 too)

  // Writes the durable state to the real paths; with torn (a write record), the first half of that write reached
  // its file too. False when a file cannot be written.
  bool putBack(const Record* torn) const {
    const Inode* tornInode = nullptr;
    if (torn) {
      auto h = handles_.find(torn->handle);
      if (h != handles_.end()) tornInode = &inodes_[h->second.id];
    }
    for (const std::u16string& path : touched_) {
      auto d = durable_.find(path);
      if (d == durable_.end()) {
        if (platform::pathExists(path) && !platform::removeFile(path)) return false;
        continue;
      }
      const Inode& n = inodes_[d->second];
      if (!n.known) continue;
      std::string content = n.durable;
      if (&n == tornInode) overlay(&content, torn->offset, torn->bytes, torn->bytes.size() / 2);
      platform::File f;
      if (!f.open(path, platform::FileAccess::ReadWrite, platform::FileCreation::CreateAlways) ||
          (!content.empty() && !f.writeAt(0, content.data(), content.size())))
        return false;
    }
    return true;
  }

  // Removes every file the model wrote.
  void clear() const {
    for (const std::u16string& path : touched_)
      if (platform::pathExists(path)) platform::removeFile(path);
  }

 private:
  struct Inode {
    bool known = true;
    std::string live, durable;
  };
  struct Handle {
    int id = 0;
    std::u16string path;
  };

  int newInode(bool known) {
    inodes_.push_back(Inode{known, {}, {}});
    return static_cast<int>(inodes_.size() - 1);
  }
  int bind(const std::u16string& path, int id) {
    live_[path] = id;
    touched_.insert(path);
    return id;
  }
  Inode* inodeOf(std::uint64_t handle) {
    auto h = handles_.find(handle);
    return h == handles_.end() ? nullptr : &inodes_[h->second.id];
  }
  bool dropped(const std::u16string& path) const {
    const std::u16string& end = sabotage_.dropSyncsOfFilesEndingIn;
    return !end.empty() && path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
  }
  static void overlay(std::string* content, std::uint64_t offset, const std::string& bytes, std::size_t count) {
    const std::size_t at = static_cast<std::size_t>(offset);
    if (content->size() < at + count) content->resize(at + count);
    content->replace(at, count, bytes, 0, count);
  }

  NameRule rule_;
  Sabotage sabotage_;
  std::vector<Inode> inodes_;
  std::map<std::u16string, int> live_, durable_;
  std::map<std::uint64_t, Handle> handles_;
  std::set<std::u16string> touched_;
  std::uint64_t lastMark_ = 0;
  bool marked_ = false;
};

}  // namespace vanto::filedb::powerloss
