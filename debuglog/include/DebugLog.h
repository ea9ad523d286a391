// debuglog: the program's diagnostic log sink.
//
// DebugLog(first, source, where, text) writes one line: local time to the
// millisecond, source, where-name and text (GBK, written as UTF-8). A null
// pointer counts as an empty text. Lines go to "tarvo.log" in
// $XDG_STATE_HOME/tarvo/ (default ~/.local/state/tarvo/), or to the file that
// TARVO_LOG_FILE names; the file rotates by size. The lines hold session
// data: a folder made for the log is 0700, the file and its rotated copies
// 0600 (wider rights on an existing one are narrowed), and a symbolic link in
// the file's place is not followed. The call never throws and drops the line
// when the file cannot be written.
#pragma once

#include "DebugLogApi.h"

#ifdef __cplusplus
extern "C" {
#endif

DEBUGLOG_API void DebugLog(int first, const char* source, const char* where, const char* text);

#ifdef __cplusplus
}
#endif
