#pragma once
// Signals and slots between controls, views and layouts. A signal holds the
// slots connected to it, a slot the signals it is connected to; neither owns
// the other, and destroying either side takes it out of the other's list,
// so an emit never reaches a destroyed slot. Emitting calls each slot's
// handler with the slot and a parameter object.
#include <vector>

#include "platform/mfc/CString.h"
#include "platform/mfc/Object.h"

class CSignal;
class CTreeEntry;
class ISignalHandler;

// Payload base of a signal.
class CSignalParameter {
 public:
  virtual ~CSignalParameter() = default;
};

class CTreeEntryParameter : public CSignalParameter {
 public:
  explicit CTreeEntryParameter(CTreeEntry* pEntry = nullptr) : m_pEntry(pEntry) {}
  virtual CTreeEntry* GetEntry() const { return m_pEntry; }
  virtual void SetEntry(CTreeEntry* pEntry) { m_pEntry = pEntry; }

 private:
  CTreeEntry* m_pEntry;
};

class CSlot : public CObject {
  DECLARE_DYNAMIC(CSlot)

 public:
  explicit CSlot(ISignalHandler* pHandler = nullptr) : m_pHandler(pHandler) {}
  CSlot(const CSlot&) = delete;
  CSlot& operator=(const CSlot&) = delete;
  // Disconnects itself from every signal it is connected to.
  ~CSlot() override;

  virtual ISignalHandler* GetHandler() const { return m_pHandler; }
  void SetHandler(ISignalHandler* pHandler) { m_pHandler = pHandler; }
  const std::vector<CSignal*>& GetSignals() const { return m_signals; }

 private:
  friend class CSignal;
  std::vector<CSignal*> m_signals;
  ISignalHandler* m_pHandler;
};

class CSignal : public CObject {
  DECLARE_DYNAMIC(CSignal)

 public:
  CSignal() = default;
  CSignal(const CSignal&) = delete;
  CSignal& operator=(const CSignal&) = delete;
  // Takes itself out of the signal list of every connected slot.
  ~CSignal() override;

  // Appends the slot unless it is connected already.
  virtual void Connect(CSlot* pSlot);
  // Calls each connected slot's handler, in connection order; a slot without
  // a handler is passed over. Slots connected or disconnected by a handler
  // take effect for the next emit; a slot destroyed meanwhile is skipped.
  virtual void Emit(CSignalParameter* pParameter);
  // Removes every occurrence of the slot; nothing when it is not connected.
  virtual void Disconnect(CSlot* pSlot);
  const std::vector<CSlot*>& GetSlots() const { return m_slots; }

 private:
  std::vector<CSlot*> m_slots;
};

class CInterface : public CObject {
  DECLARE_DYNAMIC(CInterface)

 public:
  virtual CString GetInterfaceName() const;
};

class ISignalHandler : public CInterface {
  DECLARE_DYNAMIC(ISignalHandler)

 public:
  virtual void OnSignal(CSlot* pSlot, CSignalParameter* pParameter) = 0;
};
