// Automatic saving on a real timer: the active project, modified and with a
// file, is on disk once the interval has passed.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "app/AutoSave.h"
#include "app/Options.h"
#include "framework/model/ProjektDokument.h"
#include "framework/ui/WxServices.h"
#include "support/TempDir.h"

TEST(AutoSaveTimer, ActiveModifiedProjectIsSavedByTheTimer) {
  kvtest::TempDir tmp;
  CProjektDokument doc;
  doc.SetPathName(CString(tmp.wsub(L"auto.xkvlprj").c_str()), FALSE);
  doc.SetModifiedFlag(TRUE);
  InstallUiServices().SetDocumentGetter([&] { return &doc; });
  const COptions before = g_Options;
  g_Options.m_bAutomatischesSpeichern = 1;
  g_Options.m_nAutomatischSpeichernNachSekunden = 1;
  {
    CAutoSaveTimer timer;
    timer.Start(100);
    EXPECT_TRUE(kvgui::PumpUntil([&] { return !doc.IsModified(); }));
  }
  g_Options = before;
  UninstallUiServices();
  EXPECT_TRUE(kvtest::Exists(tmp.sub("auto.xkvlprj")));
  // What was written loads back.
  CXMLProjektDokument back;
  EXPECT_TRUE(back.OnOpenDocument(CString(tmp.wsub(L"auto.xkvlprj").c_str())));
}
