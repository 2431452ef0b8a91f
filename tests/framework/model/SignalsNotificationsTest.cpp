// Signals and slots, and the registry of removed entries.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ModelCoreTestEntry.h"
#include "framework/model/Notifications.h"
#include "framework/model/Signals.h"

namespace {

// Exercises the two-way links between signals and slots, and the registry of removal callbacks
// keyed by an owner's address. RecordingHandler sits behind the slots: it stores each slot and
// parameter it receives, then runs an optional callback through which a test notes the order or
// breaks a link in the middle of an emit. The registry outlives a single test, so the tests
// compare counts with a starting value and take their owners out again before the locals captured
// by the callbacks go away.
class RecordingHandler : public ISignalHandler {
 public:
  void OnSignal(CSlot* pSlot, CSignalParameter* pParameter) override {
    calls.push_back({pSlot, pParameter});
    if (onSignal) onSignal();
  }
  std::vector<std::pair<CSlot*, CSignalParameter*>> calls;
  std::function<void()> onSignal;
};

}  // namespace

TEST(Signals, EmitCallsEachConnectedHandlerOnceInOrder) {
  RecordingHandler h1, h2;
  CSlot s1(&h1), s2(&h2);
  CSignal signal;
  std::vector<CSlot*> order;
  h1.onSignal = [&] { order.push_back(&s1); };
  h2.onSignal = [&] { order.push_back(&s2); };
  signal.Connect(&s2);
  signal.Connect(&s1);
  signal.Connect(&s2);  // already connected: kept once
  CTreeEntryParameter param(nullptr);
  signal.Emit(&param);
  // Handlers run in the order of connection, and a repeated Connect neither adds a call nor moves
  // the slot to the end: s2, s1, s2 gives s2, s1.
  EXPECT_EQ(order, (std::vector<CSlot*>{&s2, &s1}));
  ASSERT_EQ(h1.calls.size(), 1u);
  EXPECT_EQ(h1.calls[0].first, &s1);
  EXPECT_EQ(h1.calls[0].second, &param);
  EXPECT_EQ(s1.GetSignals().size(), 1u);
}

TEST(Signals, DisconnectAndEmptyEmitDoNothingHarmful) {
  CSignal signal;
  signal.Emit(nullptr);
  RecordingHandler h;
  CSlot slot(&h);
  signal.Disconnect(&slot);  // never connected
  signal.Connect(&slot);
  signal.Disconnect(&slot);
  signal.Emit(nullptr);
  EXPECT_TRUE(h.calls.empty());
  // Disconnect has to clear the link on both sides, so the slot's own list is checked as well as
  // the silent emit.
  EXPECT_TRUE(slot.GetSignals().empty());
  CSlot noHandler;
  signal.Connect(&noHandler);
  signal.Emit(nullptr);  // a slot without a handler is passed over
}

TEST(Signals, DestroyingEitherSideLeavesNoDanglingLink) {
  RecordingHandler h;
  auto signal = std::make_unique<CSignal>();
  {
    CSlot shortSlot(&h);
    signal->Connect(&shortSlot);
    EXPECT_EQ(signal->GetSlots().size(), 1u);
  }
  // The slot's destructor must take it out of the signal; otherwise the Emit below would follow a
  // pointer to a dead stack object.
  EXPECT_TRUE(signal->GetSlots().empty());
  signal->Emit(nullptr);
  EXPECT_TRUE(h.calls.empty());

  CSlot slot(&h);
  signal->Connect(&slot);
  // Now the other direction: the slot outlives the signal and must forget it, or its own
  // destructor would later reach into freed memory.
  signal.reset();
  EXPECT_TRUE(slot.GetSignals().empty());
}

TEST(Signals, HandlerThatDestroysALaterSlotDoesNotReachIt) {
  RecordingHandler h1, h2;
  CSignal signal;
  CSlot s1(&h1);
  auto s2 = std::make_unique<CSlot>(&h2);
  signal.Connect(&s1);
  signal.Connect(s2.get());
  // s1 was connected first, so s2 is destroyed while Emit is still on its way to it. Emit must
  // notice links that vanish after it has started.
  h1.onSignal = [&] { s2.reset(); };
  signal.Emit(nullptr);
  EXPECT_EQ(h1.calls.size(), 1u);
  EXPECT_TRUE(h2.calls.empty());
  EXPECT_EQ(signal.GetSlots().size(), 1u);
}

TEST(Signals, InterfaceName) {
  RecordingHandler h;
  EXPECT_EQ(h.GetInterfaceName(), CString(L"Interface"));
  CTreeEntryParameter p;
  CModelCoreTestEntry e(L"e");
  p.SetEntry(&e);
  EXPECT_EQ(p.GetEntry(), &e);
}

