// The web server's part of start-up: its files (html folder, built-in file
// store, translations) and the built-in administrator's first password.
#pragma once

#include "base/str.h"

// The file of the built-in administrator's password made at first start, in
// the working directory.
extern const char* const admin_password_file;

// The html folder and the built-in store: korvane.dat of the working
// directory, else the one beside the program.
void read_web_files(const str& html_folder, const str& program);
// With an empty pw_pass: a random password, its digest saved in pw_pass and
// the password written once to admin_password_file (readable by the owner
// only). Caller holds ctrl_run_mutex or runs before the threads.
void ensure_admin_password();
