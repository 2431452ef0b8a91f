// The binary mirror configuration block of a project archive. Input: the
// block's bytes. A block that loads must store and load back to the same
// configuration; one that fails to load leaves the configuration as it was.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/MirrorConfigFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::UseScratchStateHome();
  static const velm::MirrorOptions start = velm::MakeDefaultMirrorOptions();
  static const std::vector<velm::BackupJob> startJobs = [] {
    velm::BackupJob job;
    job.name = CString(L"before");
    job.pair.src = L"/before/src";
    job.pair.dst = L"/before/dst";
    job.pair.excludes = L"*.old";
    return std::vector<velm::BackupJob>{job};
  }();
  static const std::vector<BYTE> startForm = kvfuzz::StoredForm(start, startJobs);

  velm::MirrorOptions defaults = start;
  std::vector<velm::BackupJob> jobs = startJobs;
  bool loaded = false;
  {
    CMemFile file(data, size);
    try {
      CArchive ar(&file, CArchive::load);
      try {
        velm::SerializeMirrorConfig(ar, defaults, jobs);
        loaded = true;
      } catch (...) {
        ar.Abort();
        throw;
      }
    } catch (CException* e) {
      e->Delete();
    }
  }
  if (!loaded) {
    KVFUZZ_CHECK(kvfuzz::StoredForm(defaults, jobs) == startForm);
    return 0;
  }
  KVFUZZ_CHECK(jobs.size() <= static_cast<size_t>(velm::kMaxMirrorConfigJobs));

  const std::vector<BYTE> first = kvfuzz::StoredForm(defaults, jobs);
  velm::MirrorOptions d2 = start;
  std::vector<velm::BackupJob> j2;
  {
    CMemFile file;
    {
      CArchive ar(&file, CArchive::store);
      velm::SerializeMirrorConfig(ar, defaults, jobs);
      ar.Close();
    }
    CMemFile in(file.GetBytes().data(), file.GetBytes().size());
    try {
      CArchive ar(&in, CArchive::load);
      velm::SerializeMirrorConfig(ar, d2, j2);
      KVFUZZ_CHECK(ar.GetBytesRemaining() == 0);
      ar.Close();
    } catch (CException* e) {
      e->Delete();
      KVFUZZ_CHECK(!"a stored configuration does not load");
    }
  }
  // Names travel with the jobs; the check's own trailer adds them back.
  KVFUZZ_CHECK(j2.size() == jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) KVFUZZ_CHECK(j2[i].name == jobs[i].name);
  KVFUZZ_CHECK(kvfuzz::StoredForm(d2, j2) == first);
  return 0;
}
