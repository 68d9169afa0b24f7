// Process-wide keyword constants: transport and scheme names, SIP words,
// reason phrases, content types, call model words, prompt and form names.
#pragma once

#include "base/str.h"

// The one table of keyword texts, in the order they are used by group:
// transports and schemes, languages, methods, header names, header values and
// tags, authentication, reason phrases, anonymous identity, event packages,
// content types, SDP, call model, settings keywords, prompts and media files,
// web pages and form fields, single characters.
#define KORVANE_KEYWORDS(X)                                                        \
    X(kw_udp, "udp")                                                               \
    X(kw_tcp, "tcp")                                                               \
    X(kw_tls, "tls")                                                               \
    X(kw_sip, "sip")                                                               \
    X(kw_sips, "sips")                                                             \
    X(kw_sip_colon, "sip:")                                                        \
    X(kw_transport_param, ";transport=")                                           \
    X(kw_transport, "transport")                                                   \
    X(kw_http, "http")                                                             \
    X(kw_https, "https")                                                           \
    X(kw_http_prefix, "http://")                                                   \
    X(kw_https_prefix, "https://")                                                 \
    X(kw_http_upper, "HTTP")                                                       \
    X(kw_soap, "soap")                                                             \
    X(kw_soaps, "soaps")                                                           \
    X(kw_tftp, "tftp")                                                             \
    X(kw_tftp_path, "tftp/")                                                       \
    X(kw_prov, "prov")                                                             \
    X(kw_provisioning, "provisioning")                                             \
    X(kw_localhost, "localhost")                                                   \
    X(kw_lo, "lo")                                                                 \
    X(kw_lang_en, "en")                                                            \
    X(kw_lang_de, "de")                                                            \
    X(kw_register, "REGISTER")                                                     \
    X(kw_post, "POST")                                                             \
    X(kw_get, "GET")                                                               \
    X(kw_from, "From")                                                             \
    X(kw_to, "To")                                                                 \
    X(kw_call_id, "Call-Id")                                                       \
    X(kw_cseq, "CSeq")                                                             \
    X(kw_via, "Via")                                                               \
    X(kw_route, "Route")                                                           \
    X(kw_record_route, "Record-Route")                                             \
    X(kw_contact, "Contact")                                                       \
    X(kw_expires_header, "Expires")                                                \
    X(kw_max_forwards, "Max-Forwards")                                             \
    X(kw_content_type, "Content-Type")                                             \
    X(kw_content_length, "Content-Length")                                         \
    X(kw_subject, "Subject")                                                       \
    X(kw_content_transfer_encoding, "Content-Transfer-Encoding")                   \
    X(kw_user_agent, "User-Agent")                                                 \
    X(kw_alert_info, "Alert-Info")                                                 \
    X(kw_call_info, "Call-Info")                                                   \
    X(kw_answer_mode, "Answer-Mode")                                               \
    X(kw_subscription_state, "Subscription-State")                                 \
    X(kw_remote_party_id, "Remote-Party-ID")                                       \
    X(kw_privacy_header, "Privacy")                                                \
    X(kw_reason, "Reason")                                                         \
    X(kw_p_preferred_identity, "P-Preferred-Identity")                             \
    X(kw_p_asserted_identity, "P-Asserted-Identity")                               \
    X(kw_p_charging_vector, "P-Charging-Vector")                                   \
    X(kw_sip_etag, "SIP-ETag")                                                     \
    X(kw_www_authenticate, "WWW-Authenticate")                                     \
    X(kw_authorization, "Authorization")                                           \
    X(kw_proxy_authenticate, "Proxy-Authenticate")                                 \
    X(kw_proxy_authorization, "Proxy-Authorization")                               \
    X(kw_authentication_info, "Authentication-Info")                               \
    X(kw_refer_to, "Refer-To")                                                     \
    X(kw_replaces, "Replaces")                                                     \
    X(kw_proxy_require, "Proxy-Require")                                           \
    X(kw_warning, "Warning")                                                       \
    X(kw_event, "Event")                                                           \
    X(kw_supported, "Supported")                                                   \
    X(kw_require, "Require")                                                       \
    X(kw_rack, "RAck")                                                             \
    X(kw_rseq, "RSeq")                                                             \
    X(kw_allow, "Allow")                                                           \
    X(kw_allow_events, "Allow-Events")                                             \
    X(kw_accept, "Accept")                                                         \
    X(kw_retry_after, "Retry-After")                                               \
    X(kw_diversion, "Diversion")                                                   \
    X(kw_in_reply_to, "In-Reply-To")                                               \
    X(kw_compact_from, "f")                                                        \
    X(kw_compact_to, "t")                                                          \
    X(kw_compact_call_id, "i")                                                     \
    X(kw_compact_content_type, "c")                                                \
    X(kw_compact_content_length, "l")                                              \
    X(kw_compact_contact, "m")                                                     \
    X(kw_compact_via, "v")                                                         \
    X(kw_allow_value, "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE")      \
    X(kw_supported_value, "100rel, replaces, norefersub")                          \
    X(kw_100rel, "100rel")                                                         \
    X(kw_refer, "refer")                                                           \
    X(kw_eventlist, "eventlist")                                                   \
    X(kw_outbound, "outbound")                                                     \
    X(kw_nortel_firewall, "com.nortelnetworks.firewall")                           \
    X(kw_active_expires, "active;expires=")                                        \
    X(kw_terminated_noresource, "terminated;reason=noresource")                    \
    X(kw_branch, "branch")                                                         \
    X(kw_received, "received")                                                     \
    X(kw_rport, "rport")                                                           \
    X(kw_maddr, "maddr")                                                           \
    X(kw_lr, "lr")                                                                 \
    X(kw_path, "path")                                                             \
    X(kw_expires, "expires")                                                       \
    X(kw_reg_id, "reg-id")                                                         \
    X(kw_privacy, "privacy")                                                       \
    X(kw_x_pbx_config, "x-pbx-config")                                             \
    X(kw_digest, "Digest")                                                         \
    X(kw_ntlm, "NTLM")                                                             \
    X(kw_response, "response")                                                     \
    X(kw_nonce, "nonce")                                                           \
    X(kw_username, "username")                                                     \
    X(kw_realm, "realm")                                                           \
    X(kw_uri, "uri")                                                               \
    X(kw_qop, "qop")                                                               \
    X(kw_opaque, "opaque")                                                         \
    X(kw_nextnonce, "nextnonce")                                                   \
    X(kw_auth, "auth")                                                             \
    X(kw_trying, "Trying")                                                         \
    X(kw_ringing, "Ringing")                                                       \
    X(kw_session_progress, "Session Progress")                                     \
    X(kw_ok, "Ok")                                                                 \
    X(kw_accepted, "Accepted")                                                     \
    X(kw_request_terminated, "Request Terminated")                                 \
    X(kw_call_completed_elsewhere, "Call Completed Elsewhere")                     \
    X(kw_busy_here, "Busy Here")                                                   \
    X(kw_permission_denied, "Permission Denied")                                   \
    X(kw_forbidden, "Forbidden")                                                   \
    X(kw_authentication_required, "Authentication Required")                       \
    X(kw_not_found, "Not Found")                                                   \
    X(kw_not_available, "Not Available")                                           \
    X(kw_too_many_registrations, "Too Many Registrations")                         \
    X(kw_bad_event, "Bad Event")                                                   \
    X(kw_registration_not_possible, "Registration Not Possible")                   \
    X(kw_line_unavailable, "Line Unavailable")                                     \
    X(kw_service_unavailable, "Service Unavailable")                               \
    X(kw_temporarily_unavailable, "Temporarily Unavailable")                       \
    X(kw_request_timeout, "Request Timeout")                                       \
    X(kw_not_implemented, "Not Implemented")                                       \
    X(kw_transaction_does_not_exist, "Call/Transaction Does Not Exist")            \
    X(kw_loop_detected, "Loop Detected")                                           \
    X(kw_unsupported_media_type, "Unsupported Media Type")                         \
    X(kw_already_exists, "Already Exists")                                         \
    X(kw_black_listed_number, "Black listed Number")                               \
    X(kw_anonymous, "anonymous")                                                   \
    X(kw_anonymous_from, "\"Anonymous\" <sip:anonymous@anonymous.invalid>")        \
    X(kw_message_summary, "message-summary")                                       \
    X(kw_xml_message_summary, "xml-message-summary")                               \
    X(kw_dialog, "dialog")                                                         \
    X(kw_presence, "presence")                                                     \
    X(kw_presence_winfo, "presence.winfo")                                         \
    X(kw_as_feature_event, "as-feature-event")                                     \
    X(kw_application_sdp, "application/sdp")                                       \
    X(kw_application_dialog_info, "application/dialog-info+xml")                   \
    X(kw_application_simple_message_summary, "application/simple-message-summary") \
    X(kw_application_xml_message_summary, "application/xml-message-summary")       \
    X(kw_application_buttons, "application/x-buttons")                             \
    X(kw_application_dtmf_relay, "application/dtmf-relay")                         \
    X(kw_application_soap_xml, "application/soap+xml")                             \
    X(kw_application_form_urlencoded, "application/x-www-form-urlencoded")         \
    X(kw_multipart, "multipart")                                                   \
    X(kw_multipart_mixed, "multipart/mixed")                                       \
    X(kw_text_xml, "text/xml")                                                     \
    X(kw_text_plain, "text/plain")                                                 \
    X(kw_text_plain_ascii, "text/plain;charset=\"us-ascii\"")                      \
    X(kw_text_html_utf8, "text/html;charset=\"utf-8\"")                            \
    X(kw_image_bmp, "image/bmp")                                                   \
    X(kw_image_png, "image/png")                                                   \
    X(kw_base64, "base64")                                                         \
    X(kw_8bit, "8bit")                                                             \
    X(kw_sdp_attribute, "a=")                                                      \
    X(kw_sendrecv, "sendrecv")                                                     \
    X(kw_recvonly, "recvonly")                                                     \
    X(kw_sendonly, "sendonly")                                                     \
    X(kw_inactive, "inactive")                                                     \
    X(kw_rtpmap, "rtpmap")                                                         \
    X(kw_ptime, "ptime")                                                           \
    X(kw_rtcp, "rtcp")                                                             \
    X(kw_rtcp_xr, "rtcp-xr")                                                       \
    X(kw_telephone_event, "telephone-event")                                       \
    X(kw_aes_cm_128_hmac_sha1_80, "AES_CM_128_HMAC_SHA1_80")                       \
    X(kw_aes_cm_128_hmac_sha1_32, "AES_CM_128_HMAC_SHA1_32")                       \
    X(kw_aes_cm_128_hmac_sha1_0, "AES_CM_128_HMAC_SHA1_0")                         \
    X(kw_mailbox, "mailbox")                                                       \
    X(kw_attendant, "attendant")                                                   \
    X(kw_caller, "caller")                                                         \
    X(kw_extcall, "extcall")                                                       \
    X(kw_hunt, "hunt")                                                             \
    X(kw_acd, "acd")                                                               \
    X(kw_hoot, "hoot")                                                             \
    X(kw_orbit, "orbit")                                                           \
    X(kw_conference, "conference")                                                 \
    X(kw_starcode, "starcode")                                                     \
    X(kw_srvflag, "srvflag")                                                       \
    X(kw_ivrnode, "ivrnode")                                                       \
    X(kw_idle, "idle")                                                             \
    X(kw_ringback, "ringback")                                                     \
    X(kw_alerting, "alerting")                                                     \
    X(kw_connected, "connected")                                                   \
    X(kw_terminated, "terminated")                                                 \
    X(kw_onhold, "onhold")                                                         \
    X(kw_holding, "holding")                                                       \
    X(kw_seized, "seized")                                                         \
    X(kw_confirmed, "confirmed")                                                   \
    X(kw_redirected, "redirected")                                                 \
    X(kw_normal, "normal")                                                         \
    X(kw_barge, "barge")                                                           \
    X(kw_teach, "teach")                                                           \
    X(kw_listen, "listen")                                                         \
    X(kw_cancel, "cancel")                                                         \
    X(kw_bye, "bye")                                                               \
    X(kw_reject, "reject")                                                         \
    X(kw_busy, "busy")                                                             \
    X(kw_oneway, "oneway")                                                         \
    X(kw_nomedia, "nomedia")                                                       \
    X(kw_duration, "duration")                                                     \
    X(kw_timeout, "timeout")                                                       \
    X(kw_resource, "resource")                                                     \
    X(kw_answer_nr, "NR")                                                          \
    X(kw_answer_rg, "RG")                                                          \
    X(kw_wakeup, "wakeup")                                                         \
    X(kw_callback, "callback")                                                     \
    X(kw_cell_callback, "cell_callback")                                           \
    X(kw_conf_join, "conf_join")                                                   \
    X(kw_record, "record")                                                         \
    X(kw_page, "page")                                                             \
    X(kw_dnd, "dnd")                                                               \
    X(kw_login, "login")                                                           \
    X(kw_cell, "cell")                                                             \
    X(kw_redirect, "redirect")                                                     \
    X(kw_in, "in")                                                                 \
    X(kw_out, "out")                                                               \
    X(kw_coline_incoming, "i")                                                     \
    X(kw_coline_outgoing, "o")                                                     \
    X(kw_black, "black")                                                           \
    X(kw_white, "white")                                                           \
    X(kw_all, "all")                                                               \
    X(kw_ask, "ask")                                                               \
    X(kw_always, "always")                                                         \
    X(kw_only_5xx, "only_5xx")                                                     \
    X(kw_except_busy, "except_busy")                                               \
    X(kw_unreg, "unreg")                                                           \
    X(kw_specify, "specify")                                                       \
    X(kw_on, "on")                                                                 \
    X(kw_off, "off")                                                               \
    X(kw_attach, "attach")                                                         \
    X(kw_plain, "plain")                                                           \
    X(kw_none, "none")                                                             \
    X(kw_read, "read")                                                             \
    X(kw_delete, "delete")                                                         \
    X(kw_keep, "keep")                                                             \
    X(kw_system, "system")                                                         \
    X(kw_tape, "tape")                                                             \
    X(kw_tcp_socket, "tcp_socket")                                                 \
    X(kw_personal, "personal")                                                     \
    X(kw_multicast, "multicast")                                                   \
    X(kw_check_sync_reboot, "check-sync;reboot=true")                              \
    X(kw_check_sync_no_reboot, "check-sync;reboot=false")                          \
    X(kw_ringback_wav, "$t/ringback.wav")                                          \
    X(kw_noise_wav, "$m/noise.wav")                                                \
    X(kw_dingdong_wav, "$m/dingdong.wav")                                          \
    X(kw_dongding_wav, "$m/dongding.wav")                                          \
    X(kw_mb_beep_wav, "$m/mb_beep.wav")                                            \
    X(kw_bi_charge1_wav, "$m/bi_charge1.wav")                                      \
    X(kw_bi_charge3_wav, "$m/bi_charge3.wav")                                      \
    X(kw_bi_press_0_wav, "$a/bi_press_0.wav")                                      \
    X(kw_bi_press_1_wav, "$a/bi_press_1.wav")                                      \
    X(kw_bi_press_2_wav, "$a/bi_press_2.wav")                                      \
    X(kw_bi_press_3_wav, "$a/bi_press_3.wav")                                      \
    X(kw_bi_press_4_wav, "$a/bi_press_4.wav")                                      \
    X(kw_bi_press_5_wav, "$a/bi_press_5.wav")                                      \
    X(kw_bi_press_6_wav, "$a/bi_press_6.wav")                                      \
    X(kw_bi_press_7_wav, "$a/bi_press_7.wav")                                      \
    X(kw_bi_press_8_wav, "$a/bi_press_8.wav")                                      \
    X(kw_bi_press_9_wav, "$a/bi_press_9.wav")                                      \
    X(kw_bi_press_star_wav, "$a/bi_press_star.wav")                                \
    X(kw_bi_minus_wav, "$a/bi_minus.wav")                                          \
    X(kw_bi_from_wav, "$a/bi_from.wav")                                            \
    X(kw_ex_your_credit_wav, "$a/ex_your_credit.wav")                              \
    X(kw_ex_hangup_wav, "$a/ex_hangup.wav")                                        \
    X(kw_mb_callback_number_wav, "$a/mb_callback_number.wav")                      \
    X(kw_pb_hold_redirect_wav, "$a/pb_hold_redirect.wav")                          \
    X(kw_space5, "space5")                                                         \
    X(kw_space10, "space10")                                                       \
    X(kw_space20, "space20")                                                       \
    X(kw_space50, "space50")                                                       \
    X(kw_moh_wav, "moh.wav")                                                       \
    X(kw_wavein, "wavein")                                                         \
    X(kw_rtp, "rtp")                                                               \
    X(kw_wav_extension, ".wav")                                                    \
    X(kw_bmp_extension, ".bmp")                                                    \
    X(kw_recordings, "recordings")                                                 \
    X(kw_images, "images")                                                         \
    X(kw_message_wav, "message.wav")                                               \
    X(kw_playback_wav, "playback.wav")                                             \
    X(kw_playpage_wav, "playpage.wav")                                             \
    X(kw_playrec_wav, "playrec.wav")                                               \
    X(kw_x_cgi, "x.cgi")                                                           \
    X(kw_performance, "performance")                                               \
    X(kw_remote_call_htm, "remote_call.htm")                                       \
    X(kw_call_state_htm, "call_state.htm")                                         \
    X(kw_certificate_cert, "certificate.cert")                                     \
    X(kw_notfound, "notfound")                                                     \
    X(kw_empty_braces, "{}")                                                       \
    X(kw_domain, "domain")                                                         \
    X(kw_user, "user")                                                             \
    X(kw_phone, "phone")                                                           \
    X(kw_lang, "lang")                                                             \
    X(kw_date, "date")                                                             \
    X(kw_id, "id")                                                                 \
    X(kw_name, "name")                                                             \
    X(kw_display, "display")                                                       \
    X(kw_password, "password")                                                     \
    X(kw_filename, "filename")                                                     \
    X(kw_file, "file")                                                             \
    X(kw_host, "host")                                                             \
    X(kw_scheme, "scheme")                                                         \
    X(kw_search, "search")                                                         \
    X(kw_maxlen, "maxlen")                                                         \
    X(kw_queue, "queue")                                                           \
    X(kw_dest, "dest")                                                             \
    X(kw_src, "src")                                                               \
    X(kw_msg, "msg")                                                               \
    X(kw_trunk, "trunk")                                                           \
    X(kw_dialplan, "dialplan")                                                     \
    X(kw_button, "button")                                                         \
    X(kw_delalias, "delalias")                                                     \
    X(kw_view_type, "view_type")                                                   \
    X(kw_login_name, "login_name")                                                 \
    X(kw_login_id, "login_id")                                                     \
    X(kw_login_domain, "login_domain")                                             \
    X(kw_ip, "ip")                                                                 \
    X(kw_alias_hint, "alias_hint")                                                 \
    X(kw_check_hint, "check_hint")                                                 \
    X(kw_wav_hint, "wav_hint")                                                     \
    X(kw_image_hint, "image_hint")                                                 \
    X(kw_update_hint, "update_hint")                                               \
    X(kw_max_accounts, "max_accounts")                                             \
    X(kw_max_extensions, "max_extensions")                                         \
    X(kw_max_calls, "max_calls")                                                   \
    X(kw_max_regs, "max_regs")                                                     \
    X(kw_selected_attribute, " selected=\"selected\"")                             \
    X(kw_star, "*")                                                                \
    X(kw_hash, "#")                                                                \
    X(kw_plus, "+")                                                                \
    X(kw_minus, "-")                                                               \
    X(kw_slash, "/")                                                               \
    X(kw_colon, ":")

#define KORVANE_DECLARE_KEYWORD(name, text) extern const str name;
KORVANE_KEYWORDS(KORVANE_DECLARE_KEYWORD)
#undef KORVANE_DECLARE_KEYWORD

// Raw addresses in the network layer's form: 4 or 16 bytes, network order.
extern const str ipv4_any_address;       // 0.0.0.0
extern const str ipv6_any_address;       // ::
extern const str ipv6_loopback_address;  // ::1
extern const str ipv4_loopback_address;  // 127.0.0.1
// A globally routable destination towards which the system finds its own
// outward-facing local address; nothing is ever sent to it.
extern const str ipv4_reference_address;
