#pragma once

// One program per --root: the program holds a write lock on "<root>/lock" for
// its life (the file also names its pid, for people). The lock goes with the
// process, so a killed program leaves nothing to clean up; the descriptor is
// closed on exec, so a reboot's new image takes the lock again. Called by
// host_main before the platform starts.

#include <string>

// true when the lock is ours (root is created when missing); false with a
// one-line reason in *error ("<root> is in use by process <pid>", or why the
// lock file cannot be used).
bool root_lock_take(const std::string &root, std::string *error);
