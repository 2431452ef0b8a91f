/*
 * Tests the pointer to the current project document and the wait that busy scopes impose on
 * deleting an entry. Destroying the current document clears the pointer, while forgetting another
 * one does not. CanDeleteNow is timed twice: with a scope that a second thread drops, and with one
 * held throughout, where it gives up and returns false.
 */
#include "framework/model/ProgramState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "framework/model/Eintrag.h"
#include "framework/model/ProjektDokument.h"
#include "support/CpuWait.h"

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
    // Dropped after 150 ms: the wait ends then, well before its limit. How
    // soon counts the waiting thread's own time from the drop: what a loaded
    // machine kept it waiting for a processor is taken off.
    auto busy = std::make_unique<CBusyScope>();
    // Taken here because the clock is built on the releasing thread but has to measure this one.
    const pid_t waiter = kvtest::CurrentThreadId();
    std::unique_ptr<kvtest::ReactionClock> sinceDrop;
    std::atomic<kvtest::ReactionClock*> dropped{nullptr};
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      sinceDrop = std::make_unique<kvtest::ReactionClock>(waiter);
      // Stored before the scope is dropped, so a null pointer after the wait means the wait ended
      // too early.
      dropped.store(sinceDrop.get());
      busy.reset();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(entry.CanDeleteNow());
    const auto waited = std::chrono::steady_clock::now() - t0;
    const kvtest::ReactionClock* reaction = dropped.load();
    const long long reactionMs = reaction ? reaction->ElapsedMs() : -1;
    release.join();
    // The bound is below 150 because the other thread may begin its sleep before t0 is taken.
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    ASSERT_NE(reaction, nullptr) << "the wait ended before the drop";
    EXPECT_LT(reactionMs, 1000) << "the wait went on after the drop";
  }
  CBusyScope stuck;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(entry.CanDeleteNow());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1990));
}
