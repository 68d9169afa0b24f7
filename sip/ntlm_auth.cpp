// NTLM carried in SIP headers for the Lync registrations: the security
// context of one Lync user, its answers to challenges, and the signature of
// each request it sends.
#include "sip/ntlm_auth.h"

#include <ctime>

#include "base/encoding.h"
#include "base/keywords.h"
#include "base/log.h"
#include "base/random.h"
#include "names/char_classes.h"
#include "sip/ntlm_crypto.h"
#include "sip/ntlmssp.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"

namespace {

const int context_lifetime_seconds = 28500;

str after_first_blank(const str& value) {
    int blank = str_find(value, str(" "));
    return blank < 0 ? str() : str_from(value, blank + 1);
}

void take_challenge_message(ntlm_security_context& context, const ntlm_challenge& c_in,
                            const str& user, const str& password) {
    ntlm_challenge c = c_in;
    context.outgoing_token = ntlm_authenticate_message(c, user, password);
    context.exported_session_key = ntlm_exported_session_key(c);
    // The keys of an earlier exchange never sign for this one.
    context.extended_session_security = ntlm_has_ess128(c);
    str_clear(context.client_signing_key);
    str_clear(context.client_sealing_key);
    if (context.extended_session_security) {
        ntlm_signing_keys(context.exported_session_key, context.client_signing_key,
                          context.client_sealing_key);
    }
}

void append_item(str& out, const str& item) {
    str_append_char(out, '<');
    str_append(out, item);
    str_append_char(out, '>');
}

}  // namespace

bool ntlm_answer_challenge(const str& value, const str& call_id, const str& user,
                           const str& password, str& result) {
    lync_registration* owner = nullptr;
    for (auto& entry : lync_users) {
        ntlm_security_context& c = entry.second.context;
        if (str_equals(c.registration_call_id, call_id) ||
            str_equals(c.presence_call_id, call_id)) {
            owner = &entry.second;
            break;
        }
    }
    if (!owner) return false;
    ntlm_security_context& context = owner->context;
    str params = after_first_blank(value);
    context.targetname = find_param_value(params, "targetname", ',');
    context.realm = find_param_value(params, "realm", ',');
    context.version = str_to_int(find_param_value(params, "version", ','));
    context.opaque = find_param_value(params, "opaque", ',');
    str gssapi = find_param_value(params, "gssapi-data", ',');
    uint64_t now = uint64_t(time(nullptr));
    if (context.state == 0) {
        str_clear(context.outgoing_token);
    } else if (context.state == 1) {
        if (!str_is_empty(gssapi)) {
            ntlm_challenge c(gssapi, now);
            if (c.valid) take_challenge_message(context, c, user, password);
        }
    } else {
        // An established context that meets a bare token answers it with
        // NTLMv2 as in the first exchange, and sends the new token with the
        // next request, since its keys change with it; anything else starts
        // over.
        ntlm_challenge c(params, now);
        if (!c.valid) {
            context.state = 0;
            str_clear(context.outgoing_token);
            str_clear(result);
            return true;
        }
        take_challenge_message(context, c, user, password);
        context.state = 1;
    }
    result = str_format("NTLM %s", owner->user);
    return true;
}

str ntlm_header_fields(const ntlm_security_context& context, const str& token, bool force) {
    str out("qop=\"auth\"");
    if (!str_is_empty(context.opaque)) {
        str_append_cstr(out, ", opaque=");
        str_append(out, quote_string(context.opaque));
    }
    str_append_cstr(out, ", realm=");
    str_append(out, quote_string(context.realm));
    str_append_cstr(out, ", targetname=");
    str_append(out, quote_string(context.targetname));
    if (force || !str_is_empty(token)) {
        str_append_cstr(out, ", gssapi-data=");
        str_append(out, quote_string(token));
    }
    if (context.version > 2) str_append(out, str_format(", version=%d", context.version));
    return out;
}

str ntlm_signed_text(sip_message& request, const str& protocol, const str& crand, int cnum,
                     const str& realm, const str& targetname, int version) {
    str out;
    append_item(out, protocol);
    append_item(out, crand);
    append_item(out, str_from_int(cnum));
    append_item(out, realm);
    append_item(out, targetname);
    append_item(out, request.call_id);
    append_item(out, str_from_unsigned(request.cseq));
    append_item(out, request.cseq_method);
    append_item(out, uri_print(sip_address_uri(request.from)));
    append_item(out, sip_address_get_tag(request.from));
    if (version > 2) append_item(out, uri_print(sip_address_uri(request.to)));
    append_item(out, sip_address_get_tag(request.to));
    if (version > 2) {
        str sip_uri, tel_uri;
        bool have_sip = false, have_tel = false;
        for (const char* name : {"p-asserted-identity", "p-preferred-identity"}) {
            for (const str& v : sip_message_header_values(request, name)) {
                sip_address a{v};
                uri& u = sip_address_uri(a);
                str scheme = uri_scheme(u);
                if (!have_sip &&
                    (str_equals_cstr(scheme, "sip") || str_equals_cstr(scheme, "sips"))) {
                    sip_uri = uri_print(u);
                    have_sip = true;
                } else if (!have_tel && str_equals_cstr(scheme, "tel")) {
                    tel_uri = uri_print(u);
                    have_tel = true;
                }
            }
        }
        append_item(out, sip_uri);
        append_item(out, tel_uri);
    }
    append_item(out, request.expires);
    if (!request.request) append_item(out, str_from_int(request.status));
    return out;
}

str ntlm_signature_fields(ntlm_security_context& context, sip_message& request) {
    if (context.version <= 3) return str();
    context.cnum++;
    str crand = hex_encode(random_bytes(4), false);
    str text = ntlm_signed_text(request, kw_ntlm, crand, context.cnum, context.realm,
                                context.targetname, context.version);
    str signature =
        context.extended_session_security
            ? ntlm_sign_ess(text, context.client_signing_key, context.client_sealing_key)
            : ntlm_sign_v1(text, context.exported_session_key);
    str out(", crand=");
    str_append(out, quote_string(crand));
    str_append(out, str_format(", cnum=\"%d\", response=", context.cnum));
    str_append(out, quote_string(signature));
    return out;
}

void ntlm_add_authorization(ntlm_security_context& context, sip_message& request) {
    time_ms now = time_ms_now();
    if (context.expiry == 0) {
        context.expiry = now;
        time_ms_add_seconds(context.expiry, context_lifetime_seconds);
    } else if (time_ms_lt(context.expiry, now)) {
        if (log_enabled(LOG_GENERAL, 7))
            log_add_message(LOG_GENERAL, 7, 0, str("NTLM security context has expired"), str());
        if (context.domain && log_enabled_domain(LOG_GENERAL, 7, context.domain))
            log_add_message(LOG_GENERAL, 7, context.domain,
                            str("NTLM security context has expired"), str());
        context.cnum = 0;
        context.state = 0;
        str_clear(context.outgoing_token);
        context.expiry = 0;
        request.challenges_answered = 0;
        return;
    }
    str value("NTLM ");
    if (context.state == 0) {
        str_append(value, ntlm_header_fields(context, context.outgoing_token, true));
        context.state = 1;
    } else if (context.state == 1) {
        str_append(value, ntlm_header_fields(context, context.outgoing_token, true));
        str_append(value, ntlm_signature_fields(context, request));
        context.state = 2;
    } else {
        str_append(value, ntlm_header_fields(context, str(), false));
        str_append(value, ntlm_signature_fields(context, request));
    }
    sip_message_add_header(request, kw_authorization, value);
}
