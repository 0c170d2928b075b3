// The Python program that runs one view recipe inside the container. Its
// source is view_worker.py beside this header, compiled into the library
// byte for byte. It reads {code, file, params} as JSON on standard input,
// extracts the file into the recipe's `data`, calls the recipe's
// render(data, params) and prints one line of JSON: the recipe's object
// (exit status 0) or {"error": ...} (exit status 1). Standard library only;
// it runs on Python 3.11 and 3.12.
#pragma once

#include <string_view>

namespace tesmora::views {

std::string_view view_worker_source();

// The container's seccomp profile: view_seccomp.json beside this header,
// compiled in byte for byte. Every system call is allowed but those that
// reach into another process (ptrace, process_vm_readv/writev, kcmp,
// pidfd_getfd), make namespaces (unshare, setns, clone with
// CLONE_NEWUSER; clone3 answers ENOSYS so the C library uses clone) or
// widen the kernel's surface (bpf, perf_event_open, io_uring, userfaultfd,
// keyrings, mounts, modules, ...), which fail with EPERM.
std::string_view view_seccomp_profile();

}  // namespace tesmora::views
