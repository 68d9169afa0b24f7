// Writing row files and index files without waiting for the disk.
//
// With the row journal open (the daemon opens it at start-up), a write or a
// removal costs the control thread no system call: it appends the file's
// new bytes, or its removal, to the journal, a file mapped into memory, so
// that the page cache keeps it when the process is killed. A background
// thread takes the journal half a second after the first change of a batch:
// it syncs the journal, writes each changed file (a private file beside it
// that then takes its name) or removes it, syncs the files and their
// folders, and only then drops the journal's records. A power cut loses at
// most the last second of changes; the next start applies what the journal
// still holds before the tables are read (open_row_journal). Until then the
// store's readers take a file's newest bytes from the journal
// (find_pending_row_file), and a folder is listed only once its changes are
// in place (settle_row_folder).
//
// Without a journal (tests, tools, or no room for it), each file is written
// in place before replace_row_file returns: its new content goes to a
// private file beside it, which then takes the file's name (the old file
// moves to the private name and stays until the new one is durable). The
// same background thread syncs those files in batches.
//
// The control thread never waits for that thread, except when the journal
// is full (rare, logged), before a file too large for the journal (it is
// then written directly, after the journal), and in the waits below.
#pragma once

#include <cstdint>

#include "base/str.h"

// Replaces folder/name by the bytes, creating the folder when missing.
// False, with a log line, when the old file stays as it was.
bool replace_row_file(const str& folder, const str& name, const char* data, int length);
// Removes folder/name; true when it is gone (also when it was missing).
bool remove_row_file(const str& folder, const str& name);

// Writes and removals counted from 1 as they return; the number of those
// known to be durable (in their files, synced).
uint64_t row_files_written();
uint64_t row_files_durable();
// Waits until the writes up to the given number are durable or the time is
// up; false on time-out. The background thread starts its batch at once.
bool wait_row_files_durable(uint64_t written, int timeout_ms);

// At start-up, before the tables are read, in the working directory: puts
// what the journal of an earlier run holds into the row files (in its
// order; a cut or damaged last record is left out), then starts this run's
// journal there. False, with a log line, when there is no room for it: the
// files are then written directly. Control thread only.
bool open_row_journal();
// Puts everything the journal holds into the files, makes it durable and
// ends the journal: later writes go directly to the files. For programs
// that move between working directories; the daemon keeps its journal.
void close_row_journal();

// What the journal holds for folder/name that its file may not have yet.
enum class pending_row_file { none, written, removed };
// The newest bytes of a written file point into the journal and stay valid
// until the next write. Control thread only.
pending_row_file find_pending_row_file(const str& folder, const char* name, const char*& data,
                                       int& length);
// Waits until every change handed over for the folder's files is in
// place, so that a listing of the folder shows it. Control thread only.
void settle_row_folder(const str& folder);
