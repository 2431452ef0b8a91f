// Entries a run cannot simply copy, and the backup's own files, through the
// engine's own run: an entry that changed from file to folder or back, what
// is left out on purpose, and a state folder that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MirrorEngineTestSupport.h"
#include "TreeCheck.h"
#include "engine/EngineTexts.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/FileCopy.h"
#include "platform/os/ScratchNames.h"
#include "resources/ActiveResourceModule.h"
#include "support/Unprivileged.h"

using namespace kvtest;
using velm::MirrorEngine;
using velm::PairActivity;
using velm::PairStatus;
using velm::RunRecord;
using velm::Schedule;

namespace {

namespace fs = std::filesystem;

// Writes a file, making the folders above it.
void Put(const std::string& path, const std::string& content) {
  MakeDirs(path.substr(0, path.find_last_of('/')));
  WriteBytes(path, content);
}

// Ends only a hung test; a loaded machine may take long.
constexpr std::chrono::seconds kDeadline{120};

bool RunDone(const PairStatus& s) { return s.activity == PairActivity::Idle && !s.pending; }

// A manual backup of dir/src into dir/dst, run on request.
struct ManualRun {
  TempDir dir;
  velm::MirrorOptions defaults = TestDefaults(dir);
  velm::MirrorPair pair = MakePair(dir, Schedule::Manual);
  std::unique_ptr<MirrorEngine> engine;

  std::string S(const std::string& rel) const { return dir.sub("src/" + rel); }
  std::string D(const std::string& rel) const { return dir.sub("dst/" + rel); }

  void Start() {
    engine = std::make_unique<MirrorEngine>(FastClock());
    engine->SetPairs({pair}, defaults);
    ASSERT_TRUE(engine->Start());
  }
  // Runs once and waits until that run is published; returns its record.
  RunRecord Run() {
    const size_t before = History(defaults, pair).size();
    EXPECT_TRUE(engine->RunNow(0));
    EXPECT_TRUE(WaitUntil([&] { return History(defaults, pair).size() > before; }, kDeadline));
    EXPECT_TRUE(WaitForStatus(*engine, 0, RunDone, kDeadline));
    auto runs = History(defaults, pair);
    return runs.empty() ? RunRecord{} : runs.front();
  }
  ~ManualRun() {
    if (engine) engine->Stop();
  }
};

// The files kept below the target's versions folder, by their path below
// the run's stamp folder.
Tree KeptVersions(const std::string& target) {
  Tree kept;
  for (const auto& [rel, content] : Snapshot(target + "/_Versionen", true)) {
    const size_t slash = rel.find('/');
    if (slash != std::string::npos) kept[rel.substr(slash + 1)] = content;
  }
  return kept;
}

class EnglishTexts {
 public:
  EnglishTexts() {
    auto module = std::make_shared<CResourceModule>();
    EXPECT_TRUE(module->LoadFromText("1\tx\n", L"test", nullptr));
    SetActiveResourceModule(module);
  }
  ~EnglishTexts() { SetActiveResourceModule(nullptr); }
};

}  // namespace

