#pragma once
// The numbers of the program's resources and of the controls in its dialog
// templates. They are part of the design: the German and the English
// resources carry the same numbers, the string and template files under
// resources/ use them as literal numbers, and the tests check both against
// these constants.
//
// The tree entries' context-menu commands live here as well, because the menus
// below carry them; the model's entry classes use them from here.
#include "platform/mfc/AfxTypes.h"

// ---------------------------------------------------------------- program
// Program icon and the main frame's accelerator table share the number.
inline constexpr UINT IDR_MAINFRAME = 128;
// Document template string: window title, document name, file-new name,
// filter name, filter extension, file type identifier, file type name.
inline constexpr UINT IDR_PROJEKTTYPE = 129;

// ---------------------------------------------------------------- strings
inline constexpr UINT IDP_OLE_INIT_FAILED = 100;
inline constexpr UINT IDS_NEUER_ORDNER = 5008;
inline constexpr UINT IDS_NEUER_EINTRAG = 5009;
inline constexpr UINT IDS_STATUS_BEREIT = 5013;  // status-bar indicator pane
inline constexpr UINT IDS_EINGABE_MAXIMAL = 19017;
inline constexpr UINT IDS_UNGUELTIGES_DATUM = 19018;
inline constexpr UINT IDS_EINGABE_ERFORDERLICH = 19019;
inline constexpr UINT IDS_WERT_ZWISCHEN = 19020;
inline constexpr UINT IDS_WERT_MINDESTENS = 19021;
inline constexpr UINT IDS_WERT_AUSSERHALB = 19023;
inline constexpr UINT IDS_EINTRAG_NICHT_LOESCHBAR = 19049;
inline constexpr UINT IDS_EINTRAG_WIRKLICH_LOESCHEN = 19050;
inline constexpr UINT IDS_UNBENANNT = 19058;
inline constexpr UINT IDS_AENDERUNGEN_SPEICHERN = 19059;
inline constexpr UINT IDS_DATUMSFORMAT = 19077;  // the language marker
// Short weekday names, Saturday to Friday.
inline constexpr UINT IDS_WOCHENTAG_SA = 19090;
inline constexpr UINT IDS_WOCHENTAG_SO = 19091;
inline constexpr UINT IDS_WOCHENTAG_MO = 19092;
inline constexpr UINT IDS_WOCHENTAG_DI = 19093;
inline constexpr UINT IDS_WOCHENTAG_MI = 19094;
inline constexpr UINT IDS_WOCHENTAG_DO = 19095;
inline constexpr UINT IDS_WOCHENTAG_FR = 19096;
// Tool tips of the message window's buttons. Neither table holds them on
// purpose: the buttons show no tool tip.
inline constexpr UINT IDS_FEHLERFENSTER_ABBRECHEN_TIP = 19157;
inline constexpr UINT IDS_FEHLERFENSTER_OK_TIP = 19158;

// ---------------------------------------------------------------- images
inline constexpr UINT IDB_PROJEKTROOT = 200;
inline constexpr UINT IDB_ORDNER = 201;
inline constexpr UINT IDB_EINTRAG = 202;

// ---------------------------------------------------------------- accelerators
// Commands of accelerator table IDR_MAINFRAME (handled by the main frame).
inline constexpr UINT ID_PROJEKT_NEU = 32801;            // Ctrl+N
inline constexpr UINT ID_PROJEKT_OEFFNEN = 32802;        // Ctrl+O
inline constexpr UINT ID_PROJEKT_SPEICHERN = 32803;      // Ctrl+S
inline constexpr UINT ID_APP_EXIT = 57665;               // Ctrl+Q
inline constexpr UINT ID_ANSICHT_AKTUALISIEREN = 32827;  // F5
inline constexpr UINT ID_HILFE = 32940;                  // F1

// ---------------------------------------------------------------- menus
inline constexpr UINT IDR_MENU_PROJEKTROOT = 3101;
inline constexpr UINT IDR_MENU_ORDNER = 3102;
inline constexpr UINT IDR_MENU_EINTRAG = 3103;

// Context-menu commands of the root (menu 3101).
inline constexpr UINT ID_PROJEKTROOT_NEUER_ORDNER = 32001;
inline constexpr UINT ID_PROJEKTROOT_NEUER_EINTRAG = 32002;
inline constexpr UINT ID_PROJEKTROOT_EINFUEGEN = 32003;
inline constexpr UINT ID_PROJEKTROOT_KOPIEREN = 32004;
// Context-menu commands of a folder (menu 3102).
inline constexpr UINT ID_ORDNER_NEUER_UNTERORDNER = 32010;
inline constexpr UINT ID_ORDNER_NEUER_EINTRAG = 32011;
inline constexpr UINT ID_ORDNER_KOPIEREN = 32012;
inline constexpr UINT ID_ORDNER_EINFUEGEN = 32013;
inline constexpr UINT ID_ORDNER_LOESCHEN = 32014;
// Context-menu commands of an entry (menu 3103).
inline constexpr UINT ID_EINTRAG_KOPIEREN = 32020;
inline constexpr UINT ID_EINTRAG_LOESCHEN = 32021;
inline constexpr UINT ID_EINTRAG_DUPLIZIEREN = 32022;

