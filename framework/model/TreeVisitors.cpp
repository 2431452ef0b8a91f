#include "framework/model/TreeVisitors.h"

#include <mutex>

int CIDCreator::NewId() {
  const int nId = m_nCounter + 1001;
  ++m_nCounter;
  return nId;
}

namespace {

std::mutex& GetIdLock() {
  static std::mutex lock;
  return lock;
}

int DrawVisitorId() {
  std::lock_guard<std::mutex> guard(GetIdLock());
  return GetVisitorIdCreator().NewId();
}

}  // namespace

CIDCreator& GetVisitorIdCreator() {
  static CIDCreator creator;
  return creator;
}

// Each class draws its id the first time it is asked, so the ids follow the
// order of first use.
int CEnthaelt::TypeId() {
  static const int nId = DrawVisitorId();
  return nId;
}

int CPrepareMove::TypeId() {
  static const int nId = DrawVisitorId();
  return nId;
}

int CExpandTreeEntry::TypeId() {
  static const int nId = DrawVisitorId();
  return nId;
}

int CTree_modified::TypeId() {
  static const int nId = DrawVisitorId();
  return nId;
}