// A folder that became a file and a file that became a folder: where the
// delete mode keeps what it removes, the old entry goes there and the new
// one is copied, in one run, and the next run has nothing to do; with
// permanent deletion the target stays as it is and the run says what
// clashes, once, every run.
TEST(MirrorEngineEntries, AnEntryThatChangedItsTypeIsBackedUpWhereTheDeleteModeKeepsTheOldOne) {
  struct Case {
    const char* name;
    velm::DeleteMode mode;
    bool folderBecameFile;
  };
  const Case cases[] = {
      {"versions, folder became a file", velm::DeleteMode::Versions, true},
      {"versions, file became a folder", velm::DeleteMode::Versions, false},
      {"permanent, folder became a file", velm::DeleteMode::Permanent, true},
      {"permanent, file became a folder", velm::DeleteMode::Permanent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualRun r;
    if (c.folderBecameFile) {
      Put(r.S("notes"), "now a file");
      Put(r.D("notes/a.txt"), "old a");
      Put(r.D("notes/sub/b.txt"), "old b");
    } else {
      Put(r.S("notes/a.txt"), "new a");
      Put(r.D("notes"), "old file");
    }
    Put(r.S("other.txt"), "other");
    r.defaults.deleteMode = c.mode;
    r.pair.deleteExtra = true;
    r.Start();
    const Tree before = Snapshot(r.dir.sub("dst"));
    RunRecord run = r.Run();
    EXPECT_EQ(ReadBytes(r.D("other.txt")), "other");
    const Tree source = Snapshot(r.dir.sub("src"));
    if (c.mode == velm::DeleteMode::Permanent) {
      Tree expected = before;
      expected["other.txt"] = "other";
      EXPECT_EQ(DiffTrees(Snapshot(r.dir.sub("dst")), expected), "");
      EXPECT_EQ(run.failed, 1);
      ASSERT_EQ(run.errors.size(), 1u);
      const auto code = c.folderBecameFile ? kv::os::kErrFileWhereFolderIs : kv::os::kErrFolderWhereFileIs;
      EXPECT_EQ(run.errors[0].code, static_cast<int32_t>(code));
      EXPECT_EQ(run.errors[0].path, L"notes");
      const PairStatus st = r.engine->GetStatus()[0];
      EXPECT_EQ(st.errorCode, static_cast<int32_t>(code));
      EXPECT_EQ(st.errorPath, L"notes");
      EnglishTexts english;
      const std::wstring text = velm::ErrorText(static_cast<uint32_t>(st.errorCode), st.errorPath, L"");
      EXPECT_EQ(text.rfind(c.folderBecameFile ? L"'notes' is a file in the source and a folder in the target."
                                              : L"'notes' is a folder in the source and a file in the target.",
                           0),
                0u)
          << kv::os::WideToBytes(text);
      // The next run meets the same clash and says the same.
      run = r.Run();
      EXPECT_EQ(run.failed, 1);
      ASSERT_EQ(run.errors.size(), 1u);
      EXPECT_EQ(run.errors[0].code, static_cast<int32_t>(code));
      continue;
    }
    EXPECT_EQ(DiffTrees(Snapshot(r.dir.sub("dst")), source), "");
    EXPECT_EQ(run.failed, 0);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(run.deleted, 1);
    EXPECT_EQ(run.versioned, 1);
    EXPECT_EQ(KeptVersions(r.dir.sub("dst")), c.folderBecameFile
                                                  ? (Tree{{"notes/a.txt", "old a"}, {"notes/sub/b.txt", "old b"}})
                                                  : (Tree{{"notes", "old file"}}));
    run = r.Run();
    EXPECT_EQ(run.copied + run.deleted + run.failed, 0);
    EXPECT_EQ(DiffTrees(Snapshot(r.dir.sub("dst")), source), "");
  }
}

// The old entry's removal is a deletion to the guard: a folder of many
// files replaced by a file is held until the user confirms it, and nothing
// of it, nor the new file, is touched before.
TEST(MirrorEngineEntries, ReplacingAFolderOfTheOtherTypeWaitsForTheDeletionGuard) {
  ManualRun r;
  Put(r.S("notes"), "now a file");
  for (int k = 0; k < 5; ++k) Put(r.D("notes/f" + std::to_string(k)), "old");
  r.defaults.deleteMode = velm::DeleteMode::Versions;
  r.defaults.guardMaxFiles = 3;
  r.pair.deleteExtra = true;
  r.Start();
  RunRecord run = r.Run();
  EXPECT_TRUE(run.guardTripped);
  EXPECT_EQ(run.heldDeletes, 6u);  // the folder and its five files
  EXPECT_EQ(run.copied, 0);
  EXPECT_TRUE(fs::is_directory(r.D("notes")));
  EXPECT_EQ(Snapshot(r.D("notes")).size(), 5u);

  const size_t before = History(r.defaults, r.pair).size();
  ASSERT_TRUE(r.engine->ConfirmDeletes(0));
  ASSERT_TRUE(WaitUntil([&] { return History(r.defaults, r.pair).size() > before; }, kDeadline));
  ASSERT_TRUE(WaitForStatus(*r.engine, 0, RunDone, kDeadline));
  EXPECT_EQ(ReadBytes(r.D("notes")), "now a file");
  EXPECT_EQ(KeptVersions(r.dir.sub("dst")).size(), 5u);
}

// When the old entry cannot be moved aside, the run records one error that
// names the clash, and the new entry is not tried against the old one.
TEST(MirrorEngineEntries, AnOldEntryThatCannotBeMovedAsideIsOneErrorNamingTheClash) {
  ManualRun r;
  Put(r.S("notes/a.txt"), "new a");
  Put(r.S("notes/b.txt"), "new b");
  Put(r.D("notes"), "old file");
  r.defaults.deleteMode = velm::DeleteMode::Versions;
  r.pair.deleteExtra = true;
  kv::os::FaultScope faults;
  kv::os::ArmFault({kv::os::FaultOp::Mkdir, kv::os::kErrAccessDenied, 1, kv::os::kFaultAlways, L"_Versionen", L""});
  r.Start();
  const RunRecord run = r.Run();
  EXPECT_EQ(ReadBytes(r.D("notes")), "old file");
  EXPECT_EQ(run.failed, 1);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].code, static_cast<int32_t>(kv::os::kErrFolderWhereFileIs));
  EXPECT_EQ(run.errors[0].path, L"notes");
}

