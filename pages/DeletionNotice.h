#pragma once
// What the user is told before files leave a target: the files that a
// deleting mirror would remove from a target folder that already holds them
// (said by the wizard and the editor before a run does it), and where the
// deletions that the delete guard held back go once the user confirms them.
//
// Counting walks both trees, which may take long on a large target: the
// editor counts on a thread of its own (CTargetOnlyCounter) and shows the
// sentence when the count is done; the wizard counts once when the target
// step is left.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/MirrorOptions.h"
#include "engine/RunControl.h"
#include "platform/mfc/CString.h"

// Whether a run of this backup removes what only its target holds: a folder
// mirror (no ZIP archive) that deletes extra files.
bool MirrorRemovesTargetOnly(const velm::MirrorOptions& effective, const velm::MirrorPair& pair);

// The files of the target that the source lacks and that a run would
// remove, with the excludes, filters and the versions folder treated as the
// run treats them; a symbolic link counts as a file. Names are compared
// exactly. False (nothing to say) when the backup removes nothing, the roots
// are empty, nested or the source cannot be read, or the count was
// cancelled; a missing target holds 0 files.
bool CountTargetOnlyFiles(const velm::MirrorOptions& effective, const velm::MirrorPair& pair, velm::RunControl* control,
                          std::uint64_t& files);

// "The target folder holds %d files that are not in the source. Mirroring
// removes them (%s)." with where they go by the delete mode; singular for 1.
CString FormatTargetOnlyFiles(std::uint64_t files, velm::DeleteMode mode);

// The same in the few words of the definitions list's note column, whose
// heading says it is a warning: "%d target-only files"; singular for 1.
CString FormatTargetOnlyShort(std::uint64_t files);

// The question before held-back deletions run: how many and where they go,
// then whether to go on. The count takes a deleted folder with all it holds,
// so the sentence speaks of files and folders; singular for 1.
CString FormatConfirmDeletes(std::uint64_t count, velm::DeleteMode mode);
// The same question for held deletions whose cause is known: the guard's
// reason (as the preview says it) first, then whose entries go (side: 1 the
// target's, 0 the source's, -1 both sides') and where, then whether to go on.
CString FormatConfirmDeletes(const CString& reason, std::uint64_t count, velm::DeleteMode mode, int side);

// Counts target-only files on a worker thread for a window that must not
// wait. Used on one (the user-interface) thread; the worker is cancelled and
// joined before a new count starts and in the destructor.
class CTargetOnlyCounter {
 public:
  CTargetOnlyCounter() = default;
  CTargetOnlyCounter(const CTargetOnlyCounter&) = delete;
  CTargetOnlyCounter& operator=(const CTargetOnlyCounter&) = delete;
  ~CTargetOnlyCounter();

  // The count for this backup when it is known; otherwise a count of it is
  // started (ending one of another backup) and nothing is given. A backup
  // that removes nothing gives nothing and starts nothing.
  std::optional<std::uint64_t> Get(const velm::MirrorOptions& effective, const velm::MirrorPair& pair);
  // The count for this backup when it is known, without starting one: a
  // count ended since the backup was last forgotten is kept, for every
  // backup counted while the window lives.
  std::optional<std::uint64_t> Known(const velm::MirrorOptions& effective, const velm::MirrorPair& pair);
  // What a run may have changed: the backup's count (ending one under way),
  // or every count, is no longer known.
  void Forget(const velm::MirrorOptions& effective, const velm::MirrorPair& pair);
  void ForgetAll();
  // True once after a count has ended since the last call: ask Get again.
  bool TakeFinished();
  bool IsBusy() const { return m_busy.load(); }
  void Cancel();

  // What a count depends on, compared whole.
  struct Key {
    std::wstring src, dst;
    std::vector<std::wstring> excludes, includes;
    velm::DeleteMode deleteMode = velm::DeleteMode::Permanent;
    std::uint64_t minSize = 0, maxSize = 0;
    std::int32_t olderThanDays = 0, newerThanDays = 0;
    bool skipHidden = false, skipSystem = false;
    bool operator==(const Key&) const = default;
  };

 private:
  static constexpr std::size_t kMaxKnown = 256;
  // m_mutex held: keeps an ended count.
  void Remember(const Key& key, std::uint64_t files);

  std::thread m_thread;
  velm::RunControl m_control;
  std::atomic<bool> m_busy{false};
  std::mutex m_mutex;  // guards what follows
  bool m_bFinished = false;
  std::optional<Key> m_key;                            // the backup counted or being counted
  std::optional<std::uint64_t> m_count;                // its count, when done
  std::vector<std::pair<Key, std::uint64_t>> m_known;  // ended counts, the newest last
};
