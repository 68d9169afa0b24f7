// Outside programs run by the peer tests, and the files handed to them.
#pragma once

#include <string>

#include "base/str.h"

// A new file in /tmp holding the content; its path. The caller removes it.
std::string temp_file(const std::string& content);
// What the shell command writes to its standard output, without the line
// feeds at its end.
std::string run_command(const std::string& command);
// "ok" when xmllint reads the bytes as well-formed XML, else its complaint.
std::string xmllint_check(const str& document);