// A state folder that is full: the two-way state, the last-run file and the
// history line cannot be written. The run says so on the card, naming the
// folder and the cause, in either language.
TEST(MirrorEngineEntries, AFullStateFolderIsTheRunsErrorWithItsCause) {
  for (const velm::SyncMode mode : {velm::SyncMode::TwoWay, velm::SyncMode::Mirror}) {
    SCOPED_TRACE(static_cast<int>(mode));
    ManualRun r;
    Put(r.S("a.txt"), "a");
    r.defaults.mode = mode;
    kv::os::FaultScope faults;
    kv::os::ArmFault(
        {kv::os::FaultOp::Write, kv::os::kErrDiskFull, 1, kv::os::kFaultAlways, r.defaults.stateFolder, L""});
    r.Start();
    ASSERT_TRUE(r.engine->RunNow(0));
    ASSERT_TRUE(WaitForStatus(
        *r.engine, 0, [](const PairStatus& s) { return RunDone(s) && s.lastRunEndMs != 0; }, kDeadline));
    EXPECT_EQ(ReadBytes(r.D("a.txt")), "a");
    const PairStatus st = r.engine->GetStatus()[0];
    EXPECT_EQ(st.errorCode, velm::StateFolderError(kv::os::kErrDiskFull));
    EXPECT_EQ(st.errorPath, r.defaults.stateFolder);
    EXPECT_GE(st.lastRunFailed, 1);
    const std::wstring folder = r.defaults.stateFolder;
    EXPECT_EQ(velm::ErrorText(static_cast<uint32_t>(st.errorCode), st.errorPath, L""),
              L"Statusordner " + folder + L" nicht beschreibbar: Kein Platz auf dem Ger\u00E4t");
    EnglishTexts english;
    EXPECT_EQ(velm::ErrorText(static_cast<uint32_t>(st.errorCode), st.errorPath, L""),
              L"State folder " + folder + L" cannot be written: no space left on device");
  }
}

