// The families of page commands, in the order the ssi chain tries them. Each
// runs the command and returns true when the name is one of its own (an
// administrator command counts only in an administrator's session), false
// to let the chain go on. Caller holds ctrl_run_mutex.
//
// The renderers behind the administration pages' commands also go by the
// names the web server's command descriptions give them; the code uses the
// names on the right:
//   domain_list_html            format_domain_table_rows
//   domains_json                format_domains_json
//   other_domains_select_html   format_other_domains_select
//   trunk_list_html             render_trunk_list
//   all_trunks_html             render_all_trunks
//   trunk_link_list_html        format_trunk_link_rows
//   trunk_text                  export_trunk_text
//   dial_plan_list_html         format_dial_plan_rows
//   dial_plan_link_list_html    format_dial_plan_link_rows
//   dial_plan_show_html         format_dial_plan_entry_form
//   dial_plan_csv               export_dial_plan_text
//   button_profile_csv          export_button_profile_text
//   address_book_html           render_address_book
//   synced_contacts_html        render_synced_contacts
//   load_address_book_form      load_adrbook_form
//   moh_table_rows              format_moh_rows
//   conference_schedule_html    conference_schedule_rows
//   button_list_html            format_button_profile_rows
//   button_table_html           format_button_editor_rows
//   call_list_html              call_list_rows
//   call_history_html           call_history_rows
//   call_objects_html           list_call_objects_html
#pragma once

#include "base/str.h"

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
extern const char* const button_command_names[];
extern const char* const data_row_command_names[];
extern const char* const personal_file_command_names[];
extern const char* const call_command_names[];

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
bool run_button_command(ssi_call& call);
bool run_data_row_command(ssi_call& call);
// "%d.%d": a count per 6-minute slot as a rate per second, rounded half up.
str format_traffic_figure(int m);
bool run_personal_file_command(ssi_call& call);
bool run_call_command(ssi_call& call);

// The build date of the program, "Jan  5 2016 11:14:27"; its third word is
// the year.
extern const char* const program_build_date;
