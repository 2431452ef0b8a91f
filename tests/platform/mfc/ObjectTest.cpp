#include <gtest/gtest.h>

#include <cstring>

#include "ArchiveTestSupport.h"
#include "platform/mfc/Collections.h"
#include "platform/mfc/Exceptions.h"
#include "platform/mfc/File.h"
#include "platform/mfc/MemFile.h"
#include "platform/mfc/Object.h"

TEST(RuntimeClass, DescribesTheClassAndItsBases) {
  const CRuntimeClass* node = RUNTIME_CLASS(CTestNode);
  EXPECT_STREQ(node->m_lpszClassName, "CTestNode");
  EXPECT_EQ(node->m_nObjectSize, static_cast<int>(sizeof(CTestNode)));
  EXPECT_EQ(node->m_wSchema, 1u);
  EXPECT_EQ(node->m_pBaseClass, RUNTIME_CLASS(CObject));
  EXPECT_EQ(RUNTIME_CLASS(CTestVersioned)->m_wSchema, VERSIONABLE_SCHEMA | 2);

  CTestDerivedNode derived;
  const CObject& asObject = derived;
  EXPECT_EQ(asObject.GetRuntimeClass(), RUNTIME_CLASS(CTestDerivedNode));
  EXPECT_TRUE(asObject.IsKindOf(RUNTIME_CLASS(CTestDerivedNode)));
  EXPECT_TRUE(asObject.IsKindOf(RUNTIME_CLASS(CTestNode)));
  EXPECT_TRUE(asObject.IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(asObject.IsKindOf(RUNTIME_CLASS(CTestOther)));
  EXPECT_FALSE(asObject.IsKindOf(nullptr));

  CTestNode base;
  EXPECT_FALSE(base.IsKindOf(RUNTIME_CLASS(CTestDerivedNode)));

  // The framework's own classes carry their names and bases too.
  CMemFile mem;
  EXPECT_TRUE(mem.IsKindOf(RUNTIME_CLASS(CFile)));
  EXPECT_STREQ(mem.GetRuntimeClass()->m_lpszClassName, "CMemFile");
  CArchiveException ae;
  EXPECT_TRUE(ae.IsKindOf(RUNTIME_CLASS(CException)));
  EXPECT_FALSE(ae.IsKindOf(RUNTIME_CLASS(CFileException)));
}

TEST(RuntimeClass, DowncastsCheckTheClass) {
  CTestDerivedNode derived;
  CTestOther other;
  CObject* p = &derived;
  EXPECT_EQ(DYNAMIC_DOWNCAST(CTestNode, p), &derived);
  EXPECT_EQ(DYNAMIC_DOWNCAST(CTestOther, p), nullptr);
  EXPECT_EQ(DYNAMIC_DOWNCAST(CTestOther, &other), &other);
  EXPECT_EQ(DYNAMIC_DOWNCAST(CTestNode, static_cast<CObject*>(nullptr)), nullptr);
}

TEST(RuntimeClass, CreatesObjectsByName) {
  struct Case {
    const char* name;
    const CRuntimeClass* cls;  // null: no such class
    bool creatable;
    bool serializable;
  } cases[] = {
      {"CTestNode", RUNTIME_CLASS(CTestNode), true, true},
      {"CTestDerivedNode", RUNTIME_CLASS(CTestDerivedNode), true, true},
      {"CObArray", RUNTIME_CLASS(CObArray), true, true},
      {"CDWordArray", RUNTIME_CLASS(CDWordArray), true, true},
      {"CTestDynOnly", RUNTIME_CLASS(CTestDynOnly), true, false},
      {"CTestAbstractish", RUNTIME_CLASS(CTestAbstractish), false, false},
      {"CObject", RUNTIME_CLASS(CObject), false, false},
      {"CPtrArray", RUNTIME_CLASS(CPtrArray), false, false},
      {"CNoSuchClass", nullptr, false, false},
      {"ctestnode", nullptr, false, false},
      {"", nullptr, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CRuntimeClass::FromName(c.name), c.cls) << c.name;
    const std::wstring wide(c.name, c.name + std::strlen(c.name));
    EXPECT_EQ(CRuntimeClass::FromName(wide.c_str()), c.cls) << c.name;
    if (c.cls) {
      EXPECT_EQ(c.cls->IsSerializable() != FALSE, c.serializable) << c.name;
    }
    CObject* made = CRuntimeClass::CreateObject(wide.c_str());
    EXPECT_EQ(made != nullptr, c.creatable) << c.name;
    if (made) {
      EXPECT_EQ(made->GetRuntimeClass(), c.cls) << c.name;
      EXPECT_EQ(made->IsSerializable() != FALSE, c.serializable) << c.name;
    }
    delete made;
  }
  EXPECT_EQ(CRuntimeClass::FromName(static_cast<LPCSTR>(nullptr)), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName(L"CTestNod\u00E9"), nullptr);

  // The class's own factory gives a default object.
  CObject* p = CTestNode::CreateObject();
  ASSERT_TRUE(p->IsKindOf(RUNTIME_CLASS(CTestNode)));
  EXPECT_EQ(static_cast<CTestNode*>(p)->m_nValue, 0);
  delete p;
}
