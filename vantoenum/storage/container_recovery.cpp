// Container recovery: the salvaged tree is first gathered as nodes (names, kinds, where each stream's bytes come
// from), then written into a new container of the chosen form with the storage interfaces, stream by stream.
#include "storage/container_recovery.h"

#include <cstring>
#include <map>
#include <set>

#include "platform/ascii_text.h"
#include "platform/byte_order.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "storage/compound_file_reader.h"
#include "storage/portable_records.h"

namespace vanto::storage {
namespace {

constexpr char16_t kRecoveredName[] = u"Recovered";
constexpr int kMaxDepth = 64;  // deeper trees are cut there: a damaged file must not make the walk endless
constexpr std::uint32_t kCopyChunk = 1u << 16;

// Digits come out lowest first and each goes to the front, so 305 grows as "5", "05", "305".
// Testing after the body makes 0 give "0".
std::u16string decimal(std::uint64_t n) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + n % 10));
    n /= 10;
  } while (n != 0);
  return text;
}

std::u16string elementName(std::uint64_t id) { return u"element " + decimal(id); }

// One element of the salvaged tree. Neither source fills in size and kept for a stream: they stay
// 0 here and the writer gets them from StreamSource::copy, so a cut stream is known once it is
// written.
struct Node {
  std::u16string name;
  bool stream = false;
  std::uint64_t handle = 0;  // where the source finds the stream's bytes (its identifier or entry index)
  std::uint64_t size = 0;    // a directory's content as its header gives it, and the bytes of it that survived
  std::uint64_t kept = 0;
  std::vector<Node> children;
};

// Keeps stream bytes out of the tree: a node carries a handle, and the writer asks the source that
// built the tree for the content. The source must therefore stay open until the last stream is
// written.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // Copies the bytes of a stream into to: *size as the source gives it, *kept the bytes copied. False when
  // writing them failed.
  virtual bool copy(std::uint64_t handle, IBaseStream* to, std::uint64_t* size, std::uint64_t* kept) = 0;
};

bool writeAll(IBaseStream* to, const void* bytes, std::uint32_t count) {
  std::uint64_t written = 0;
  return !failed(to->Write(bytes, count, &written)) && written == count;
}

// Writes the nodes into a storage: names the form cannot hold, and names that clash (ignoring case, as most forms
// do) with a sibling's, are replaced.
class TreeWriter {
 public:
  TreeWriter(ContainerForm form, StreamSource& source, ContainerRecoveryReport& report)
      : form_(form), source_(source), report_(report) {}

  // Goes depth first and stops at the first failure with report_.problem set, leaving what was
  // written for writeContainer to remove. Reported paths use the names given here, so they match
  // the new container.
  bool write(IBaseStorage* at, const Node& node, const std::u16string& path) {
    std::set<std::u16string> taken;
    for (const Node& child : node.children) {
      const std::u16string name = usableName(child, taken);
      const std::u16string where = path + u"/" + name;
      if (child.stream) {
        std::unique_ptr<IBaseStream> s;
        std::uint64_t size = 0, kept = 0;
        if (failed(at->CreateStream(name.c_str(), kModeCreateReadWrite, &s)) || !s ||
            !source_.copy(child.handle, s.get(), &size, &kept)) {
          report_.problem = where + u": cannot write the stream";
          return false;
        }
        ++report_.streams;
        report_.streamBytes += kept;
        if (kept < size) report_.cut.push_back({where, size, kept});
        continue;
      }
      std::unique_ptr<IBaseStorage> sub;
      if (failed(at->CreateStorage(name.c_str(), kModeReadWrite, &sub)) || !sub) {
        report_.problem = where + u": cannot create the storage";
        return false;
      }
      ++report_.storages;
      if (child.kept < child.size) report_.cut.push_back({where, child.size, child.kept});
      if (!write(sub.get(), child, where)) return false;
    }
    return true;
  }

 private:
  // Swaps a refused name for one made from the handle, then counts upward until no earlier sibling
  // has it. With "Data" written, a sibling "DATA" becomes "DATA~2" and a third, "data", becomes
  // "data~3". The result enters taken, so this must be called once per child.
  std::u16string usableName(const Node& child, std::set<std::u16string>& taken) {
    std::u16string name = child.name;
    if (!nameRefusal(form_, name).empty()) {
      name = elementName(child.handle);
      ++report_.renamed;
    }
    std::u16string unique = name;
    for (std::uint32_t n = 2; taken.count(platform::lowerAscii(unique)) != 0; ++n) {
      const std::u16string suffix = u"~" + decimal(n);
      // Cutting the base by the suffix's length keeps the result within kMaxNameUnits. The base is
      // name each time, so suffixes do not pile up.
      unique = name.substr(0, portable::kMaxNameUnits - suffix.size()) + suffix;
    }
    if (unique != name) ++report_.renamed;
    taken.insert(platform::lowerAscii(unique));
    return unique;
  }

