// The administration operations of the SOAP interface, one function per Body
// element. Each takes the session it runs for and the raw content of its
// element, and returns the whole reply envelope (soap_admin.h); refusals are
// answered inside that envelope. Caller holds ctrl_run_mutex.
#pragma once

#include "interfaces/soap/soap_admin.h"

// Table access: DBSet, DBGet, DBSearch, DBIndex.
str soap_db_set(soap_session& s, const str& content);
str soap_db_get(soap_session& s, const str& content);
str soap_db_search(soap_session& s, const str& content);
str soap_db_index(soap_session& s, const str& content);

// Extensions: GetRegistrations, GetRegistrationCount,
// SetExtensionParameterRequest, ResetExtensionParameterRequest,
// CreateExtension, DeleteExtension.
str soap_get_registrations(soap_session& s, const str& content);
str soap_get_registration_count(soap_session& s, const str& content);
str soap_set_extension_parameter(soap_session& s, const str& content);
str soap_reset_extension_parameter(soap_session& s, const str& content);
str soap_create_extension(soap_session& s, const str& content);
str soap_delete_extension(soap_session& s, const str& content);

// Paging groups and dial plans: CreatePaging, DeletePaging, CreateDialplan,
// DeleteDialplan.
str soap_create_paging(soap_session& s, const str& content);
str soap_delete_paging(soap_session& s, const str& content);
str soap_create_dialplan(soap_session& s, const str& content);
str soap_delete_dialplan(soap_session& s, const str& content);

// Trunks: CreateTrunk, DeleteTrunk.
str soap_create_trunk(soap_session& s, const str& content);
str soap_delete_trunk(soap_session& s, const str& content);

// Credit and agents: AddCredit, AgentLogin, AgentLogout.
str soap_add_credit(soap_session& s, const str& content);
str soap_agent_login(soap_session& s, const str& content);
str soap_agent_logout(soap_session& s, const str& content);

// Registrations and domains: CountRegistrations (a bare reply, no
// envelope), CreateDomain, DeleteDomain.
str soap_count_registrations(soap_session& s, const str& content);
str soap_create_domain(soap_session& s, const str& content);
str soap_delete_domain(soap_session& s, const str& content);

// Accounts of every type: CreateAccount, ModifyAccount, DeleteAccount.
str soap_create_account(soap_session& s, const str& content);
str soap_modify_account(soap_session& s, const str& content);
str soap_delete_account(soap_session& s, const str& content);

// Scheduled conferences: ScheduleConference, ModifyConference,
// DeleteConference.
str soap_schedule_conference(soap_session& s, const str& content);
str soap_modify_conference(soap_session& s, const str& content);
str soap_delete_conference(soap_session& s, const str& content);

// Call referral: ReferCallRequest.
str soap_refer_call(soap_session& s, const str& content);

// The CSTA operations set the reply code, reason and text themselves
// (interfaces/cti/csta_soap.h).
