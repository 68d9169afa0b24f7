// The trunk operations of the SOAP administration interface: create or
// update a trunk from the fields of "CreateTrunk", and delete a trunk.
// Caller holds ctrl_run_mutex.
#pragma once

#include "accounts/form_session.h"
#include "base/str.h"

// The field names are the trunks columns in lower case, with "trunk" for the
// id of a trunk to update, which must exist in the session's domain. Returns
// the trunk id, 0 on failure ("dom_name" or "dom_exists" with "name" in the
// session).
int save_trunk_from_fields(form_session& session, str_map& fields);
// Deletes a trunk of the session's domain with its CO-line accounts and the
// dial-plan entries that use it; false for a trunk of no or another domain.
bool delete_trunk(form_session& session, int trunk_id);

// "CreateTrunk" and "DeleteTrunk" as the SOAP interface drives them, with
// the request's fields (names lower-cased, "name" and "domain" required).
// The domain is the one that has exactly that name: an unknown name is an
// error. CreateTrunk answers the new id (0 on failure); DeleteTrunk whether
// a trunk of that name was deleted.
int soap_create_trunk(str_map& fields);
bool soap_delete_trunk(const str_map& fields, form_session& session);
