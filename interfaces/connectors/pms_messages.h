// The hotel link's message layer (UHLL): frames with their check byte, the
// 15-character header, numbered fields, the acknowledgement, the value
// tables and the three messages the exchange sends. Callers hold
// ctrl_run_mutex.
#pragma once

#include <map>

#include "base/str.h"

struct pms_link;

// The link's "UHLL: " lines: category WEBSERVER, level 8, system log only.
bool pms_log_enabled();
void pms_log(const str& line);

// A fixed table of value texts indexed from 0 with a default.
struct pms_enumeration {
    const char* const* texts;
    int count;
    int fallback;
};

extern const pms_enumeration pms_message_kind;
extern const pms_enumeration pms_room_status;
extern const pms_enumeration pms_language;
extern const pms_enumeration pms_class_of_service;
extern const pms_enumeration pms_dnd_state;
extern const pms_enumeration pms_inhibit;
extern const pms_enumeration pms_read_state;
extern const pms_enumeration pms_vip_status;

// The number when it is in the table, else the default.
int pms_number_check(const pms_enumeration& e, int number);
int pms_set_from_number(const pms_enumeration& e, int number);
// The index of the first text equal to it (case-sensitive), else the default.
int pms_index_of_text(const pms_enumeration& e, const str& text);
int pms_set_from_text(const pms_enumeration& e, const str& text);
str pms_text(const pms_enumeration& e, int value);

// The process's sequence numbers: 1 to 9999, then 1 again.
int pms_next_sequence();
// The header of a message from the exchange: type, our DMM ("rln" for a
// DMM that is not three bytes), "00" and the two numbers.
str pms_header(const pms_link& link, int type, int first, int second);
// Number, byte length and value; a value is cut to the 999 bytes the
// length can count.
str pms_encode_field(int number, const str& value);
// Takes the first field off the front of the list. False, with the list
// emptied, when the list holds no whole field: it is empty, shorter than a
// field's six digits, or its length is negative or runs past the end.
bool pms_decode_field(str& list, int& number, str& value);
// Every field of the list by number, the last of a repeated number kept.
std::map<int, str> pms_fields(const str& list);

// The frame of a message text: STX, text, ETX and the check byte.
str pms_frame(const str& text);
// The check byte of a text: the exclusive-or of its bytes and the ETX.
unsigned char pms_check_byte(const str& text);
// A receive buffer holds at most this much of an unfinished frame.
const int pms_buffer_limit = 64 * 1024;
enum class pms_scan { none, frame, bad_check };
// Takes the next frame off the front of the buffer: its text, or a frame
// whose check byte is wrong (dropped); none when no whole frame is there
// yet. Bytes before the frame's STX go with it; an STX inside restarts it.
pms_scan pms_next_frame(str& buffer, str& text);
// Keeps an unfinished frame within pms_buffer_limit: beyond it the buffer
// restarts at the next STX (or empties). True when bytes were dropped.
bool pms_bound_buffer(str& buffer);

// Frames the text and queues it on the link's connection; false when the
// link has no connection that takes it.
bool pms_send(pms_link& link, const str& text);
// One received message: acknowledged (unless it is an acknowledgement),
// then handled by its type.
void pms_receive_message(pms_link& link, const str& text);

bool pms_send_room_status(pms_link& link, const str& station, const str& status);
bool pms_send_dnd(pms_link& link, const str& station, const str& state);
bool pms_send_call_record(pms_link& link, const str& remote, const str& charge, const str& station,
                          const str& date, const str& time, const str& duration);
