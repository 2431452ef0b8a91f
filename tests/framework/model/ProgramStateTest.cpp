#include "framework/model/ProgramState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/model/Eintrag.h"
#include "framework/model/ProjektDokument.h"

TEST(ProgramState, DestroyedCurrentDocumentIsForgotten) {
  auto* a = new CProjektDokument;
  CProjektDokument b;
  SetCurrentProjectDocument(a);
  ForgetCurrentProjectDocument(&b);
  EXPECT_EQ(GetCurrentProjectDocument(), a) << "another document leaves the pointer alone";
  delete a;
  EXPECT_EQ(GetCurrentProjectDocument(), nullptr);
}

TEST(ProgramState, DeletionWaitsForTheBusyCounter) {
  CEintrag entry;
  EXPECT_TRUE(entry.CanDeleteNow());
  {
    // Dropped after 150 ms: the wait ends then, well before its limit.
    auto busy = std::make_unique<CBusyScope>();
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      busy.reset();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(entry.CanDeleteNow());
    const auto waited = std::chrono::steady_clock::now() - t0;
    release.join();
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
  }
  CBusyScope stuck;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(entry.CanDeleteNow());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1990));
}