// A read-only state folder, for an ordinary user: the run's error names it.
TEST(MirrorEngineEntries, AReadOnlyStateFolderIsTheRunsErrorForAnOrdinaryUser) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  MakeDirs(dir.sub("state"));
  Put(dir.sub("src/a.txt"), "a");
  const std::string result = RunUnprivileged(dir.path(), [&]() -> std::string {
    if (::chmod(dir.sub("state").c_str(), 0555) != 0) return "chmod failed";
    velm::MirrorOptions defaults = TestDefaults(dir);
    MirrorEngine engine(FastClock());
    engine.SetPairs({MakePair(dir, Schedule::Manual)}, defaults);
    if (!engine.Start() || !engine.RunNow(0)) return "no run";
    if (!WaitForStatus(
            engine, 0, [](const PairStatus& s) { return RunDone(s) && s.lastRunEndMs != 0; }, kDeadline))
      return "the run did not end";
    const PairStatus st = engine.GetStatus()[0];
    engine.Stop();
    ::chmod(dir.sub("state").c_str(), 0755);
    if (!Exists(dir.sub("dst/a.txt"))) return "not backed up";
    if (st.errorCode != velm::StateFolderError(kv::os::kErrAccessDenied)) return "code " + std::to_string(st.errorCode);
    if (st.errorPath != defaults.stateFolder) return "path " + kv::os::WideToBytes(st.errorPath);
    return "";
  });
  EXPECT_EQ(result, "");
}

// Links and special files are neither followed nor copied, and a source
// folder named like the target's versions folder is left out in the
// versions mode: the run counts each as skipped, with its reason and name,
// and its history line and report say so; the run is no failure.
TEST(MirrorEngineEntries, WhatIsLeftOutIsCountedAndNamed) {
  ManualRun r;
  Put(r.S("doc.txt"), "doc");
  for (const char* link : {"l1", "l2", "sub/l3"}) {
    MakeDirs(r.S("sub"));
    ASSERT_EQ(::symlink("doc.txt", r.S(link).c_str()), 0);
  }
  ASSERT_EQ(::mkfifo(r.S("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(r.S("sub/pipe2").c_str(), 0600), 0);
  Put(r.S("_Versionen/mine.txt"), "the user's own");
  r.defaults.deleteMode = velm::DeleteMode::Versions;
  r.Start();
  const RunRecord run = r.Run();
  EXPECT_EQ(ReadBytes(r.D("doc.txt")), "doc");
  EXPECT_FALSE(Exists(r.D("l1")));
  EXPECT_FALSE(Exists(r.D("pipe")));
  EXPECT_FALSE(Exists(r.D("_Versionen/mine.txt")));
  EXPECT_EQ(run.failed, 0);
  EXPECT_FALSE(run.aborted);
  EXPECT_EQ(run.skipped, 6);
  EXPECT_EQ(run.leftOut.links, 3);
  EXPECT_EQ(run.leftOut.special, 2);
  EXPECT_EQ(run.leftOut.reserved, 1);
  std::vector<std::wstring> names = run.leftOut.names;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"_Versionen", L"l1", L"l2", L"pipe", L"sub/l3", L"sub/pipe2"}));
  EXPECT_EQ(r.engine->GetStatus()[0].skipped, 6);

  velm::LeftOut counts;
  counts.links = 3;
  counts.special = 2;
  EXPECT_EQ(velm::LeftOutText(counts),
            L"3 symbolische Links, 2 Sonderdateien nicht gesichert (Kelvaro sichert Dateien und Ordner)");
  EnglishTexts english;
  EXPECT_EQ(velm::LeftOutText(counts),
            L"3 symbolic links, 2 special files not backed up (Kelvaro backs up files and folders)");
  counts.links = 1;
  counts.special = 0;
  EXPECT_EQ(velm::LeftOutText(counts), L"1 symbolic link not backed up (Kelvaro backs up files and folders)");
  const std::wstring report = velm::FormatRunHistory({r.pair}, {{run}}, false);
  EXPECT_NE(report.find(L"3 symbolic links, 2 special files not backed up"), std::wstring::npos);
  EXPECT_NE(report.find(L"      sub/pipe2\r\n"), std::wstring::npos);
}