  ContainerForm form_;
  StreamSource& source_;
  ContainerRecoveryReport& report_;
};

// The elements of a portable container whose records were recovered into a sound database file.
template <class T>
class PortableSalvage : public StreamSource {
 public:
  bool open(const std::u16string& records) { return db_.open(records, filedb::ReadOnly, false); }
  void close() { db_.close(false); }

  // The steps build on one another: directories are read through the headers, and the root's tree
  // is built before the sweep for orphans, which takes an element not in visited_ as unreached.
  // When the root's header is lost, root gets no children of its own and the sweep gathers what
  // survived.
  Node tree(ContainerRecoveryReport& report) {
    collectHeaders();
    collectDirectories();
    Node root;
    auto rootHeader = headers_.find(portable::kRootIdentifier);
    if (rootHeader != headers_.end() && rootHeader->second.kind == portable::kKindDirectory) {
      visited_.insert(portable::kRootIdentifier);
      root.size = rootHeader->second.size;
      root.kept = contentKept_[portable::kRootIdentifier];
      if (root.kept < root.size) report.cut.push_back({u"/", root.size, root.kept});
      build(root, portable::kRootIdentifier, 0);
    }
    // What no surviving directory of the tree reaches: each group under the topmost element whose parent is lost.
    Node recovered;
    recovered.name = kRecoveredName;
    for (const auto& [id, header] : headers_) {
      if (visited_.count(id) != 0) continue;
      // Climbs from an unreached element to the topmost one above it, so that a group stays
      // together. path stops a circle: if 5 and 9 list each other, the climb from 5 goes to 9,
      // finds 5 in path and ends, and 9 becomes the top with 5 below it.
      std::uint32_t top = id;
      std::set<std::uint32_t> path{id};
      for (auto up = parentOf_.find(top); up != parentOf_.end() && visited_.count(up->second.first) == 0 &&
                                          path.insert(up->second.first).second;
           up = parentOf_.find(top))
        top = up->second.first;
      if (visited_.count(top) != 0) continue;
      visited_.insert(top);
      // A top can still have a parent entry, in a circle or where build stopped at kMaxDepth above
      // it, and then keeps the name listed there.
      Node node = nodeOf(top, parentOf_.count(top) ? parentOf_[top].second : elementName(top));
      if (!node.stream) build(node, top, 1);
      recovered.children.push_back(std::move(node));
      ++report.underRecovered;
    }
    // Placed last, so an element of the root already called "Recovered" keeps its name and this
    // storage is written as "Recovered~2".
    if (!recovered.children.empty()) root.children.push_back(std::move(recovered));
    return root;
  }

  bool copy(std::uint64_t handle, IBaseStream* to, std::uint64_t* size, std::uint64_t* kept) override {
    const portable::ElementHeader<T>& h = headers_.at(static_cast<std::uint32_t>(handle));
    *size = h.size;
    // readContent cannot be told to stop: after a failed write the remaining blocks are still read
    // and counted but no longer written, and false makes the caller drop the count.
    bool ok = true;
    *kept = readContent(static_cast<std::uint32_t>(handle), h, [&](const std::uint8_t* bytes, std::uint32_t n) {
      ok = ok && writeAll(to, bytes, n);
    });
    return ok;
  }

 private:
  // A header key holds the identifier plus one in its second word. The full key is rebuilt from
  // that word and the record counts only when all 16 bytes agree: a word of 6 is tested against
  // headerKey(5). Zero is skipped because subtracting one would wrap.
  void collectHeaders() {
    filedb::KeyData<T> k;
    unsigned char expected[16];
    for (bool more = db_.firstKey(k); more; more = db_.nextKey(k)) {
      if (k.keyLength != 16) continue;
      const std::uint32_t keyWord = platform::loadLe32(k.keyBytes + 4);
      if (keyWord == 0) continue;
      portable::headerKey(keyWord - 1, expected);
      portable::ElementHeader<T> h;
      if (std::memcmp(expected, k.keyBytes, 16) != 0 || !h.parse(k.valueBytes, k.valueLength)) continue;
      // readContent advances by blockDataSize, so a damaged value is turned away before use: with
      // 0 it would make no progress.
      if ((h.kind != portable::kKindDirectory && h.kind != portable::kKindStream) ||
          h.blockDataSize < portable::kMinBlockDataSize)
        continue;
      headers_[keyWord - 1] = h;
    }
  }

