// The families of page commands, in the order the ssi chain tries them. Each
// runs the command and returns true when the name is one of its own (an
// administrator command counts only in an administrator's session), false
// to let the chain go on. Caller holds ctrl_run_mutex.
#pragma once

struct ssi_call;

// The names each family answers, ending with a null entry.
extern const char* const menu_command_names[];
extern const char* const text_command_names[];
extern const char* const variable_command_names[];
extern const char* const data_list_command_names[];
extern const char* const status_command_names[];
extern const char* const diagnostic_command_names[];
extern const char* const domain_command_names[];
extern const char* const trunk_command_names[];
extern const char* const select_list_command_names[];
extern const char* const admin_page_command_names[];

bool run_menu_command(ssi_call& call);
bool run_text_command(ssi_call& call);
bool run_variable_command(ssi_call& call);
bool run_data_list_command(ssi_call& call);
bool run_status_command(ssi_call& call);
bool run_diagnostic_command(ssi_call& call);
bool run_domain_command(ssi_call& call);
bool run_trunk_command(ssi_call& call);
bool run_select_list_command(ssi_call& call);
bool run_admin_page_command(ssi_call& call);

// The build date of the program, "Jan  5 2016 11:14:27"; its third word is
// the year.
extern const char* const program_build_date;
