/*
 * Shared inside the file API: path normalization and the per-task error value.
 */
#pragma once

#include <string>

// Normalizes PATH into "/a/b" form in OUT; 0, or the error value on failure.
int _ovra_fs_normalize(const char *path, std::string &out);
// Stores ERR as the calling task's file error and returns -1.
int _ovra_fs_fail(int err);
