// Domain export and import: one domain as a tar archive holding the domain
// document "domain.xml" and the files its rows refer to, each under a file
// number; rows refer to each other by name in the document, by id inside an
// exchange.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "base/str.h"
#include "base/text_utils.h"
#include "store/table.h"

typedef std::map<str, str, str_less_fn> tar_files;

// Builds the archive of the domain into out. Enciphered cells are written in
// clear, so that the target enciphers them with its own key. Caller holds
// ctrl_run_mutex.
bool export_domain(int32_t domain, std::list<str>& out);
// The domain document alone, with the attached files in number order.
str export_domain_document(int32_t domain, std::vector<str>& attached);
// Loads an archive into the existing domain. False, with nothing changed,
// when the archive cannot be read whole or holds no domain document.
bool import_domain(int32_t domain, const str& data);
// The import of one "users" element; the new account's id, 0 when refused.
int32_t import_account(int32_t domain, const str& content, const tar_files& files,
                       std::list<int32_t>& colines);

// "<name>" and every non-empty cell as "<column>text</column>" in column
// order, then "</name>"; an empty name writes the cells alone.
str row_to_xml(const cell_map& row, const char* name);
void xml_to_row(const str& text, cell_map& row);
void xml_to_row_and_children(const str& text, cell_map& row, const char* name, str_list& children);
void xml_to_row_and_lists(const str& text, cell_map& row, const char* n1, str_list& l1,
                          const char* n2, str_list& l2, const char* n3, str_list& l3);
// Writes the archive entry that the column names to path and sets the column
// to path; a number that names no non-empty entry empties the column.
bool restore_attached_file(const char* column, cell_map& row, const tar_files& files,
                           const str& path);

// What the download offer of a domain export says when the domain holds
// secrets (passwords, PINs); empty when it holds none.
str domain_export_secrets_notice(int32_t domain);
