// Binary archive loads (CArchive: numbers, texts, counts, classes and object
// graphs). Input: one mode byte, then the archive. The archive itself says
// what is read next: before each item a byte picks the kind of item.
//
// Mode bit 0 clear: an owning tree, as the document model loads it (back
// references refused, every object has one owner); everything still alive
// at the end is deleted by its owner, so a leak is a finding. What loaded is
// stored again, loaded again and stored once more: both stored forms must be
// the same bytes. Mode bit 0 set: back references allowed (shared objects);
// every object of the fuzz class is then deleted from a registry.
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Collections.h"
#include "platform/mfc/MemFile.h"

namespace {

bool g_owning = true;
bool g_cleaning = false;

std::unordered_set<CObject*>& Live() {
  static auto* live = new std::unordered_set<CObject*>;
  return *live;
}

void DeleteOwned(CObject* p);

}  // namespace

// Outside the anonymous namespace: the class registers by name, and its
// loading operator is a friend of the class.
class CFuzzNode : public CObject {
  DECLARE_SERIAL(CFuzzNode)

 public:
  CFuzzNode() { Live().insert(this); }
  ~CFuzzNode() override {
    Live().erase(this);
    if (!g_owning || g_cleaning) return;
    DeleteOwned(m_pChild);
    for (CObject* p : m_children) DeleteOwned(p);
  }

  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << m_nValue << m_strName << m_pChild;
      m_children.Serialize(ar);
      m_numbers.Serialize(ar);
      return;
    }
    const UINT schema = ar.GetObjectSchema();
    ar >> m_nValue >> m_strName;
    if (g_owning) {
      ar >> m_pChild;
      m_children.Serialize(ar);
    } else {
      m_pChild = ar.ReadObject(RUNTIME_CLASS(CFuzzNode));
      const DWORD_PTR n = ar.ReadCount();
      for (DWORD_PTR i = 0; i < n; ++i) m_children.Add(ar.ReadObject(RUNTIME_CLASS(CFuzzNode)));
    }
    if (schema >= 2) m_numbers.Serialize(ar);
  }

  int m_nValue = 0;
  CString m_strName;
  CObject* m_pChild = nullptr;
  CObArray m_children;
  CDWordArray m_numbers;
};

IMPLEMENT_SERIAL(CFuzzNode, CObject, VERSIONABLE_SCHEMA | 2)

namespace {

// An owner deletes what it holds; an array of objects held as an object
// holds its elements.
void DeleteOwned(CObject* p) {
  if (!p) return;
  if (auto* array = DYNAMIC_DOWNCAST(CObArray, p)) {
    for (CObject* e : *array) DeleteOwned(e);
  }
  delete p;
}

void Store(const std::vector<CObject*>& objects, CMemFile& file) {
  CArchive ar(&file, CArchive::store);
  ar.WriteCount(objects.size());
  for (CObject* p : objects) ar << p;
  ar.Close();
}

// Loads what Store wrote; throws like any load.
void LoadAll(CMemFile& file, std::vector<CObject*>& objects) {
  CArchive ar(&file, CArchive::load);
  ar.SetObjectReferencesAllowed(FALSE);
  const DWORD_PTR n = ar.ReadCount();
  for (DWORD_PTR i = 0; i < n; ++i) objects.push_back(ar.ReadObject(nullptr));
  KVFUZZ_CHECK(ar.GetBytesRemaining() == 0);
  ar.Close();
}

void ReadItems(CArchive& ar, std::vector<CObject*>& owned) {
  while (ar.GetBytesRemaining() > 0) {
    BYTE op = 0;
    ar >> op;
    switch (op % 10) {
      case 0:
        owned.push_back(ar.ReadObject(RUNTIME_CLASS(CFuzzNode)));
        break;
      case 1:
        owned.push_back(ar.ReadObject(g_owning ? nullptr : RUNTIME_CLASS(CFuzzNode)));
        break;
      case 2: {
        CString s;
        ar >> s;
        break;
      }
      case 3:
        (void)ar.ReadCount();
        break;
      case 4: {
        UINT schema = 0;
        DWORD tag = 0;
        (void)ar.ReadClass(nullptr, &schema, &tag);
        break;
      }
      case 5: {
        if (!g_owning) break;
        auto* array = new CObArray;
        owned.push_back(array);
        array->Serialize(ar);
        break;
      }
      case 6: {
        CDWordArray d;
        CWordArray w;
        CByteArray b;
        d.Serialize(ar);
        w.Serialize(ar);
        b.Serialize(ar);
        break;
      }
      case 7: {
        int i;
        double d;
        long long ll;
        bool b;
        ar >> i >> d >> ll >> b;
        break;
      }
      case 8: {
        // A collection that gives up part-way.
        if (!g_owning) break;
        const DWORD mark = ar.GetLoadMark();
        std::vector<CObject*> some;
        BYTE n = 0;
        ar >> n;
        try {
          for (BYTE i = 0; i < n % 4; ++i) some.push_back(ar.ReadObject(nullptr));
        } catch (...) {
          ar.AbandonLoadedObjects(some.data(), some.size(), mark);
          throw;
        }
        ar.AbandonLoadedObjects(some.data(), some.size(), mark);
        break;
      }
      case 9: {
        // Any class by name; only an owner can tell what to delete.
        if (!g_owning) break;
        CObject* p = nullptr;
        ar >> p;
        owned.push_back(p);
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_owning = (data[0] & 1) == 0;
  g_cleaning = false;
  std::vector<CObject*> owned;
  bool complete = false;
  {
    CMemFile file(data + 1, size - 1);
    try {
      CArchive ar(&file, CArchive::load);
      ar.SetObjectReferencesAllowed(g_owning ? FALSE : TRUE);
      try {
        ReadItems(ar, owned);
        complete = true;
      } catch (...) {
        ar.Abort();
        throw;
      }
    } catch (CException* e) {
      e->Delete();
    }
  }
  if (kvfuzz::Verbose())
    std::fprintf(stderr, "archive: owning=%d complete=%d objects=%zu live=%zu\n", g_owning, complete, owned.size(),
                 Live().size());

  if (g_owning && complete) {
    std::vector<CObject*> top;
    for (CObject* p : owned) {
      if (p) top.push_back(p);
    }
    CMemFile first;
    bool stored = true;
    try {
      Store(top, first);
    } catch (CException* e) {
      // Only what cannot be loaded may be refused (objects nested too deeply).
      e->Delete();
      stored = false;
    }
    if (stored) {
      std::vector<CObject*> back;
      CMemFile in(first.GetBytes().data(), first.GetBytes().size());
      try {
        LoadAll(in, back);
      } catch (CException* e) {
        e->Delete();
        KVFUZZ_CHECK(!"what was stored does not load");
      }
      CMemFile second;
      Store(back, second);
      KVFUZZ_CHECK(first.GetBytes() == second.GetBytes());
      for (CObject* p : back) DeleteOwned(p);
    }
  }

  if (g_owning) {
    for (CObject* p : owned) DeleteOwned(p);
    KVFUZZ_CHECK(Live().empty());
  } else {
    g_cleaning = true;
    std::vector<CObject*> all(Live().begin(), Live().end());
    for (CObject* p : all) delete p;
    g_cleaning = false;
  }
  return 0;
}