// ---------------------------------------------------------------- dialogs
inline constexpr UINT IDD_ABOUTBOX = 140;
inline constexpr UINT IDD_OPTIONS = 141;
inline constexpr UINT IDD_PROJEKTROOT = 3001;
inline constexpr UINT IDD_ORDNER = 3002;
inline constexpr UINT IDD_EINTRAG = 3003;
inline constexpr UINT IDD_FEHLERFENSTER = 19156;

// The id of a control that is never addressed (a label); the same value as
// the user-interface layer's static id.
inline constexpr UINT kStaticControlId = static_cast<UINT>(-1);

// Command 9999, which makes a dialog lay itself out again, is the dialog
// base's own (IDC_RELAYOUT, framework/ui/TDialogEx.h).

// Project-root form (IDD_PROJEKTROOT).
inline constexpr UINT IDC_PROJEKT_NAME_LABEL = 1200;
inline constexpr UINT IDC_PROJEKT_NAME = 1201;
inline constexpr UINT IDC_PROJEKT_AUTOR_LABEL = 1202;
inline constexpr UINT IDC_PROJEKT_AUTOR = 1203;
inline constexpr UINT IDC_PROJEKT_BESCHREIBUNG_LABEL = 1204;
inline constexpr UINT IDC_PROJEKT_BESCHREIBUNG = 1205;
inline constexpr UINT IDC_PROJEKT_UMFANG_LABEL = 1206;
inline constexpr UINT IDC_PROJEKT_UMFANG = 1207;  // "Entries in project: n"

// Folder form (IDD_ORDNER).
inline constexpr UINT IDC_ORDNER_NAME_LABEL = 1220;
inline constexpr UINT IDC_ORDNER_NAME = 1221;
inline constexpr UINT IDC_ORDNER_BESCHREIBUNG_LABEL = 1222;
inline constexpr UINT IDC_ORDNER_BESCHREIBUNG = 1223;
inline constexpr UINT IDC_ORDNER_SORTIEREN = 1224;

// Entry form (IDD_EINTRAG).
inline constexpr UINT IDC_EINTRAG_BEZEICHNUNG_LABEL = 1240;
inline constexpr UINT IDC_EINTRAG_BEZEICHNUNG = 1241;
inline constexpr UINT IDC_EINTRAG_KATEGORIE_LABEL = 1242;
inline constexpr UINT IDC_EINTRAG_KATEGORIE = 1243;
inline constexpr UINT IDC_EINTRAG_STATUS_LABEL = 1244;
inline constexpr UINT IDC_EINTRAG_STATUS = 1245;
inline constexpr UINT IDC_EINTRAG_AKTIV = 1246;
inline constexpr UINT IDC_EINTRAG_DATUM_LABEL = 1247;
inline constexpr UINT IDC_EINTRAG_DATUM = 1248;
inline constexpr UINT IDC_EINTRAG_NOTIZ_LABEL = 1249;
inline constexpr UINT IDC_EINTRAG_NOTIZ = 1250;

// Message window (IDD_FEHLERFENSTER).
inline constexpr UINT IDC_FEHLERFENSTER_ZEIT = 1000;
inline constexpr UINT IDC_FEHLERFENSTER_ZEIT_LABEL = 1001;
inline constexpr UINT IDC_FEHLERFENSTER_BESCHREIBUNG = 1002;
inline constexpr UINT IDC_FEHLERFENSTER_BESCHREIBUNG_LABEL = 1003;
inline constexpr UINT IDC_FEHLERFENSTER_ABBRECHEN = 1004;
inline constexpr UINT IDC_FEHLERFENSTER_OK = 1005;

// About box (IDD_ABOUTBOX).
inline constexpr UINT IDC_ABOUT_VERSION = 1100;
inline constexpr UINT IDC_ABOUT_HOMEPAGE_LINK = 1101;

// Options dialog (IDD_OPTIONS).
inline constexpr UINT IDC_OPTIONS_SPRACHE = 1300;
inline constexpr UINT IDC_OPTIONS_LAYOUT_SPEICHERN = 1301;
inline constexpr UINT IDC_OPTIONS_AUTOMATISCH_SPEICHERN = 1302;
inline constexpr UINT IDC_OPTIONS_INTERVALL = 1303;
inline constexpr UINT IDC_OPTIONS_PROJEKTVERZEICHNIS = 1304;
inline constexpr UINT IDC_OPTIONS_DURCHSUCHEN = 1305;
inline constexpr UINT IDC_OPTIONS_HINWEIS = 1307;
// Check boxes the dialog creates at run time below the project folder (not
// in the template; their texts are German/English pairs in the code).
inline constexpr UINT IDC_OPTIONS_SCHATTENKOPIE = 1399;
inline constexpr UINT IDC_OPTIONS_IM_INFOBEREICH = 1400;
inline constexpr UINT IDC_OPTIONS_AUTOSTART = 1401;
