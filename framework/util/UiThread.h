#pragma once
// The user-interface thread: the thread that created the main window. The
// main frame records it once when it creates its window; before that no
// thread counts as the user-interface thread. Work that must run there
// (deferred jobs, message pumping) compares the calling thread with it.
#include <thread>

#include "platform/mfc/AfxTypes.h"

// Records the thread; a default-constructed id means "none recorded".
void SetUiThreadId(std::thread::id id);
// The recorded thread, or a default-constructed id when none is recorded.
std::thread::id GetUiThreadId();
// TRUE when a thread is recorded and it is the calling one.
BOOL IsUiThread();
