#pragma once
// Visitors of the entry tree. A downward visitor (CSpider) is offered to an
// entry or along a path of child arrays below it; an upward one (CToTop)
// climbs from an entry through its parents. Each concrete class has a type
// id of its own, drawn from a process-wide counter when the class is first
// asked, by which the entries' accept operations recognise it. The ids are
// only ever compared inside one process.
#include "platform/mfc/AfxTypes.h"

class CTreeEntry;

// Hands out visitor type ids: the counter starts at 1, each new id is the
// counter plus 1001 and then the counter moves on (1002, 1003, ...).
class CIDCreator {
 public:
  CIDCreator() = default;
  int NewId();

 private:
  int m_nCounter = 1;
};
// The process-wide creator (thread-safe first use; ids under a lock).
CIDCreator& GetVisitorIdCreator();

class CSpider {
 public:
  virtual ~CSpider() = default;
  virtual int GetType() const { return 0; }
  // Called at every accept before the type is looked at.
  virtual void OnVisit() {}
};

class CToTop {
 public:
  virtual ~CToTop() = default;
  virtual int GetType() const { return 0; }
  virtual void OnVisit() {}
};

// Finds out whether a target entry is the accepting one.
class CEnthaelt : public CSpider {
 public:
  explicit CEnthaelt(CTreeEntry* pTarget = nullptr) : m_pTarget(pTarget) {}
  static int TypeId();
  int GetType() const override { return TypeId(); }
  BOOL IsFound() const { return m_bFound; }
  void SetFound(BOOL bFound) { m_bFound = bFound; }
  CTreeEntry* GetTarget() const { return m_pTarget; }
  void SetTarget(CTreeEntry* pTarget) { m_pTarget = pTarget; }

 private:
  BOOL m_bFound = 0;
  CTreeEntry* m_pTarget;
};

// Lets an entry prepare for being moved by drag and drop.
class CPrepareMove : public CSpider {
 public:
  static int TypeId();
  int GetType() const override { return TypeId(); }
};

class CExpandTreeEntry : public CSpider {
 public:
  explicit CExpandTreeEntry(CTreeEntry* pEntry = nullptr) : m_pEntry(pEntry) {}
  static int TypeId();
  int GetType() const override { return TypeId(); }
  CTreeEntry* GetEntry() const { return m_pEntry; }

 private:
  CTreeEntry* m_pEntry;
};

// Sent upwards after structural changes; climbs to the root.
class CTree_modified : public CToTop {
 public:
  static int TypeId();
  int GetType() const override { return TypeId(); }
};