  // Calls take(bytes, count) for the content of an element block by block up to its first missing block; returns
  // the bytes given.
  template <class F>
  std::uint64_t readContent(std::uint32_t id, const portable::ElementHeader<T>& h, F&& take) {
    const std::uint64_t size = h.size;
    const std::uint32_t d = h.blockDataSize;
    std::uint64_t done = 0;
    unsigned char key[16];
    for (std::uint32_t i = 0; done < size && i < 0xFFFFFFFFu; ++i) {
      portable::blockKey(id, i, key);
      filedb::KeyData<T> k(key, sizeof key);
      // The last block is asked for just what is left: 10000 bytes in blocks of 4096 are wanted as
      // 4096, 4096 and 1808. A record shorter than that counts as missing, since later bytes would
      // land at the wrong offset.
      const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::uint64_t>(d, size - done));
      if (!db_.fetch(k) || k.valueLength < want) break;
      take(k.valueBytes, want);
      done += want;
    }
    return done;
  }

  void collectDirectories() {
    for (const auto& [id, h] : headers_) {
      if (h.kind != portable::kKindDirectory) continue;
      std::vector<std::uint8_t> content;
      contentKept_[id] = readContent(id, h, [&](const std::uint8_t* bytes, std::uint32_t n) {
        content.insert(content.end(), bytes, bytes + n);
      });
      for (std::size_t e = 0; e + portable::kEntrySize <= content.size(); e += portable::kEntrySize) {
        const std::uint32_t child = platform::loadLe32(&content[e]);
        // An entry naming its own directory or the root would bend the tree back on itself, and
        // one without a surviving header has no kind or size to rebuild from.
        if (child == id || child == portable::kRootIdentifier || headers_.count(child) == 0) continue;
        std::u16string name;
        for (std::uint32_t i = 0; i < portable::kNameField && content[e + 8 + i] != 0; ++i)
          name.push_back(static_cast<char16_t>(content[e + 8 + i]));
        // An element listed twice (a damaged directory) is kept where it was listed first.
        if (parentOf_.emplace(child, std::make_pair(id, name)).second) childrenOf_[id].push_back(child);
      }
    }
  }

  Node nodeOf(std::uint32_t id, std::u16string name) {
    const portable::ElementHeader<T>& h = headers_.at(id);
    Node node;
    node.name = std::move(name);
    node.stream = h.kind == portable::kKindStream;
    node.handle = id;
    if (!node.stream) {
      node.size = h.size;
      node.kept = contentKept_[id];
    }
    return node;
  }

  // A directory at the depth limit stays in the tree without its children. In the root's tree
  // those children remain unvisited, and tree() then takes them up as tops of their own. Marking a
  // child before entering it ends the walk when a recovered group loops back.
  void build(Node& node, std::uint32_t id, int depth) {
    if (depth > kMaxDepth) return;
    for (std::uint32_t child : childrenOf_[id]) {
      if (!visited_.insert(child).second) continue;
      Node c = nodeOf(child, parentOf_[child].second);
      if (!c.stream) build(c, child, depth + 1);
      node.children.push_back(std::move(c));
    }
  }

  filedb::FileDB<T> db_{4096};
  std::map<std::uint32_t, portable::ElementHeader<T>> headers_;
  std::map<std::uint32_t, std::uint64_t> contentKept_;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::u16string>> parentOf_;  // parent identifier, name
  std::map<std::uint32_t, std::vector<std::uint32_t>> childrenOf_;
  std::set<std::uint32_t> visited_;
};

// The streams of a compound file whose chains are whole.
class CompoundSalvage : public StreamSource {
 public:
  bool open(const std::u16string& path) {
    auto source = std::make_unique<cfb::FileSource>();
    return source->open(path) && !failed(cfb::CompoundFile::open(std::move(source), &file_));
  }

  Node tree(ContainerRecoveryReport& report) {
    Node root;
    build(root, cfb::CompoundFile::kRoot, u"", 0, report);
    return root;
  }

  // Goes in chunks: 150000 bytes are read as 65536, 65536 and 18928. A read that fails midway
  // still hands on what it got and answers true, so the writer lists the stream as cut. A chain or
  // write that fails answers false and ends the recovery.
  bool copy(std::uint64_t handle, IBaseStream* to, std::uint64_t* size, std::uint64_t* kept) override {
    cfb::StreamChain chain;
    *size = *kept = 0;
    if (failed(file_->streamChain(static_cast<std::uint32_t>(handle), &chain))) return false;
    *size = chain.size;
    std::vector<unsigned char> buffer(kCopyChunk);
    while (*kept < chain.size) {
      std::size_t got = 0;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, chain.size - *kept));
      const bool read = file_->read(chain, *kept, buffer.data(), want, &got);
      if (got > 0 && !writeAll(to, buffer.data(), static_cast<std::uint32_t>(got))) return false;
      *kept += got;
      if (!read || got == 0) break;
    }
    return true;
  }

 private:
  // Tests each stream's chain while the tree is built, so a broken one is listed as lost and not
  // created in the new container. Lost paths use the source's names, whereas cut paths use those
  // written.
  void build(Node& node, std::uint32_t index, const std::u16string& path, int depth, ContainerRecoveryReport& report) {
    if (depth > kMaxDepth) return;
    for (std::uint32_t child : file_->children(index)) {
      const cfb::Entry& e = file_->entry(child);
      Node c;
      c.name = e.name;
      c.handle = child;
      const std::u16string where = path + u"/" + e.name;
      if (file_->isStorage(child)) {
        build(c, child, where, depth + 1, report);
      } else {
        cfb::StreamChain chain;
        if (failed(file_->streamChain(child, &chain))) {
          report.lost.push_back(where);
          continue;
        }
        c.stream = true;
      }
      node.children.push_back(std::move(c));
    }
  }

  std::shared_ptr<cfb::CompoundFile> file_;
};

