// The journal beside a database file ("<file>-journal"): what makes a change of the file all or nothing when the
// process dies (and, for commits with a log, when the machine loses power). The file's own bytes stay exactly
// those of the format; everything the recovery needs lives in the journal, which the next opener for writing
// applies before anything reads the file, and which is removed when the file is closed.
//
// The journal sits between the engine and the file: the engine hands it every write (also those that go through
// the memory view), every growth and every sync point, and reads through it while it holds writes back.
//
// Two modes, chosen by the engine when it opens the file:
//
// - Flushes (no log; process death only, no syncs): a cycle runs from one completed flush to the next. Before a
//   page below the file's size at the start of the cycle is first overwritten, its old bytes are appended to the
//   journal; growth is undone by cutting the file back to that size. A completed flush ends the cycle by spoiling
//   the journal's header (one small write). A dead process leaves a valid journal: the recovery writes the old
//   pages back and cuts the file, which gives the state of the last completed flush.
// - Commits (a log is attached; durable): a transaction's writes are held in memory, page by page, and reads see
//   them. At the commit the journal receives the old bytes of every page below the size before the transaction,
//   the list of all pages written, a checksum of their new bytes and the size after, and is forced to disk (sync
//   1); then the pages go to the file, which is forced to disk (sync 2); then the journal's header is spoilt
//   without a sync. A journal found valid later is either of a commit that reached the file (the checksum of the
//   file's pages matches: nothing to do) or of one that did not (its old pages are written back). Before the
//   journal is closed its spoilt header is forced to disk, so that no later writer of the file can meet it again.
//
// Journal layout (little-endian): a 64-byte header, then entries.
//   header: magic "VJOURNAL" (8), version 1 (4), kind 1 = flushes / 2 = commit (4), nonce (8), size of the file
//           before (8), size after (8; kind 2), page size 4096 (4), entry count (4; kind 2, kind 1 reads entries
//           until the first that is not valid), checksum of the pages' new bytes (8; kind 2), checksum of the
//           56 bytes before it (8).
//   entry:  page offset (8), old byte count n (4; 0 for a page beyond the size before), zero (4), the n old
//           bytes, checksum of the 16 + n bytes before it seeded with the nonce (8).
// A torn header or entry fails its checksum; an entry left from an earlier transaction fails it too (other nonce).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file.h"

namespace vanto::filedb {

class Journal {
 public:
  enum class Mode { Flushes, Commits };
  static constexpr std::uint32_t kPageSize = 4096;
  static constexpr std::uint32_t kHeaderSize = 64;

  // "<mainPath>-journal".
  static std::u16string pathFor(const std::u16string& mainPath);
  // True when a journal with a sound header lies beside mainPath: the next opener for writing applies it.
  static bool waitsForRecovery(const std::u16string& mainPath);
  // What recover did.
  struct Recovery {
    bool applied = false;  // old pages were written back (the interrupted change is undone)
    bool emptied = false;  // the file holds no bytes now: its creation had not finished
  };
  // Applies the journal at journalPath (if any) to main, which is open for writing and locked, so that main holds
  // its last committed state; then removes the journal. False when reading or writing failed (the journal stays).
  static bool recover(const platform::File& main, const std::u16string& journalPath, Recovery* result);
  // Removes a journal that belongs to no content of the file (the file was just created or emptied).
  static void discard(const std::u16string& journalPath);

  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  void attach(const platform::File& main, const std::u16string& journalPath, Mode mode);
  bool attached() const { return main_ != nullptr; }
  Mode mode() const { return mode_; }
  // Only between transactions or cycles.
  void setMode(Mode mode) { mode_ = mode; }
  // Commits mode: writes of the transaction wait in memory (reads must go through read()).
  bool holding() const { return holding_; }

  // Flushes mode: before bytes of main at [offset, offset + count) are overwritten. fileSize: the file's size
  // now. view: the file's bytes in memory up to viewReach (or null), to copy old pages from.
  bool protect(std::uint64_t offset, std::uint64_t count, std::uint64_t fileSize, const std::uint8_t* view,
               std::uint64_t viewReach);
  // Either mode: before the file grows.
  bool beforeGrowth(std::uint64_t fileSize);
  // Flushes mode: a flush has completed; the journal no longer applies.
  bool endFlush();

  // Commits mode: holds a write back (fileSize: the file's size before it). False when an old page cannot be read.
  bool hold(std::uint64_t offset, const void* bytes, std::size_t count, std::uint64_t fileSize);
  // Reads main's bytes as the held writes make them. False on a failed or short read.
  bool read(std::uint64_t offset, void* buffer, std::size_t count) const;
  // Makes the held writes durable (two syncs) with finalSize as the file's size. On failure the file is put back as
  // it was before the transaction when the device allows, and the held writes are dropped either way.
  bool commit(std::uint64_t finalSize);
  // After a failed commit: true when the file is as it was before the transaction (or was never touched); false
  // when the device refused even that, and the journal stays for the next opener.
  bool intact() const { return intact_; }
  // Drops the held writes of a transaction that failed before its commit and cuts growth back.
  void abandon();

  // Ends the journal's use: Flushes mode ends the cycle; Commits mode drops what is held (the caller committed or
  // abandoned it), forces the spoilt header to disk when a commit wrote one. Then the journal file is removed.
  bool detach();

 private:
  bool ensureFile();
  bool begin(std::uint64_t fileSize, std::uint32_t kind);
  bool spoilHeader(bool durably);
  std::uint32_t slotOf(std::uint64_t page, std::uint64_t fileSize, bool* ok);
  bool writeBack(std::uint64_t finalSize);
  void putBack();
  void clearHeld();

  const platform::File* main_ = nullptr;
  std::u16string path_;
  Mode mode_ = Mode::Flushes;
  platform::File file_;
  bool fileOpen_ = false;
  bool active_ = false;          // a cycle or transaction has begun
  bool holding_ = false;
  bool spoiltUnsynced_ = false;  // a commit's header was spoilt without a sync
  bool intact_ = true;
  std::uint64_t nonce_ = 0;
  std::uint64_t sizeBefore_ = 0;
  std::uint64_t appendAt_ = kHeaderSize;
  // Flushes mode: pages saved in this cycle.
  std::vector<std::uint64_t> saved_;
  std::vector<std::size_t> savedWords_;
  // Commits mode: held pages; slot k's new bytes at after_[k * kPageSize], old bytes at before_[k * kPageSize].
  std::unordered_map<std::uint64_t, std::uint32_t> slots_;
  std::vector<std::uint64_t> slotPage_;
  std::vector<std::uint8_t> after_;
  std::vector<std::uint8_t> before_;
  std::vector<std::uint8_t> image_;
};

}  // namespace vanto::filedb
