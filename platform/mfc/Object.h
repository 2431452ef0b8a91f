#pragma once
// The framework's object root with run-time class information: every class
// that declares itself with the DECLARE_/IMPLEMENT_ macros below gets a
// CRuntimeClass that names it, links it to its base, and (for the creatable
// kinds) makes new objects of it, also by its name as an archive stores it.
//
//   DECLARE_DYNAMIC / IMPLEMENT_DYNAMIC(cls, base)       run-time class, IsKindOf
//   DECLARE_DYNCREATE / IMPLEMENT_DYNCREATE(cls, base)   ... and cls::CreateObject
//   DECLARE_SERIAL / IMPLEMENT_SERIAL(cls, base, schema) ... and archive storage
//
// A schema number is the class's stored version (0..0xFFFE); or-ing in
// VERSIONABLE_SCHEMA lets the class read older schemas itself (it asks
// CArchive::GetObjectSchema), otherwise a stored schema that differs fails
// the load. Classes register by name while the program starts; a class is
// found by name only when its IMPLEMENT_ macro is linked into the program.
#include "platform/mfc/AfxTypes.h"

class CArchive;
class CObject;

// Or-ed into a schema number: the class reads every stored schema itself.
#define VERSIONABLE_SCHEMA (0x80000000u)
// The schema number of a class that cannot be stored.
inline constexpr UINT kNotSerializableSchema = 0xFFFF;
// Longest class name an archive stores (and accepts), in characters.
inline constexpr int kMaxArchivedClassName = 63;

struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;                   // kNotSerializableSchema when not serialisable
  CObject* (*m_pfnCreateObject)();  // null when not creatable
  CRuntimeClass* m_pBaseClass;      // null for CObject
  CRuntimeClass* m_pNextClass;      // registry link, set at start-up

  // A new default-constructed object, or null when the class is not creatable.
  CObject* CreateObject() const;
  BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
  // Creatable and with a schema number, so that an archive can store it.
  BOOL IsSerializable() const;

  // The registered class of this exact name (compared with case); null when none.
  static CRuntimeClass* FromName(LPCSTR lpszClassName);
  static CRuntimeClass* FromName(LPCWSTR lpszClassName);
  // A new object of the class of this name; null when there is no such class
  // or it is not creatable.
  static CObject* CreateObject(LPCSTR lpszClassName);
  static CObject* CreateObject(LPCWSTR lpszClassName);

  // The class as an archive writes it on its first occurrence: schema (WORD),
  // name length (WORD), name (bytes).
  void Store(CArchive& ar) const;
  // Reads that record; the class of the stored name, or null when the name is
  // unknown or longer than an archive allows. *pwSchemaNum gets the stored schema.
  static CRuntimeClass* Load(CArchive& ar, UINT* pwSchemaNum);
};

// Registers a class at start-up (used by the IMPLEMENT_ macros).
struct AFX_CLASSINIT {
  explicit AFX_CLASSINIT(CRuntimeClass* pNewClass);
};

class CObject {
 public:
  static CRuntimeClass classCObject;

  virtual ~CObject() = default;
  virtual CRuntimeClass* GetRuntimeClass() const;
  // Stores or loads the object's own data; CObject has none.
  virtual void Serialize(CArchive& ar);
  virtual void AssertValid() const {}

  BOOL IsKindOf(const CRuntimeClass* pClass) const;
  BOOL IsSerializable() const;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

// Reads an object that must be of pClass or derived from it (CArchive::ReadObject).
CObject* AfxReadObject(CArchive& ar, const CRuntimeClass* pClass);
// pObject when it is of pClass or derived from it, else null.
CObject* AfxDynamicDownCast(const CRuntimeClass* pClass, CObject* pObject);
const CObject* AfxDynamicDownCast(const CRuntimeClass* pClass, const CObject* pObject);

// The macros take class names, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DYNAMIC_DOWNCAST(class_name, object) \
  (static_cast<class_name*>(AfxDynamicDownCast(RUNTIME_CLASS(class_name), static_cast<CObject*>(object))))

#define DECLARE_DYNAMIC(class_name)       \
 public:                                  \
  static CRuntimeClass class##class_name; \
  CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();

#define DECLARE_SERIAL(class_name) \
  DECLARE_DYNCREATE(class_name)    \
  friend CArchive& operator>>(CArchive& ar, class_name*& pOb);

// Constant initialisation: the class record exists before any start-up code
// runs, so registration order between files does not matter.
#define KV_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, pfnNew)                                \
  CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), (wSchema), \
                                                 (pfnNew),    RUNTIME_CLASS(base_class_name),       nullptr};  \
  static const AFX_CLASSINIT kvClassInit_##class_name(RUNTIME_CLASS(class_name));                              \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  KV_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, kNotSerializableSchema, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)         \
  CObject* class_name::CreateObject() { return new class_name; } \
  KV_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, kNotSerializableSchema, &class_name::CreateObject)

#define IMPLEMENT_SERIAL(class_name, base_class_name, wSchema)                               \
  CObject* class_name::CreateObject() { return new class_name; }                             \
  KV_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, &class_name::CreateObject) \
  CArchive& operator>>(CArchive& ar, class_name*& pOb) {                                     \
    pOb = static_cast<class_name*>(AfxReadObject(ar, RUNTIME_CLASS(class_name)));            \
    return ar;                                                                               \
  }
// NOLINTEND(bugprone-macro-parentheses)
