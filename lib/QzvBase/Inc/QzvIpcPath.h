#pragma once
// The file of an "ipc://<path>" endpoint, made safe to bind and given its mode.
//
// A nanomsg bind on an IPC path connects to whatever is there first and, when
// that is refused, removes the name before it binds: a plain file of anyone is
// silently removed, a directory ends the process by an assertion. The path
// usually lies in /tmp, where every user may leave a name. So before the bind:
//  - the folders above the path must belong to root or to this program's user
//    and be changeable by nobody else (a shared folder only with its sticky bit,
//    so no other user can remove or rename a name that is ours);
//  - at the path there must be nothing, or a socket of this program's user on
//    which nobody listens (left by an earlier run). Anything else - a folder, a
//    file, a link, a socket of another user, a live listener - is refused with
//    a text that names the path, its owner and what to do.
// A free path gets a socket of our own (bound, never listening) at once, so that
// the name is ours from the check to the bind: the bind then only ever removes
// our own socket, and whatever another user plants meanwhile can at most make
// the bind fail with a clean error.
//
// After the bind the socket gets the mode 0600 (owner only: nobody else may
// connect, so no other user reads the log channel or the status). The socket
// exists with the process's umask mode for the instant between nanomsg's bind
// and the chmod; the programs set a umask of 022 in main before any thread, so
// even then no other user has the write permission a connect needs.
#include <string>

namespace qzv {

inline constexpr unsigned k_ipcSocketMode = 0600;

// For an ipc:// endpoint: true when its path may be bound (see above); false with
// the reason in *problem (errno is EADDRINUSE when another program listens there,
// else EEXIST or the system's error). Other endpoints: true, nothing done.
bool _IpcPrepareBind(const std::string& endpoint, std::string* problem);

// For an ipc:// endpoint just bound: sets its socket's mode to k_ipcSocketMode;
// false with the reason in *problem. Other endpoints: true.
bool _IpcRestrictSocket(const std::string& endpoint, std::string* problem);

// The path of an ipc:// endpoint, empty for any other endpoint.
std::string _IpcPath(const std::string& endpoint);

}  // namespace qzv
