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

 private:
  bool Open();

  std::wstring folder_;
  std::string path_;  // the probe file, once made
  int fd_ = -1;
  bool failed_ = false;
  std::map<uint64_t, uint64_t> known_;
};

}  // namespace kv::os