// Builds everything at the partial name and renames it at the end, so out does not appear half
// written. The caller has checked that nothing stood at the partial name, so removing it on
// failure takes this call's own work.
bool writeContainer(const std::u16string& out, ContainerForm form, const Node& root, StreamSource& source,
                    ContainerRecoveryReport* report) {
  const std::u16string partial = out + u".partial";
  bool ok = false;
  {
    // Held in an inner block so that the container is released before it is renamed or removed
    // below; Windows can refuse both for an open file.
    std::unique_ptr<IBaseStorage> to;
    if (failed(createContainer(partial, form, &to)) || !to) {
      report->problem = u"cannot create " + partial;
      removeTree(partial);
      return false;
    }
    ok = TreeWriter(form, source, *report).write(to.get(), root, u"");
    if (ok && failed(to->Commit())) {
      report->problem = u"cannot commit " + partial;
      ok = false;
    }
  }
  if (ok && !platform::movePath(partial, out)) {
    report->problem = u"cannot rename " + partial + u" to " + out;
    ok = false;
  }
  if (!ok) removeTree(partial);
  report->written = ok;
  return ok;
}

// T is the offset width of the recovered records, not of the new container. The database stays
// open while the tree is written, as copy() reads each stream from it, and is closed before the
// caller deletes the file.
template <class T>
bool recoverPortable(const std::u16string& records, const std::u16string& out, ContainerForm form,
                     ContainerRecoveryReport* report) {
  PortableSalvage<T> salvage;
  if (!salvage.open(records)) {
    report->problem = u"cannot open the recovered records";
    return false;
  }
  const Node root = salvage.tree(*report);
  const bool ok = writeContainer(out, form, root, salvage, report);
  salvage.close();
  return ok;
}

}  // namespace

// The file's signature picks the route: a compound file is read in place, a portable container
// goes through a temporary database. writeContainer removes the partial name on failure, so
// anything already there has to be refused here.
bool recoverContainer(const std::u16string& damaged, const std::u16string& out, const ContainerForm* form,
                      ContainerRecoveryReport* report) {
  *report = ContainerRecoveryReport();
  if (platform::pathExists(out)) {
    report->problem = out + u" exists already; choose a new name";
    return false;
  }
  if (platform::pathExists(out + u".partial")) {
    report->problem = out + u".partial is in the way (left by an earlier run?); remove it first";
    return false;
  }
  {
    cfb::FileSource probe;
    if (!probe.open(damaged)) {
      report->problem = u"cannot open " + damaged;
      return false;
    }
    report->compoundFile = cfb::hasSignature(probe);
  }
  if (form && !canWriteForm(*form)) {
    report->problem = u"compound files can only be written on Windows, through the system's structured storage";
    return false;
  }
  if (report->compoundFile) {
    CompoundSalvage salvage;
    if (!salvage.open(damaged)) {
      report->problem = u"the compound file's header, allocation tables or directory cannot be read";
      return false;
    }
    const Node root = salvage.tree(*report);
    return writeContainer(out, form ? *form : ContainerForm::Folder, root, salvage, report);
  }

  // The records first, into a database file beside OUT that goes when the tree is written.
  const std::u16string records = out + u".records.partial";
  if (platform::pathExists(records)) {
    report->problem = records + u" is in the way (left by an earlier run?); remove it first";
    return false;
  }
  report->database = filedb::recoverDatabaseFile(damaged, records);
  if (!report->database.written) {
    report->problem = u"no records could be recovered: " + platform::fromUtf8(report->database.problem);
    return false;
  }
  const bool wide = report->database.offsetBits == 64;
  const ContainerForm chosen = form ? *form : wide ? ContainerForm::Portable64 : ContainerForm::Portable32;
  const bool ok = wide ? recoverPortable<std::uint64_t>(records, out, chosen, report)
                       : recoverPortable<std::uint32_t>(records, out, chosen, report);
  // Goes after a failed write as well, since a file left here would make the next run stop at the
  // check above.
  platform::removeFile(records);
  return ok;
}

}  // namespace vanto::storage
