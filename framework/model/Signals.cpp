/*
 * Keeps the slot list of a signal and the signal list of a slot in step, whichever side connects,
 * disconnects or is destroyed, and calls the handlers on an emit.
 */
#include "framework/model/Signals.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CSlot, CObject)
IMPLEMENT_DYNAMIC(CSignal, CObject)
IMPLEMENT_DYNAMIC(CInterface, CObject)
IMPLEMENT_DYNAMIC(ISignalHandler, CInterface)

CSlot::~CSlot() {
  // Disconnect erases from m_signals, so the loop runs over a copy.
  const std::vector<CSignal*> signals = m_signals;
  for (CSignal* pSignal : signals) pSignal->Disconnect(this);
}

CSignal::~CSignal() {
  for (CSlot* pSlot : m_slots) {
    auto& list = pSlot->m_signals;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void CSignal::Connect(CSlot* pSlot) {
  if (!pSlot || std::find(m_slots.begin(), m_slots.end(), pSlot) != m_slots.end()) return;
  m_slots.push_back(pSlot);
  if (std::find(pSlot->m_signals.begin(), pSlot->m_signals.end(), this) == pSlot->m_signals.end())
    pSlot->m_signals.push_back(this);
}

void CSignal::Emit(CSignalParameter* pParameter) {
  // A handler may disconnect or destroy slots; each one is looked up again
  // before it is called.
  const std::vector<CSlot*> slots = m_slots;
  for (CSlot* pSlot : slots) {
    // A destroyed slot has already removed itself from m_slots, so its stale pointer is compared
    // but never dereferenced.
    if (std::find(m_slots.begin(), m_slots.end(), pSlot) == m_slots.end()) continue;
    if (ISignalHandler* pHandler = pSlot->GetHandler()) pHandler->OnSignal(pSlot, pParameter);
  }
}

void CSignal::Disconnect(CSlot* pSlot) {
  bool bFound = false;
  // Going backwards, an erase shifts only elements already checked.
  for (auto i = m_slots.size(); i-- > 0;) {
    if (m_slots[i] == pSlot) {
      m_slots.erase(m_slots.begin() + static_cast<std::ptrdiff_t>(i));
      bFound = true;
    }
  }
  if (bFound && pSlot) {
    auto& list = pSlot->m_signals;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

CString CInterface::GetInterfaceName() const { return CString(L"Interface"); }
