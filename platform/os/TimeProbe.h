#pragma once
// What a folder's file system keeps of a file's modification time. FAT keeps
// times from 1980 to 2107 in 2-second steps (and through some drivers wraps a
// year outside that range), other file systems have their own range and
// step; a comparison of a source time with what such a target holds must
// compare it as the target would have stored it.
//
// The probe finds out by trying: it stamps a scratch file of its own beside
// the target's files with the time and reads back what was kept. The file is
// made on the first question (under a scratch name, so that an interrupted
// run's probe is swept like any other scratch file) and removed with the
// probe. Answers are remembered for the probe's life.
#include <cstdint>
#include <map>
#include <string>

namespace kv::os {

// Whether a file system of this type (statfs f_type) keeps a file's
// modification time as it is set, to below a second, and gives it back the
// same to every reader. Not FAT or exFAT (local times, FAT's in 2-second
// steps, read back shifted by the reader's time zone and daylight saving
// time), not HFS, HFS+ or ISO 9660 (whole seconds), not a network share
// (the server's file system and clock decide what is kept) and not FUSE
// (its daemon decides: fusefat, exfat-fuse, sshfs).
bool FileSystemKeepsExactTimes(int64_t fsType);
// The same for the file system that holds path; false when that cannot be
// told (the path does not exist).
bool KeepsExactTimes(const std::wstring& path);

class TimeProbe {
 public:
  explicit TimeProbe(std::wstring folder);
  ~TimeProbe();
  TimeProbe(const TimeProbe&) = delete;
  TimeProbe& operator=(const TimeProbe&) = delete;

  // The FILETIME value that the folder's file system keeps when a file is
  // given fileTime; false when that cannot be found out (the folder takes no
  // new file, the time cannot be set), and stored is then fileTime.
  bool Stored(uint64_t fileTime, uint64_t& stored);

  // Whether the folder's file system keeps exact times: its type says so
  // (KeepsExactTimes) and, where the probe can stamp its file, a time with a
  // fraction of a second keeps a fraction (a file system of such a type
  // may still keep whole seconds only, as ext3 with small inodes does).
  // Found out once.
  bool KeepsExactTimes();

 private:
  bool Open();

  std::wstring folder_;
  std::string path_;  // the probe file, once made
  int fd_ = -1;
  bool failed_ = false;
  int exact_ = -1;  // KeepsExactTimes, once known
  std::map<uint64_t, uint64_t> known_;
};

}  // namespace kv::os
