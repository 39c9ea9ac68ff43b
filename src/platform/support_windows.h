// What the Windows sources of the platform layer share: paths turned into the wide strings the
// system takes, listed names turned back into the code page the program's arguments come in,
// the system handle behind a FileDescriptor, and hidden files made beside a target. Only the
// *_windows.cpp sources include it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace brisel {

// The byte that OpenForUpdate and OpenForReading lock: one byte far beyond the data of any
// file. Windows' byte-range locks are mandatory, so a lock over the data would make the reads
// of programs that take no lock fail; a lock out there orders the runs that take it and no one
// else, as an advisory lock does.
inline constexpr std::uint64_t WINDOWS_LOCK_OFFSET = std::uint64_t{1} << 62;

// The errno value that tells the system's error `code` (a GetLastError value) in the terms
// the program prints its reasons in: a sharing violation is EBUSY, a full disk ENOSPC, an
// error with no nearer value EIO.
[[nodiscard]] int ErrnoOfSystemError(DWORD code);

// Sets errno to ErrnoOfSystemError(GetLastError()), for a platform call that just failed.
void SetErrnoFromLastError();

// `path` as the system takes it: converted from the ANSI code page (the one the program's
// arguments come in), with the long-path prefix added when the full path is too long for the
// plain form. Empty when `path` is empty or not valid in that code page.
[[nodiscard]] std::wstring WidePath(const std::string& path);

// A listed name in the ANSI code page. A name that code page cannot hold exactly is given by
// its short name when the volume keeps one, so that it can still be opened; otherwise by the
// nearest the code page holds.
[[nodiscard]] std::string NarrowName(const wchar_t* name, const wchar_t* shortName);

// Opens `path` with `access` and `flags`, sharing it for reading, writing and deletion: a
// CreateFileW with OPEN_EXISTING. INVALID_HANDLE_VALUE on failure, GetLastError then telling
// why (ERROR_INVALID_NAME for a path WidePath refuses).
[[nodiscard]] HANDLE OpenPath(const std::string& path, DWORD access, DWORD flags);

// What the open `handle` is: kRegular for a disk file, kDirectory for a directory, kOther for
// a device or pipe, kMissing when the system does not tell.
[[nodiscard]] PathKind KindOfHandle(HANDLE handle);

// The handle behind `file`; INVALID_HANDLE_VALUE when it is not open.
[[nodiscard]] HANDLE HandleOf(const FileDescriptor& file);

// Puts `handle` into `file` as a descriptor of the C runtime, which then owns it; `flags` as
// _open_osfhandle takes them. Returns 0 on success, 1 on failure (the handle then closed).
[[nodiscard]] int AdoptHandle(HANDLE handle, int flags, FileDescriptor& file);

// Closes the descriptor `fd`, first releasing the update lock if it holds it. Returns 0 on
// success, 1 when the close reports an error.
[[nodiscard]] int CloseDescriptor(int fd);

// Creates a new hidden file for reading and writing beside `path`, under a name of "." and
// the name of `path` and a unique suffix, and opens it unshared. Fills `name` with its path as
// the system takes it and `file` with it. Returns 0 on success, 1 on failure (nothing left,
// errno telling why).
[[nodiscard]] int CreateHiddenBeside(const std::string& path, std::wstring& name,
                                     FileDescriptor& file);

// Sets the attributes of the open `file` (FILE_ATTRIBUTE_NORMAL clears them all). Returns 0 on
// success, 1 on failure (errno telling why).
[[nodiscard]] int SetAttributesOf(const FileDescriptor& file, DWORD attributes);

// A new temporary file for reading and writing as a binary C stream, in the user's temporary
// directory and deleted by the system when the stream closes. Null on failure.
[[nodiscard]] FileHandle OpenTemporaryStream();

}  // namespace brisel