TEST(EntryRemovedRegistry, NotifiesRegisteredOwnersWithEntryAndNullObject) {
  CModelCoreTestEntry entry(L"weg");
  const int before = GetEntryRemovedNotifyCount();
  NotifyEntryRemoved(&entry);  // nothing of ours registered: nothing happens

  // The integers serve only as distinct addresses that identify the owners; their values are not
  // used.
  int ownerA = 0, ownerB = 0;
  std::vector<std::pair<char, CTreeEntry*>> calls;
  RegisterEntryRemovedNotify(
      [&](CTreeEntry* e, CObject* o) {
        EXPECT_EQ(o, nullptr);
        calls.push_back({'a', e});
      },
      &ownerA);
  RegisterEntryRemovedNotify([&](CTreeEntry* e, CObject*) { calls.push_back({'b', e}); }, &ownerB);
  // Registering again replaces: one notification per owner.
  RegisterEntryRemovedNotify([&](CTreeEntry* e, CObject*) { calls.push_back({'A', e}); }, &ownerA);
  EXPECT_EQ(GetEntryRemovedNotifyCount(), before + 2);

  NotifyEntryRemoved(&entry);
  ASSERT_EQ(calls.size(), 2u);
  // Counting per owner keeps the test independent of the order in which owners are notified. A
  // surviving first callback of ownerA would show up as 'a', raise neither counter and make three
  // calls instead of two.
  int seenA = 0, seenB = 0;
  for (const auto& [who, e] : calls) {
    EXPECT_EQ(e, &entry);
    seenA += who == 'A';
    seenB += who == 'b';
  }
  EXPECT_EQ(seenA, 1);
  EXPECT_EQ(seenB, 1);

  UnregisterEntryRemovedNotify(&ownerA);
  UnregisterEntryRemovedNotify(&ownerA);  // twice: deletes once, then nothing
  int neverRegistered = 0;
  UnregisterEntryRemovedNotify(&neverRegistered);
  // Three calls to unregister lower the count by just one, from before + 2 to before + 1, because
  // the repeated and the unknown owner have no registration.
  EXPECT_EQ(GetEntryRemovedNotifyCount(), before + 1);
  calls.clear();
  NotifyEntryRemoved(&entry);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, 'b');
  UnregisterEntryRemovedNotify(&ownerB);
  EXPECT_EQ(GetEntryRemovedNotifyCount(), before);
}

TEST(EntryRemovedRegistry, OwnerThatGoesAwayDuringANotificationIsNotCalledAfterwards) {
  // Two views; whichever is called first unregisters the other (as a view
  // that closes its sibling would). The other must not be called any more.
  CModelCoreTestEntry entry(L"weg");
  int ownerA = 0, ownerB = 0;
  int callsA = 0, callsB = 0;
  RegisterEntryRemovedNotify(
      [&](CTreeEntry*, CObject*) {
        ++callsA;
        UnregisterEntryRemovedNotify(&ownerB);
      },
      &ownerA);
  RegisterEntryRemovedNotify(
      [&](CTreeEntry*, CObject*) {
        ++callsB;
        UnregisterEntryRemovedNotify(&ownerA);
      },
      &ownerB);
  NotifyEntryRemoved(&entry);
  // Either owner may be called first, so only the sum is fixed: the first one called removes the
  // other before its turn.
  EXPECT_EQ(callsA + callsB, 1);
  // It is not known here which owner is left, so both are unregistered; for the one already
  // removed this does nothing.
  UnregisterEntryRemovedNotify(&ownerA);
  UnregisterEntryRemovedNotify(&ownerB);
}

TEST(EntryRemovedRegistry, NotificationThatUnregistersItselfIsSafe) {
  CModelCoreTestEntry entry(L"weg");
  int owner = 0;
  int calls = 0;
  RegisterEntryRemovedNotify(
      [&](CTreeEntry*, CObject*) {
        ++calls;
        UnregisterEntryRemovedNotify(&owner);  // destroys the notification that is running
      },
      &owner);
  NotifyEntryRemoved(&entry);
  // The second notification finds no registration, so the count stays at 1.
  NotifyEntryRemoved(&entry);
  EXPECT_EQ(calls, 1);
}

TEST(EntryRemovedRegistry, RemovalThroughTheTreeNotifiesAndAnUnregisteredOwnerHearsNothing) {
  CModelCoreTestDocument doc;
  CModelCoreTestEntry* a = doc.Root()->AddChild(L"A", FALSE);
  CModelCoreTestEntry* b = doc.Root()->AddChild(L"B", FALSE);
  std::vector<const CTreeEntry*> removed;
  int owner = 0;
  RegisterEntryRemovedNotify([&](CTreeEntry* e, CObject*) { removed.push_back(e); }, &owner);
  ASSERT_TRUE(CModelCoreTestEntry::RemoveAndDelete(a));
  // The entry has been deleted by now, so only its address is compared and nothing is read through
  // it.
  EXPECT_EQ(removed, std::vector<const CTreeEntry*>{a});
  UnregisterEntryRemovedNotify(&owner);
  ASSERT_TRUE(CModelCoreTestEntry::RemoveAndDelete(b));
  EXPECT_EQ(removed.size(), 1u);

  // Without a document nothing is announced.
  CModelCoreTestEntry loose(L"lose");
  CModelCoreTestEntry* c = loose.AddChild(L"C", FALSE);
  RegisterEntryRemovedNotify([&](CTreeEntry* e, CObject*) { removed.push_back(e); }, &owner);
  ASSERT_TRUE(CModelCoreTestEntry::RemoveAndDelete(c));
  UnregisterEntryRemovedNotify(&owner);
  // The owner was registered during this removal, unlike during that of b, so the silence here
  // comes from the absent document.
  EXPECT_EQ(removed.size(), 1u);
}
