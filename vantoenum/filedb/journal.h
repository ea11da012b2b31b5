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
// - Flushes (no log; process death only, no syncs): an undo journal. A cycle runs from one completed flush to the
//   next. Before a page below the file's size at the start of the cycle is first overwritten, its old bytes are
//   appended to the journal; growth is undone by cutting the file back to that size. A completed flush ends the
//   cycle by spoiling the journal's header (one small write). A dead process leaves a valid journal: the recovery
//   writes the old pages back and cuts the file, which gives the state of the last completed flush.
// - Commits (a log is attached; durable): a write-ahead log. A transaction's writes are held in memory page by
//   page, and reads see them. Its commit appends the new bytes of every page it changed and a commit record with
//   the file's size to the journal and forces the journal to disk: one sync per commit, after which the commit is
//   durable. A large commit (kLargeCommitPages or more) logs, of a page whose earlier bytes a replay of the log
//   rebuilds, only the bytes its writes changed. The file itself still holds the state of the last checkpoint;
//   committed pages stay in memory (reads see them) until they exceed 64 MiB, or the file is closed: then the
//   checkpoint writes them into the file and forces it to disk; the log goes on (replaying it whole gives the same
//   bytes) until it exceeds 256 MiB or the file is closed, when its spoilt header is forced to disk and the next
//   commit starts a new log. A journal found later is replayed up to its last complete commit record (replaying
//   twice does no harm); a commit cut short has no commit record and is not replayed.
//
// Journal layout (little-endian): a 64-byte header, then records.
//   header: magic "VJOURNAL" (8), version 3 (4; one of version 2 has no type 4 and is still recovered), kind 1 =
//           undo of a flush cycle / 2 = log of commits (4), nonce (8), size of the file before the cycle (8; kind
//           1), page size (4; 4096 for kind 1, 1024 for kind 2), zeros, checksum of the 56 bytes before it (8).
//   record: page offset (8; type 4: that of its first byte), byte count n (4), type (4: 1 old bytes of a page, 2
//           new bytes of a page, 3 commit, 4 changed bytes within a page), size of the file after the commit (8;
//           type 3), the n bytes, a checksum of the 24 + n bytes before it seeded with the checksum of the record
//           before (the nonce for the first) (8).
// A torn header or record fails its checksum, and so ends the valid part; a record left from an earlier cycle or
// log fails it too (other nonce, other chain).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file.h"

namespace vanto::filedb {

class Journal {
 public:
  enum class Mode { Flushes, Commits };
  // The unit of a log of commits: small, so that a commit that changes a few records logs little. A flush cycle
  // saves whole 4 KiB pages: one write to the journal covers many small overwrites in place.
  static constexpr std::uint32_t kPageSize = 1024;
  static constexpr std::uint32_t kFlushPageSize = 4096;
  static constexpr std::uint32_t kHeaderSize = 64;
  // Commits mode: a commit of at least this many pages is large: it logs only the pieces that its writes changed
  // of each page whose earlier bytes a replay of the log rebuilds (rebuilt()). Smaller ones log whole pages and
  // never pay the file's sync that the first large commit after an attach needs. Process-wide; the crash,
  // power-loss and load tests set it to 0, so that every commit takes that path.
  static constexpr std::uint32_t kLargeCommitPages = 64;
  static void setLargeCommitPages(std::uint32_t pages);
  static std::uint32_t largeCommitPages();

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
  // Commits mode: pages wait in memory, held or committed but not in the file yet (reads must go through read()).
  bool holding() const { return !pending_.empty() || !committed_.empty(); }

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
  // Reads main's bytes as the held and committed writes make them. False on a failed or short read.
  bool read(std::uint64_t offset, void* buffer, std::size_t count) const;
  // Makes the held writes durable with finalSize as the file's size (one sync; a checkpoint may follow). On
  // failure the held writes are dropped and the file and the journal describe the state before the transaction.
  bool commit(std::uint64_t finalSize);
  // Drops the held writes of a transaction that failed before its commit and cuts growth back.
  void abandon();

