/*
 * Defines the runtime class data that lets receivers identify hint records.
 */
#include "framework/model/TreeHints.h"

IMPLEMENT_DYNAMIC(CTreeModify, CObject)
IMPLEMENT_DYNAMIC(CTreeAddBehind, CObject)
IMPLEMENT_DYNAMIC(CTreeAddChild, CObject)
IMPLEMENT_DYNAMIC(CTreeDelete, CObject)
IMPLEMENT_DYNAMIC(CTreeMark, CObject)
