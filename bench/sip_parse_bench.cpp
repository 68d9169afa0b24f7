// Parsing and printing of typical SIP messages: an INVITE with SDP, a
// REGISTER, and an SDP offer with several media, with the threads started
// and the locks live as in the running daemon; the INVITE also on 1 to 8
// threads at once, and once as before the threads start, for reference.
#include <benchmark/benchmark.h>

#include "base/mutex.h"
#include "net/ip_address.h"
#include "sip/sdp.h"
#include "sip/sip_message.h"
#include "sip/sip_message_print.h"

namespace {

// Times turning SIP and SDP text into sip_message and sdp objects, and printing a message back to
// text. The parse benchmarks build a new object on each pass, so its construction and destruction
// are both in the figure; the print benchmarks parse once before the loop, so only printing is
// timed. The initialiser of threads_started clears the global single_threaded before main as a
// side effect of its comma expression. Only parse_invite_single_threaded sets that flag again, and
// it must clear it before returning, because the benchmarks after it share it.
const bool threads_started = (single_threaded = false, true);

// The parse loop reads sdps[0].media[0] of this text without a check, so it must keep an SDP body
// with at least one m= line.
const char invite[] =
    "INVITE sip:42@pbx.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.20:5060;rport;branch=z9hG4bK-524287-1---a8f3b0e1c2d4\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:41@192.0.2.20:5060;transport=udp>\r\n"
    "To: <sip:42@pbx.example.com>\r\n"
    "From: \"Alice Example\" <sip:41@pbx.example.com>;tag=7f3a9c21\r\n"
    "Call-ID: NjY3NzI0ZTc4YzU5MDA0ZjQ3Y2E5ZjE0ZGQ3YjQ5NDE\r\n"
    "CSeq: 1 INVITE\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE\r\n"
    "Content-Type: application/sdp\r\n"
    "Supported: replaces, norefersub, 100rel\r\n"
    "User-Agent: Phone 1.2\r\n"
    "Content-Length: 229\r\n"
    "\r\n"
    "v=0\r\n"
    "o=- 1702345 1 IN IP4 192.0.2.20\r\n"
    "s=call\r\n"
    "c=IN IP4 192.0.2.20\r\n"
    "t=0 0\r\n"
    "m=audio 50000 RTP/AVP 9 0 8 101\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n"
    "a=sendrecv\r\n";

// The lifetime stands twice, as a parameter of Contact and as the Expires header; parse_register
// looks up the one in Contact, and also needs the Authorization header here.
const char register_request[] =
    "REGISTER sip:pbx.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.20:5060;rport;branch=z9hG4bK-524287-1---3b1b0e\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:41@192.0.2.20:5060;rinstance=6f8b6c0ff3a8d1a5>;expires=3600\r\n"
    "To: <sip:41@pbx.example.com>\r\n"
    "From: <sip:41@pbx.example.com>;tag=0a6e4ab0\r\n"
    "Call-ID: MzQ1NjdkYjM0ZTc4YzU5MDA0ZjQ3Y2E5ZjE0ZGQ3\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Expires: 3600\r\n"
    "User-Agent: Phone 1.2\r\n"
    "Authorization: Digest username=\"41\",realm=\"pbx.example.com\","
    "nonce=\"0123456789abcdef0123456789abcdef\",uri=\"sip:pbx.example.com\","
    "response=\"00112233445566778899aabbccddeeff\",algorithm=MD5\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// Three media sections: audio, video and fax image. In the first, the rtpmap of payload type 101
// comes after those of 9 and 18, so the lookup in parse_sdp_offer asks for the last of them.
const char offer[] =
    "v=0\r\no=- 4611731400430051336 2 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\n"
    "t=0 0\r\n"
    "m=audio 50000 RTP/SAVP 9 0 8 18 101\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"
    "a=rtpmap:9 G722/8000\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=ptime:20\r\na=sendrecv\r\n"
    "m=video 50002 RTP/AVP 96 97\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 profile-level-id=42e01f\r\na=rtpmap:97 VP8/90000\r\n"
    "m=image 50004 udptl t38\r\na=T38FaxVersion:0\r\na=T38MaxBitRate:14400\r\n";

adr_port destination() {
    adr_port a;
    // The length is passed because the second byte is zero and would end the text there if it were
    // read as a C string.
    a.ip = str("\xc0\x00\x02\x14", 4);
    a.port = 5060;
    return a;
}

// Parse and read what request dispatch reads of every INVITE.
void parse_and_read_invite(benchmark::State& state) {
    // Made once outside the loop, so that turning the character array into a str is not timed.
    str wire(invite);
    for (auto _ : state) {
        sip_message m{wire};
        benchmark::DoNotOptimize(uri_user(m.request_uri));
        benchmark::DoNotOptimize(sip_address_get_tag(m.from));
        benchmark::DoNotOptimize(sip_address_get_tag(m.to));
        benchmark::DoNotOptimize(uri_host(sip_address_uri(m.from)));
        benchmark::DoNotOptimize(m.sdps[0].media[0].port);
    }
    state.SetItemsProcessed(state.iterations());
}

void parse_invite(benchmark::State& state) {
    parse_and_read_invite(state);
}
// Runs on 1, 2, 4 and 8 threads. Wall time is used because a thread blocked on a lock burns no CPU
// time, so contention would hardly show in CPU time.
BENCHMARK(parse_invite)->ThreadRange(1, 8)->UseRealTime();

// The same before the threads start: every lock call returns at once.
void parse_invite_single_threaded(benchmark::State& state) {
    // The flag is global, so this benchmark must stay registered for one thread: others running
    // beside it would skip their locks too.
    single_threaded = true;
    parse_and_read_invite(state);
    single_threaded = false;
}
BENCHMARK(parse_invite_single_threaded);

void print_invite(benchmark::State& state) {
    sip_message m{str(invite)};
    transport_code udp;
    udp.code = 1;
    adr_port to = destination();
    for (auto _ : state)
        benchmark::DoNotOptimize(sip_message_print(m, to, udp, 0));
}
BENCHMARK(print_invite);

void parse_register(benchmark::State& state) {
    str wire(register_request);
    for (auto _ : state) {
        sip_message m{wire};
        benchmark::DoNotOptimize(sip_address_get_tag(m.from));
        benchmark::DoNotOptimize(sip_address_get_param(m.contact[0], "expires"));
        // Looked up by header name, unlike From and Contact, which are read from fields of the
        // message.
        benchmark::DoNotOptimize(sip_message_get_header(m, "Authorization"));
    }
}
BENCHMARK(parse_register);

void print_register(benchmark::State& state) {
    sip_message m{str(register_request)};
    transport_code udp;
    udp.code = 1;
    adr_port to = destination();
    for (auto _ : state)
        benchmark::DoNotOptimize(sip_message_print(m, to, udp, 0));
}
BENCHMARK(print_register);

void parse_sdp_offer(benchmark::State& state) {
    str text(offer);
    for (auto _ : state) {
        sdp s{text};
        benchmark::DoNotOptimize(sdp_media_get_rtpmap(s.media[0], 101));
    }
}
BENCHMARK(parse_sdp_offer);

}  // namespace
