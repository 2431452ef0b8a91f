// Writes the project that the user-interface benchmarks open: the five page
// folders and a number of continuously watched backups, each from a small
// source tree of its own to a target folder beside it. The file is written by
// the project document itself and read back before this program says it is
// done, so the benchmarks never measure a project that would not load.
//
//   make_ui_project PROJECT.xkvlprj DATA_FOLDER [BACKUPS] [--engine-on]
//
// --engine-on also stores automatic backup as switched on in the settings of
// $XDG_CONFIG_HOME, so that the program's next start turns the engine on.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchUtil.h"
#include "engine/BackupJob.h"
#include "engine/EngineTypes.h"
#include "engine/MirrorOptions.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjectFile.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "platform/os/Encoding.h"
#include "platform/os/SettingsStore.h"

using namespace kvbench;

namespace {

// A few folders and files per source: enough for a watch per folder, small
// enough that the first runs of twenty backups end within a second.
void MakeSource(const std::string& root, int index) {
  Rng rng(static_cast<uint64_t>(index) + 1);
  for (int d = 0; d < 5; ++d) {
    const std::string dir = root + "/ordner" + std::to_string(d);
    MakeDirs(dir);
    for (int f = 0; f < 10; ++f)
      WriteFileOfSize(dir + "/datei" + std::to_string(f) + ".txt", 512 + rng.Below(4096), rng);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool engineOn = argc >= 4 && std::string(argv[argc - 1]) == "--engine-on";
  if (engineOn) --argc;
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_ui_project PROJECT.xkvlprj DATA_FOLDER [BACKUPS] [--engine-on]\n");
    return 1;
  }
  const std::string project = argv[1];
  const std::string data = argv[2];
  const int backups = argc == 4 ? std::atoi(argv[3]) : 20;
  if (backups < 0 || backups > 1000) {
    std::fprintf(stderr, "make_ui_project: the number of backups must be 0 to 1000\n");
    return 1;
  }

  CProjektDokument doc;
  CProjektRoot* root = doc.GetProjektRoot();
  root->m_strBezeichnung = L"Benchmark";
  root->m_strAutor = L"Kelvaro";
  root->EnsureDefaultPages();
  for (int k = 1; k <= backups; ++k) {
    const std::string src = data + "/quelle" + std::to_string(k);
    const std::string dst = data + "/ziel" + std::to_string(k);
    MakeSource(src, k);
    MakeDirs(dst);
    velm::BackupJob job;
    job.name.Format(L"Sicherung %d", k);
    job.pair.src = kv::os::BytesToWide(src);
    job.pair.dst = kv::os::BytesToWide(dst);
    job.pair.enabled = true;
    job.pair.run = velm::Schedule::Continuous;
    root->m_Backups.push_back(std::move(job));
  }
  const CString path(kv::os::BytesToWide(project).c_str());
  if (!doc.OnSaveDocument(path)) {
    std::fprintf(stderr, "make_ui_project: cannot write %s\n", project.c_str());
    return 1;
  }

  const std::unique_ptr<CProjektDokument> loaded = LoadProjectDocumentFromFile(path);
  CProjektRoot* back = loaded ? loaded->GetProjektRoot() : nullptr;
  const int folders = back && back->GetFolderArray() ? static_cast<int>(back->GetFolderArray()->GetSize()) : 0;
  if (!back || static_cast<int>(back->m_Backups.size()) != backups || folders != 5) {
    std::fprintf(stderr, "make_ui_project: %s does not load back as written\n", project.c_str());
    return 1;
  }
  if (engineOn) {
    kv::os::SettingsStore store(kv::os::SettingsStore::DefaultPath());
    if (!store.SetValue(L"Software\\Kelvaro\\Kelvaro\\Settings", L"EngineState",
                        kv::os::SettingValue::Dword(static_cast<uint32_t>(velm::EngineState::Running)))) {
      std::fprintf(stderr, "make_ui_project: cannot store automatic backup as on\n");
      return 1;
    }
  }
  std::printf("project %s: %d backups, %d page folders%s\n", project.c_str(), backups, folders,
              engineOn ? ", automatic backup on" : "");
  return 0;
}
