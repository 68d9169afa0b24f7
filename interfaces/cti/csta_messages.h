// CSTA message framing, the answer writers every request operation uses,
// the reading of a request's child elements, and the lookups of devices and
// of a device's leg in a call.
#pragma once

#include <cstdint>

#include "base/str.h"

// The invoke id of messages sent unasked (events, the device list).
inline constexpr const char* csta_event_invoke_id = "9999";
// The largest message the 16-bit length can frame.
const int csta_max_frame = 65535;

// Two zero bytes, the total length (8 + the XML) big-endian, the four
// characters of the invoke id, the XML. Empty when the XML is too long for
// the length field (the caller answers or logs otherwise).
str csta_frame(const str& invoke_id, const str& xml);
// The invoke id of a request header (bytes 4 to 7).
str csta_invoke_id(const str& header);
// <CSTAErrorCode xmlns="ed4"><operation>OPERATION</operation></CSTAErrorCode>
// after the XML declaration, the operation escaped.
str csta_error_answer(const str& operation);
// The framed error answer with the invoke id of the header.
str csta_invalid_session_answer(const str& header, const str& operation);
// An empty positive response <NAME xmlns="ed4"/>, or with empty false its
// open start tag (the caller appends the content and the end tag).
str csta_response_head(const char* name, bool empty);
// Shorthands for operations: the framed error, and the framed empty response.
str csta_error_reply(const str& header, const char* operation);
str csta_response_reply(const str& header, const char* name);

// Reading a request: the children of the root's raw content, one by one in
// document order. name is the child's local name (prefix removed) in lower
// case, content its raw content (escapes not resolved). False at the end.
bool csta_next_child(str& rest, str& name, str& content);
// The text of a raw content with the entities decoded.
str csta_text(const str& raw);
// The decoded text of the last child named name (lower case), empty when
// absent; and its raw content, for children that hold children.
str csta_read_element(const str& content, const char* name);
str csta_read_raw(const str& content, const char* name);

// The account of a device "user@domain" (find_account_by_address); 0 when
// there is none or the text has no "@".
int csta_device_account(const str& device);
// The account's primary address "user@domain", as monitors store it.
str csta_device_of(int account);

// The leg of the device in the call whose Call-ID is call_id: the first leg,
// by ascending row id, of that call object whose ext is the device's
// account; 0 when there is none.
int32_t csta_find_connection(const str& call_id, const str& device);

// The ring count reported for a no-answer forwarding of that many seconds
// (cfn_timeout): the nearest whole count of 6-second rings, so that a count
// a client set reads back unchanged.
int csta_ring_count(const str& seconds);
