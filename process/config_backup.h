// Configuration backup and restore: the settings file and the 42 folders of
// the stored configuration as one tar archive, and the restore of such an
// archive, checked whole, staged and swapped in.
#pragma once

#include <list>

#include "base/str.h"

extern const char* const backup_trees[];
extern const int backup_tree_count;

// Builds the backup into out. The archive's size limit is the setting
// max_tar (0 or less: none); an archive that would pass it is not delivered:
// out is empty and false is returned, with a log line.
bool create_backup(std::list<str>& out);

// Restores an uploaded archive and re-initialises the system; false when the
// archive was refused (nothing was changed) or could not be swapped in.
// Caller holds ctrl_run_mutex.
bool restore_backup(const str& archive);
// The checks and the swap of restore_backup, without the reload and the
// restart. settings_came tells whether the archive held the settings file.
bool unpack_backup(const str& archive, bool& settings_came);

// Whether a row file or a settings file holds enciphered values.
bool row_file_has_enciphered_cells(const str& content);
bool settings_file_has_secrets(const str& content);
bool settings_file_has_random(const str& content);

// What the download offer of a backup says: it carries every secret of the
// system and the key that enciphers them.
str backup_secrets_notice();