  // Ends the journal's use: Flushes mode ends the cycle; Commits mode drops what is held (the caller committed or
  // abandoned it), writes the committed pages into the file (a checkpoint) and forces the spoilt header to disk.
  // Then the journal file is removed.
  bool detach();

 private:
  bool ensureFile();
  bool ensureNameOnDisk();
  bool begin(std::uint64_t fileSize, std::uint32_t kind);
  bool spoilHeader(bool durably);
  std::uint32_t newSlot();
  bool checkpoint();
  bool restartLog();
  void dropPending();

  const platform::File* main_ = nullptr;
  std::u16string path_;
  Mode mode_ = Mode::Flushes;
  platform::File file_;
  bool fileOpen_ = false;
  bool nameOnDisk_ = false;  // the folder was synced since the journal file was made
  bool active_ = false;  // a flush cycle, or a transaction, has begun
  std::uint64_t nonce_ = 0;
  std::uint64_t chain_ = 0;  // checksum of the last record written
  std::uint64_t sizeBefore_ = 0;
  std::uint64_t appendAt_ = kHeaderSize;
  std::vector<std::uint8_t> image_;
  // Flushes mode: pages saved in this cycle.
  std::vector<std::uint64_t> saved_;
  std::vector<std::size_t> savedWords_;
  // Commits mode: pages of the transaction under way, and pages committed since the last checkpoint, each a slot
  // of kPageSize bytes in arena_, which grows by chunks (so that no slot moves and no growth copies the rest).
  std::unordered_map<std::uint64_t, std::uint32_t> pending_;
  std::unordered_map<std::uint64_t, std::uint32_t> committed_;
  static constexpr std::uint32_t kSlotsPerChunk = 256;
  std::vector<std::unique_ptr<std::uint8_t[]>> arena_;
  std::uint32_t slotCount_ = 0;
  std::uint8_t* slotBytes(std::uint32_t slot) const {
    return arena_[slot / kSlotsPerChunk].get() + std::size_t(slot % kSlotsPerChunk) * kPageSize;
  }
  std::vector<std::uint32_t> freeSlots_;
  std::uint64_t committedSize_ = 0;  // the file's size after the last commit
  bool logStarted_ = false;          // the journal's header of this log is written
  // Pages whose bytes before a commit a replay of the log rebuilds, so that a record of the bytes the commit
  // changed suffices: those wholly below stableEnd_ (below the size of every commit of this log and of the file
  // when the log began: their bytes on disk are those of the log's start), and those that a record of this log
  // holds whole (logged_, a bit per page) since no commit cut the file below them. mainSynced_: the file was
  // synced since the journal was attached (a large commit needs it once, for the pages below stableEnd_).
  std::uint64_t stableEnd_ = 0;
  std::vector<std::uint64_t> logged_;
  bool rebuilt(std::uint64_t page) const {
    return (page + 1) * kPageSize <= stableEnd_ ||
           (page / 64 < logged_.size() && (logged_[static_cast<std::size_t>(page / 64)] >> (page % 64) & 1));
  }
  bool mainSynced_ = false;
  // The pieces of a held page that its writes changed, a bit for each kPieceSize bytes (by slot).
  static constexpr std::uint32_t kPieceSize = 32;
  static constexpr std::uint32_t kPiecesPerPage = kPageSize / kPieceSize;
  static constexpr std::uint32_t kAllPieces = 0xFFFFFFFFu;
  static_assert(kPiecesPerPage == 32, "a piece mask fills a 32-bit word");
  std::vector<std::uint32_t> changed_;
  static void markChanged(std::uint32_t* pieces, const std::uint8_t* old, const std::uint8_t* in, std::size_t within,
                          std::size_t n);
  // Calls run(begin, end) for each stretch of a page to log as changed bytes.
  template <class F>
  static void forEachChangedRun(std::uint32_t pieces, F&& run);
};

}  // namespace vanto::filedb