// Only a name the program itself made is scratch: a user's files whose names
// merely look like one (the form of older versions, a tag of the right
// length but no valid check, a tag made for another name) are backed up and
// left alone on the target, while a real leftover of an interrupted copy is
// swept and never copied.
TEST(MirrorEngineEntries, AUsersFileNamedLikeScratchIsBackedUpAndOnlyOurOwnLeftoverIsSwept) {
  ManualRun r;
  const std::string madeForOther = kv::os::WideToBytes(kv::os::TempNameBeside(kv::os::BytesToWide("/x/other.txt")));
  const std::vector<std::string> lookAlikes = {".report.txt.kvtmp-Ab12Cd", ".kvtmp-abcdefABCDEF",
                                               ".report.txt.kvtmp-abcdefghij012345",
                                               ".report.txt" + madeForOther.substr(madeForOther.find(".kvtmp-"))};
  for (const std::string& name : lookAlikes) Put(r.S(name), "the user's own " + name);
  Put(r.S("doc.txt"), "doc");
  MakeDirs(r.dir.sub("dst"));
  const std::string leftover = kv::os::WideToBytes(kv::os::TempNameBeside(kv::os::BytesToWide(r.D("doc.txt"))));
  ASSERT_TRUE(kv::os::IsScratchName(kv::os::BytesToWide(leftover.substr(leftover.find_last_of('/') + 1))));
  WriteBytes(leftover, "half a copy");
  ASSERT_EQ(::mkdir(r.S("sub").c_str(), 0755), 0);
  const std::string sourceScratch = kv::os::WideToBytes(kv::os::TempNameBeside(kv::os::BytesToWide(r.S("sub/a"))));
  WriteBytes(sourceScratch, "a copy into the source, left by a two-way run");
  r.Start();
  const RunRecord first = r.Run();
  EXPECT_EQ(first.failed, 0);
  EXPECT_EQ(first.skipped, 0);
  for (const std::string& name : lookAlikes) EXPECT_EQ(ReadBytes(r.D(name)), "the user's own " + name) << name;
  EXPECT_FALSE(Exists(leftover)) << "the interrupted copy's leftover stayed";
  for (const auto& e : fs::directory_iterator(r.D("sub")))
    ADD_FAILURE() << "a scratch file was copied: " << e.path().filename().string();
  const RunRecord second = r.Run();
  EXPECT_EQ(second.copied, 0);
  EXPECT_EQ(second.deleted, 0);
  for (const std::string& name : lookAlikes) EXPECT_EQ(ReadBytes(r.D(name)), "the user's own " + name) << name;
}

