// What the pages bring in as files and bulk data: a configuration restore,
// uploaded files, certificates, page templates, plug-and-play parameters
// and address-book imports. Caller holds ctrl_run_mutex.
#pragma once

struct form_action;

void restore_from_archive(form_action& a);
void save_pnp_parameters(form_action& a);
void import_certificate(form_action& a);
void delete_certificate(form_action& a);
void upload_file(form_action& a);
void save_page_template(form_action& a);
void import_adrbook_csv(form_action& a);
