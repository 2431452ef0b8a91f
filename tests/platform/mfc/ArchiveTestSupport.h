#pragma once
// Serialisable classes and byte helpers shared by the archive, object and
// collection tests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/mfc/Archive.h"
#include "platform/mfc/MemFile.h"
#include "platform/mfc/Object.h"

using Bytes = std::vector<BYTE>;

// A node with a number and an optional child object. Loading a value of -1
// fails once the node's data is read (a class that rejects its own data part-way). Live instances are
// counted so that tests see whether a failed load left objects behind.
class CTestNode : public CObject {
  DECLARE_SERIAL(CTestNode)

 public:
  CTestNode();
  explicit CTestNode(int nValue, CObject* pChild = nullptr);
  ~CTestNode() override;
  void Serialize(CArchive& ar) override;

  static int s_nLive;
  int m_nValue = 0;
  CObject* m_pChild = nullptr;  // owned unless m_bOwnsChild is cleared
  bool m_bOwnsChild = true;
};

// A node that also stores its schema-dependent data: schema 2, versionable;
// schema 1 data has no text.
class CTestVersioned : public CObject {
  DECLARE_SERIAL(CTestVersioned)

 public:
  void Serialize(CArchive& ar) override;

  UINT m_nSchemaSeen = 0;
  int m_nValue = 0;
  CString m_strText;
};

// Another serialisable class, derived from the node class.
class CTestDerivedNode : public CTestNode {
  DECLARE_SERIAL(CTestDerivedNode)

 public:
  CTestDerivedNode() = default;
};

// A serialisable class that is no node.
class CTestOther : public CObject {
  DECLARE_SERIAL(CTestOther)

 public:
  void Serialize(CArchive& ar) override;
  int m_nValue = 0;
};

// Creatable by name but not storable.
class CTestDynOnly : public CObject {
  DECLARE_DYNCREATE(CTestDynOnly)

 public:
  CTestDynOnly() = default;
};

// Run-time class only.
class CTestAbstractish : public CObject {
  DECLARE_DYNAMIC(CTestAbstractish)
};

// What a storing archive on a memory file writes.
Bytes Stored(const std::function<void(CArchive&)>& write);

// A loading archive over the given bytes.
struct LoadingArchive {
  explicit LoadingArchive(const Bytes& bytes) : file(bytes.data(), bytes.size()), ar(&file, CArchive::load) {}
  CMemFile file;
  CArchive ar;
};

// The cause of the CArchiveException that fn throws; -1 when it throws none
// (or another kind). The exception is deleted.
int ArchiveCause(const std::function<void()>& fn);

// Bytes of a text, for building archives by hand.
Bytes Ascii(const char* text);
Bytes Cat(std::initializer_list<Bytes> parts);
// The class record of a new class: 0xFFFF, schema, name length, name.
Bytes NewClass(const char* name, WORD schema);
Bytes Le32(DWORD v);
