#pragma once

#include <string>

#include <sys/types.h>

// The temporary files a signal must not leave behind. SIGINT, SIGTERM and
// SIGHUP remove every one of them before the process ends of the signal;
// each name is known before its file exists, however many there are at once,
// and once a signal came no new one is made.

// Creates the file with O_CREAT | O_EXCL and the given flags, its name known
// to the signal handler before the file exists. Returns the descriptor, or
// -1 with errno (EINTR when a signal is ending the process). `ticket` is
// then what forget_temporary() takes once the name has gone (renamed or
// removed); -1 when nothing was made.
int create_temporary_file(const std::string& path, int flags, mode_t mode, long& ticket);
// The same for the entry `name` of a folder held open (never through a
// link), which stays open until forget_temporary(): the signal handler
// removes the file through it.
int create_temporary_file_in(int folder, const std::string& name, int flags, mode_t mode,
                             long& ticket);
// A new file in a folder held open, read and write, named `prefix` (a path's
// folder part or "") and ".tovrel-" with eight random letters, which
// `name` is set to.
int create_temporary_beside(int folder, const std::string& prefix, mode_t mode, std::string& name,
                            long& ticket);

// The name no longer needs removing; -1 does nothing.
void forget_temporary(long ticket);

// Makes SIGINT, SIGTERM and SIGHUP remove every temporary file before the
// process ends of the signal, as it would have.
void remove_temporary_files_on_signals();

// Keeps those signals from the calling thread for the rest of its life: a
// worker thread calls it first, so that the handler runs in the main thread
// and never in the middle of a worker's own bookkeeping.
void keep_signals_from_this_thread();

// While one lives, those signals wait: files replaced together are all
// replaced, or none, and the signal then ends the process as it would have.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};