// A file its program deletes between the scan and the copy (a temporary
// file) has vanished: the run notes it and is no failure, the other files
// are backed up. A file whose folder went too stays an error: that may be a
// drive going away.
TEST(MirrorEngineEntries, AFileDeletedBeforeItsCopyHasVanishedAndIsNoError) {
  ManualRun r;
  for (const char* name : {"a.txt", "~lock.dat", "z.txt", "gone/inner.txt", "keep/k.txt"}) Put(r.S(name), name);
  const std::wstring vanishing = kv::os::BytesToWide(r.S("~lock.dat"));
  const std::wstring inFolder = kv::os::BytesToWide(r.S("gone/inner.txt"));
  kv::os::FaultScope faults;
  kv::os::SetFaultObserver([&](kv::os::FaultOp op, std::wstring_view path, std::wstring_view, bool) {
    if (op != kv::os::FaultOp::Open) return;
    if (path == vanishing) ::unlink(r.S("~lock.dat").c_str());
    if (path == inFolder) fs::remove_all(r.S("gone"));
  });
  r.Start();
  const RunRecord run = r.Run();
  kv::os::SetFaultObserver(nullptr);
  for (const char* name : {"a.txt", "z.txt", "keep/k.txt"}) EXPECT_EQ(ReadBytes(r.D(name)), name);
  EXPECT_FALSE(Exists(r.D("~lock.dat")));
  EXPECT_EQ(run.leftOut.vanished, 1);
  EXPECT_EQ(run.leftOut.names, std::vector<std::wstring>{L"~lock.dat"});
  EXPECT_EQ(run.skipped, 1);
  EXPECT_GE(run.failed, 1) << "a file whose folder went with it";
  EXPECT_TRUE(std::any_of(run.errors.begin(), run.errors.end(),
                          [](const velm::RunError& e) { return e.path == L"gone/inner.txt"; }));
  EXPECT_EQ(velm::LeftOutText(run.leftOut), L"1 Datei wurde vor dem Kopieren gel\u00F6scht");
  {
    EnglishTexts english;
    const std::wstring report = velm::FormatRunHistory({r.pair}, {{run}}, false);
    EXPECT_NE(report.find(L"1 file was deleted before it was copied"), std::wstring::npos) << report;
    EXPECT_NE(report.find(L"      ~lock.dat\r\n"), std::wstring::npos) << report;
  }

  // Only the vanished file: the run has no errors, and the next one has
  // nothing of it to do.
  Put(r.S("~lock.dat"), "again");
  kv::os::SetFaultObserver([&](kv::os::FaultOp op, std::wstring_view path, std::wstring_view, bool) {
    if (op == kv::os::FaultOp::Open && path == vanishing) ::unlink(r.S("~lock.dat").c_str());
  });
  const RunRecord clean = r.Run();
  kv::os::SetFaultObserver(nullptr);
  EXPECT_EQ(clean.failed, 0);
  EXPECT_TRUE(clean.errors.empty());
  EXPECT_EQ(clean.leftOut.vanished, 1);
  const RunRecord after = r.Run();
  EXPECT_EQ(after.failed + after.copied + after.leftOut.vanished, 0);
}

// A path longer than the system allows is one error, the right one: the
// folder whose listing the system refuses is said to be too long, not
// "Access is denied"; the rest is backed up. The listing threads and the
// walk's own listing give the same cause.
TEST(MirrorEngineEntries, APathTooLongForTheSystemIsOneErrorThatSaysSo) {
  for (const velm::SyncMode mode : {velm::SyncMode::Mirror, velm::SyncMode::TwoWay}) {
    SCOPED_TRACE(mode == velm::SyncMode::Mirror ? "mirror" : "two-way");
    ManualRun r;
    r.defaults.mode = mode;
    r.defaults.deleteMode = velm::DeleteMode::Versions;
    MakeDirs(r.S(""));
    ASSERT_EQ(::chdir(r.S("").c_str()), 0);
    std::string rel;
    while (rel.size() < PATH_MAX) {  // longer than a path relative to the root may be
      const std::string part(200, 'd');
      ASSERT_EQ(::mkdir(part.c_str(), 0755), 0);
      ASSERT_EQ(::chdir(part.c_str()), 0);
      rel += (rel.empty() ? "" : "/") + part;
    }
    WriteBytes("deep.txt", "deep");
    ASSERT_EQ(::chdir("/"), 0);
    Put(r.S("near.txt"), "near");
    r.Start();
    const RunRecord run = r.Run();
    EXPECT_EQ(ReadBytes(r.D("near.txt")), "near");
    EXPECT_EQ(run.failed, 1);
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].code, static_cast<int32_t>(kv::os::kErrFilenameExcedRange));
    // The deepest folder the system still takes holds the one it refuses.
    EXPECT_EQ(kv::os::WideToBytes(run.errors[0].path), rel);
    EXPECT_EQ(velm::ErrorText(kv::os::kErrFilenameExcedRange).find(L"Zugriff"), std::wstring::npos);
    r.engine->Stop();
    // Deeper than nftw goes by path: rm walks it by descriptors.
    EXPECT_EQ(std::system(("rm -rf '" + r.dir.path() + "/src' '" + r.dir.path() + "/dst'").c_str()), 0);
  }
}
