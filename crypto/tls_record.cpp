// The record layer of the TLS/DTLS engine: framing of received bytes into
// records, their protection in both directions, alerts and logging.
#include "crypto/tls_record.h"

#include <cstring>

#include "base/encoding.h"
#include "base/format.h"
#include "base/log.h"
#include "crypto/dtls.h"
#include "crypto/hmac.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/tls_handshake.h"

namespace {

// Largest plaintext fragment, and the largest protected one: 2^14 plus
// room for the protection (RFC 5246 section 6.2).
const int max_plaintext = 16384;
const int max_fragment = max_plaintext + 2048;

const int alert_unexpected_message = 10;
const int alert_record_overflow = 22;

// These are the four types that process_record dispatches: 20 change cipher spec, 21 alert, 22
// handshake, 23 application data.
bool known_content_type(int type) {
    return type >= 20 && type <= 23;
}

// Hands over a buffer of the connection and leaves it empty, so that tls_receive and tls_send
// return each byte once.
str take(str& s) {
    str out = s;
    str_clear(s);
    return out;
}

// Big-endian, as lengths stand on the wire: 16384 gives 0x40 0x00. Bits above the low 16 are lost.
str two_bytes(int v) {
    return str_bytes(uint8_t(v >> 8), uint8_t(v));
}

// What the MAC or the AEAD tag covers besides the content: sequence, type,
// version and content length.
str protected_header(const str& seq, int type, const str& version, int length) {
    // With an 8-byte sequence this makes 8 + 1 + 2 + 2 = 13 bytes, the length the GCM calls below
    // pass as a constant.
    return seq + str_bytes(uint8_t(type), str_char_at(version, 0), str_char_at(version, 1)) +
           two_bytes(length);
}

// Masks: all ones when the condition holds, without branches; the values
// compared here are far below 2^31.
inline uint32_t mask_lt(uint32_t a, uint32_t b) {
    // The subtraction wraps when a < b and sets the top bit: 3 - 5 is 0xfffffffe, its top bit is
    // 1, and 0 - 1 gives all ones.
    return 0u - ((a - b) >> 31);
}
inline uint32_t mask_le(uint32_t a, uint32_t b) {
    return ~mask_lt(b, a);
}
inline uint32_t mask_eq(uint32_t a, uint32_t b) {
    uint32_t x = a ^ b;
    // For a nonzero x either x or its negation has the top bit set, so the shift gives 1 and the
    // xor turns it into 0. Only x == 0 ends as all ones.
    return 0u - (((x | (0u - x)) >> 31) ^ 1);
}

// TLS 1.0 CBC record check: padding and HMAC-SHA1 in one pass whose time
// does not depend on the padding length or on where the first fault is.
// Returns the content length, or -1 for a bad record.
int check_cbc_record(const str& secret, const str& seq, int type, const str& version,
                     const uint8_t* p, int n) {
    const int mac_length = 20;
    // The smallest record holds the MAC and the padding length byte. The length is visible on the
    // wire anyway, so this early return tells nothing about the content.
    if (n < mac_length + 1 || n % 16 != 0) return -1;
    // The last byte gives the padding length, not counting itself; the pad bytes before it must
    // have the same value.
    uint32_t pad = p[n - 1];
    // Padding, its length byte and the MAC have to fit in the record: with n = 32, pad may be 11
    // at most.
    uint32_t good = mask_le(pad + 1 + mac_length, uint32_t(n));
    // The length byte cannot exceed 255, so the padding and that byte lie within the last 256
    // bytes. The scan covers that whole range whatever pad says.
    int scan = n < 256 ? n : 256;
    for (int j = 0; j < scan; j++) {
        // j counts back from the last byte, so positions 0 to pad are padding. A wrong value there
        // clears good; bytes further in are read too but have no effect.
        uint32_t in_padding = mask_le(uint32_t(j), pad);
        good &= ~(in_padding & ~mask_eq(p[n - 1 - j], pad));
    }
    // A bad padding is treated as none, so the MAC is still computed.
    pad &= good;
    // For n = 64 and pad = 11 the content is 64 - 11 - 1 - 20 = 32 bytes. With pad forced to 0
    // after a fault the length is n - 21, which the check on entry keeps from being negative.
    int length = n - int(pad) - 1 - mac_length;
    str header = protected_header(seq, type, version, length);
    str expected = hmac_sha1(secret, header + str(p, length));
    // Equalise the hash work with the longest possible content.
    int max_length = n - 1 - mac_length;
    // Counts the 64-byte blocks of the inner HMAC hash: key block, 13 header bytes, content and at
    // least 9 bytes of SHA-1 padding, rounded up. For n = 64 and length = 32 that is 181 / 64 = 2
    // blocks, against 192 / 64 = 3 for the longest content of 43, so one filler block is hashed.
    int blocks_done = (64 + 13 + length + 9 + 63) / 64;
    int blocks_max = (64 + 13 + max_length + 9 + 63) / 64;
    sha1_context dummy;
    sha1_init(dummy);
    uint8_t filler[64] = {0};
    for (int b = 0; b < blocks_max - blocks_done; b++)
        sha1_update(dummy, filler, 64);
    // Copy the MAC out of its varying position by scanning every candidate.
    uint8_t mac[mac_length] = {0};
    // The padding moves the MAC by at most 255 bytes from its last possible position, so earlier
    // starts need no look. For n = 320 the candidates run from 44 to 299.
    int first = max_length - 255 > 0 ? max_length - 255 : 0;
    for (int start = first; start <= max_length; start++) {
        // All ones for the one start that equals length; the other candidates only OR zeros into
        // mac. The highest index read is max_length + 19 = n - 2.
        uint32_t here = mask_eq(uint32_t(start), uint32_t(length));
        for (int i = 0; i < mac_length; i++)
            mac[i] |= uint8_t(p[start + i] & here);
    }
    const uint8_t* e = reinterpret_cast<const uint8_t*>(str_data(expected));
    // Collects the differences of all 20 bytes instead of stopping at the first one, which would
    // show how much of the MAC matched.
    uint32_t difference = 0;
    for (int i = 0; i < mac_length; i++)
        difference |= uint32_t(mac[i] ^ e[i]);
    good &= mask_eq(difference, 0);
    // Padding and MAC faults end in the same -1, so the caller cannot answer them differently.
    return good ? length : -1;
}

// Common end of a record that failed its protection check. On a stream the fatal alert 20 also
// marks the connection failed; with DTLS only record_rejected remains as a trace. The callers
// return right after it, so nothing of the record is dispatched and read_seq does not advance.
void bad_record(tls_connection& c) {
    c.record_rejected = 1;
    if (c.datagram) return;  // DTLS drops bad records silently
    tls_log(c, 3, str_format("%sBad Record Mac", c.log_prefix));
    send_alert(c, 20, 2);
}

// Separates an orderly close from other alerts. Closure is answered but sets neither
// alert_received nor failed; other alerts set alert_received, and only level 2 also stops the
// connection. A body too short for both bytes is ignored.
void process_alert(tls_connection& c, const str& body) {
    if (str_length(body) < 2) return;
    int level = str_char_at(body, 0);
    int description = str_char_at(body, 1);
    if (level == 1 && description == 0) {
        tls_log(c, 8, str_format("%sReceived closure alert", c.log_prefix));
        // send_alert sets close_sent for this alert, so a second closure from the peer is not
        // answered again.
        if (!c.close_sent) send_alert(c, 0, 1);
        return;
    }
    tls_log(c, 5, str_format("%sAlert(%d, %d)", c.log_prefix, level, description));
    c.alert_received = 1;
    if (level == 2) c.failed = 1;  // a fatal alert ends the connection
}

}  // namespace

security_parameters::security_parameters()
    : client(0), cipher(0), block_size(1), block_cipher(0), mac(0) {}

tls_connection::tls_connection()
    : dtls_started(0),
      srtp_keys_ready(0),
      flight_ready(0),
      retransmit_interval(1),
      datagram(0),
      next_message_seq(0),
      flight_count(0),
      last_message_seq(-1),
      state(0),
      check_certificate(1),
      session_cache(0),
      finished_pending(1),
      established(0),
      read_active(0),
      write_active(0),
      failed(0),
      log_domain(0),
      request_client_certificate(0),
      alert_received(0),
      close_sent(0),
      extended_master_secret(0),
      secure_renegotiation(0),
      ecdhe_group(0),
      peer_sent_certificate(0) {
    // The reset also gives the counters their fixed widths, so a new connection starts with the
    // same protocol state as one that is reused.
    tls_reset(*this);
}

// Puts the connection back before any handshake, as a stream and without protection. It also
// clears the names, flags, log domain and log prefix, so the tls_set_ functions and the choice of
// datagram have to come after it.
void tls_reset(tls_connection& c) {
    c.datagram = 0;
    c.dtls_started = 0;
    c.srtp_keys_ready = 0;
    // The counters are filled with zeros rather than cleared, because counter_increment keeps the
    // length it finds and would leave an empty string empty. In DTLS the 2-byte epoch and the
    // 6-byte sequence together form the 8 bytes of write_seq.
    c.write_epoch = str_repeat('\0', 2);
    c.read_epoch = str_repeat('\0', 2);
    c.replay_highest = 0;
    c.replay_seen = 0;
    c.record_rejected = 0;
    c.write_sequence = str_repeat('\0', 6);
    c.other_epoch_sequence = str_repeat('\0', 6);
    c.next_message_seq = 0;
    c.flight_count = 0;
    c.last_message_seq = -1;
    c.flight.clear();
    str_clear(c.srtp_profile);
    str_clear(c.srtp_mki);
    str_clear(c.peer_fingerprint);
    str_clear(c.record_input);
    str_clear(c.plain_pending);
    str_clear(c.record_output);
    str_clear(c.plain_received);
    c.retransmit_interval = 1;
    c.flight_ready = 0;
    c.own_chain.clear();
    str_clear(c.own_key);
    c.own_rsa = rsa_key();
    c.server_certificate = tls_certificate_info();
    c.client_certificate = tls_certificate_info();
    c.read_aes = aes_context();
    c.write_aes = aes_context();
    c.read_gcm = gcm_context();
    c.write_gcm = gcm_context();
    str_clear(c.read_iv);
    str_clear(c.write_iv);
    c.params = security_parameters();
    c.write_seq = str_repeat('\0', 8);
    c.read_seq = str_repeat('\0', 8);
    str_clear(c.protocol_version);
    c.state = 0;
    str_clear(c.handshake_input);
    str_clear(c.session_id);
    str_clear(c.cookie);
    str_clear(c.log_prefix);
    str_clear(c.client_domain);
    str_clear(c.peer_name);
    c.check_certificate = 1;
    c.session_cache = 0;
    c.finished_pending = 1;
    c.established = 0;
    c.read_active = 0;
    c.write_active = 0;
    c.failed = 0;
    str_clear(c.certificate_request_body);
    str_clear(c.certificate_domain);
    str_clear(c.server_name);
    str_clear(c.alternative_name);
    c.log_domain = 0;
    c.request_client_certificate = 0;
    c.alert_received = 0;
    c.close_sent = 0;
    str_clear(c.cipher_suite);
    str_clear(c.transcript);
    str_clear(c.rejected_certificate);
    c.extended_master_secret = 0;
    c.secure_renegotiation = 0;
    c.ecdhe_group = 0;
    str_clear(c.ecdhe_private);
    str_clear(c.peer_key_share);
    c.peer_sent_certificate = 0;
    str_clear(c.peer_signature_algorithms);
    str_clear(c.offered_srtp_profiles);
    str_clear(c.client_hello_version);
    str_clear(c.requested_name);
}

void tls_set_certificate_domain(tls_connection& c, const str& name) {
    c.certificate_domain = name;
}
void tls_set_server_name(tls_connection& c, const str& name) {
    c.server_name = name;
}
void tls_set_alternative_name(tls_connection& c, const str& name) {
    c.alternative_name = name;
}
void tls_set_log_domain(tls_connection& c, int domain) {
    c.log_domain = domain;
}
void tls_set_log_prefix(tls_connection& c, const str& text) {
    // The separator is stored with the prefix, so messages put it straight before their text and
    // an unset prefix leaves no stray colon.
    c.log_prefix = str_format("%s: ", text);
}
// Compared with 0 before narrowing: a plain cast to uint8_t would turn 256 into 0.
void tls_set_check_flag(tls_connection& c, int flag) {
    c.check_certificate = uint8_t(flag != 0);
}
void tls_set_session_cache(tls_connection& c, int flag) {
    c.session_cache = uint8_t(flag != 0);
}
void tls_set_request_client_certificate(tls_connection& c, int flag) {
    c.request_client_certificate = uint8_t(flag != 0);
}
str tls_peer_name(const tls_connection& c) {
    return c.peer_name;
}
str tls_client_certificate_name(const tls_connection& c) {
    return c.client_domain;
}

// Takes the hex digits two at a time with a colon between pairs: 32 hash bytes give 64 digits and
// 31 colons, 95 characters.
str certificate_fingerprint(const str& der) {
    str hex = hex_encode(sha256(der), true);
    str out;
    for (int i = 0; i < str_length(hex); i += 2) {
        if (i > 0) str_append_char(out, ':');
        str_append(out, str_substr(hex, i, 2));
    }
    return out;
}

// Looks up the credentials of certificate_domain, so that has to be set first. Chain and keys stay
// local, and only the hash of the first certificate, the end-entity one, is kept. When the lookup
// fails, the fingerprint keeps its former value.
void tls_compute_fingerprint(tls_connection& c) {
    std::vector<str> chain;
    str key;
    rsa_key rsa;
    if (tls_own_credentials(c.certificate_domain, chain, key, rsa))
        c.fingerprint = certificate_fingerprint(chain[0]);
}

// Accepts the wire versions of TLS 1.2 (3.3) and DTLS 1.2 (0xfe 0xfd). It is false while no
// version is known.
bool is_tls12(const tls_connection& c) {
    if (str_length(c.protocol_version) < 2) return false;
    return str_equals_bytes(c.protocol_version, "\x03\x03", 2) ||
           str_equals_bytes(c.protocol_version, "\xfe\xfd", 2);
}

// Adds one to a big-endian number of any length, carrying to the left while a byte wraps to 0: 00
// ff becomes 01 00. If every byte is ff, the counter wraps to all zeros.
void counter_increment(str& counter) {
    for (int i = str_length(counter) - 1; i >= 0; i--) {
        uint8_t b = uint8_t(str_char_at(counter, i) + 1);
        str_set_char_at(counter, i, b);
        if (b != 0) break;
    }
}

// The global log and the log of the connection's domain are checked separately, so one message can
// be written to both. Domain 0 stands for no domain of its own.
void tls_log(const tls_connection& c, int level, const str& text, const str& extra) {
    if (log_enabled(LOG_TLS, level)) log_add_message(LOG_TLS, level, 0, text, extra);
    if (c.log_domain > 0 && log_enabled_domain(LOG_TLS, level, c.log_domain))
        log_add_message(LOG_TLS, level, c.log_domain, text, extra);
}

// Both level checks come before the hex conversion, so large records cost nothing here when nobody
// logs at level 9. Once a session id exists, its first 4 bytes mark the line as 8 hex digits.
void tls_trace(const tls_connection& c, const char* label, const str& bytes) {
    bool global = log_enabled(LOG_TLS, 9);
    bool domain = c.log_domain > 0 && log_enabled_domain(LOG_TLS, 9, c.log_domain);
    if (!global && !domain) return;
    str hex = hex_encode(bytes, false);
    str text = str_is_empty(c.session_id)
                   ? str_format("%s%S(%s)", c.log_prefix, label, hex)
                   : str_format("%s[%s] %S(%s)", c.log_prefix,
                                hex_encode(str_left(c.session_id, 4), false), label, hex);
    tls_log(c, 9, text);
}

void send_alert(tls_connection& c, int description, int level) {
    if (c.failed) return;  // nothing goes out after a failure
    // An alert can precede the choice of a version, but the record header needs two version bytes.
    // DTLS 1.2 or TLS 1.0 is then filled in and stays in protocol_version.
    if (str_is_empty(c.protocol_version))
        c.protocol_version = c.datagram ? str("\xfe\xfd", 2) : str("\x03\x01", 2);
    str body = str_bytes(uint8_t(level), uint8_t(description));
    tls_trace(c, "send_alert", body);
    // DTLS alerts are queued behind the records already in the flight, and flight_ready announces
    // them. Nothing is built or protected here.
    if (c.datagram) {
        flight_record r;
        r.data = body;
        r.content_type = 21;
        r.handshake_type = 0;
        c.flight[c.flight_count++] = r;
        c.flight_ready = 1;
    } else {
        // The record lands in record_output, which tls_send still hands out after failed is set
        // below. That is how a fatal alert reaches the peer.
        send_record(c, 21, body);
    }
    // Only the closure alert at warning level leaves the connection running. Any other alert sent
    // from here marks it failed, whatever its level.
    if (level == 1 && description == 0)
        c.close_sent = 1;
    else
        c.failed = 1;
}

// The header of the record at the front of the input is refused as soon as
// the bytes that decide are there, so that bytes of another protocol (an
// HTTP request, an SSL 2.0 hello) do not wait for the length they seem to
// give. False after an alert.
bool check_record_header(tls_connection& c, const str& in) {
    // Needs at least one byte of input. The type is judged from that byte alone: an HTTP request
    // starting with G, which is 71, is refused at once.
    int type = str_char_at(in, 0);
    if (!known_content_type(type)) {
        tls_log(c, 5, str_format("%sReceived unknown type %d on record layer", c.log_prefix, type));
        send_alert(c, alert_unexpected_message, 2);
        return false;
    }
    // The peer's first record opens or aborts a handshake.
    bool first = !c.read_active && c.state == 0 && str_is_empty(c.transcript) &&
                 str_is_empty(c.handshake_input);
    // Before any handshake state exists only a handshake record or an alert makes sense, so types
    // 20 and 23 are refused here although they are known.
    if (first && type != 22 && type != 21) {
        tls_log(c, 5, str_format("%sFirst record of type %d is no handshake", c.log_prefix, type));
        send_alert(c, alert_unexpected_message, 2);
        return false;
    }
    if (str_length(in) >= 2 && str_char_at(in, 1) != 3) {
        tls_log(c, 5,
                str_format("%sRecord version %d.%d is no TLS", c.log_prefix, str_char_at(in, 1),
                           str_char_at(in, 2)));
        send_alert(c, alert_unexpected_message, 2);
        return false;
    }
    // The limit depends on whether the peer's records are protected: 16384 bytes before, 18432
    // after. A protected length of 0x48 0x00 just passes, 0x48 0x01 does not.
    if (str_length(in) >= 5) {
        int length = str_char_at(in, 3) << 8 | str_char_at(in, 4);
        if (length > (c.read_active ? max_fragment : max_plaintext)) {
            tls_log(c, 5, str_format("%sRecord of %d bytes is too long", c.log_prefix, length));
            send_alert(c, alert_record_overflow, 2);
            return false;
        }
    }
    return true;
}

// Accepts bytes cut at any point: complete records are processed in a loop and a partial one waits
// in record_input for the next call. One call may thus return the plaintext of several records or
// none. Input arriving after a failure is ignored.
str tls_receive(tls_connection& c, const str& bytes) {
    if (!c.failed) {
        if (str_is_empty(c.record_input))
            c.record_input = bytes;
        else
            str_append(c.record_input, bytes);
    }
    while (!c.failed && !str_is_empty(c.record_input)) {
        const str& in = c.record_input;
        // A refused header has already set failed through send_alert, so the leftover input is
        // dropped below. A short but plausible header is kept and checked again when more bytes
        // arrive.
        if (!check_record_header(c, in) || str_length(in) < 5) break;
        int type = str_char_at(in, 0);
        int length = str_char_at(in, 3) << 8 | str_char_at(in, 4);
        if (str_length(in) < length + 5) break;
        // in refers to record_input itself, so version and fragment are copied out before the
        // assignment below removes the record from it.
        str version = str_substr(in, 1, 2);
        str fragment = str_substr(in, 5, length);
        c.record_input = str_from(in, length + 5);
        process_record(c, type, version, fragment);
    }
    if (c.failed) str_clear(c.record_input);
    // Also runs after a failure, so plaintext from records accepted earlier in the same call still
    // reaches the owner.
    return take(c.plain_received);
}

// Removes the protection once read_active is set, checks the plaintext size and passes the content
// to the handler of its type. Content is dispatched only after its MAC or tag has matched.
void process_record(tls_connection& c, int type, const str& version, const str& fragment) {
    str content = fragment;
    if (c.read_active) {
        int cipher = c.params.cipher;
        if (cipher == tls_cipher_aes128_gcm || cipher == tls_cipher_aes256_gcm) {
            // A GCM fragment is 8 bytes of explicit nonce, n bytes of ciphertext and a 16-byte
            // tag, hence the 24. n = 0 is a valid empty record.
            int n = str_length(fragment) - 24;
            if (n < 0) {
                bad_record(c);
                return;
            }
            // The 4 implicit bytes from the key exchange and the 8 from the record make the
            // 12-byte nonce.
            str nonce = c.read_iv + str_left(fragment, 8);
            str aad = protected_header(c.read_seq, type, version, n);
            str plain(static_cast<const char*>(nullptr), n);
            // Gives the decryption a valid pointer for an empty record, where plain has no bytes
            // to point to.
            uint8_t placeholder = 0;
            uint8_t* p =
                n > 0 ? reinterpret_cast<uint8_t*>(str_data_writable(plain)) : &placeholder;
            if (n > 0) memcpy(p, str_data(fragment) + 8, n);
            if (!gcm_open_bytes(c.read_gcm, reinterpret_cast<const uint8_t*>(str_data(nonce)),
                                reinterpret_cast<const uint8_t*>(str_data(aad)), 13, p, n,
                                reinterpret_cast<const uint8_t*>(str_data(fragment)) + 8 + n)) {
                bad_record(c);
                return;
            }
            content = plain;
        } else if (cipher == tls_cipher_aes128_cbc || cipher == tls_cipher_aes256_cbc) {
            int n = str_length(fragment);
            // 20 MAC bytes and the padding length byte need at least two 16-byte blocks.
            if (n < 32 || n % 16 != 0) {
                bad_record(c);
                return;
            }
            // TLS 1.0 sends no IV with the record: the last ciphertext block of one record is the
            // IV of the next. Records therefore have to pass through read_aes in order and once
            // each.
            str plain = aes_decrypt(c.read_aes, fragment);
            // The peer wrote this record, so its secret applies: the server's when this side is
            // the client. write_record chooses the other way round.
            const str& secret =
                c.params.client ? c.params.server_mac_secret : c.params.client_mac_secret;
            int length = check_cbc_record(secret, c.read_seq, type, version,
                                          reinterpret_cast<const uint8_t*>(str_data(plain)), n);
            if (length < 0) {
                bad_record(c);
                return;
            }
            content = str_left(plain, length);
        }
        // A stream delivers records in order, so both sides can count them. DTLS records may be
        // lost or reordered and carry their own number, so nothing is counted here.
        if (!c.datagram) counter_increment(c.read_seq);
    }
    // The header check allows for the protection overhead, so a protected record can still hold
    // too much: a GCM fragment of 18432 bytes decrypts to 18408. DTLS drops such a record without
    // an alert.
    if (str_length(content) > max_plaintext) {
        tls_log(c, 5,
                str_format("%sRecord of %d plaintext bytes is too long", c.log_prefix,
                           str_length(content)));
        if (!c.datagram) send_alert(c, alert_record_overflow, 2);
        return;
    }
    switch (type) {
        case 20:
            process_change_cipher_spec(c, content);
            break;
        case 21:
            // An old server refuses a TLS 1.2 hello with an alert in its own
            // version; the fatal alert ends the handshake, the version says why.
            if (c.params.client && !c.datagram && c.state == st_wait_server_hello &&
                !str_equals(version, c.protocol_version))
                tls_log_server_version(c, version);
            process_alert(c, content);
            break;
        case 22:
            if (c.datagram)
                process_dtls_handshake(c, content);
            else
                process_handshake(c, content);
            break;
        case 23:
            if (!c.established || !c.read_active) {
                tls_log(
                    c, 4,
                    str_format("%sApplication data before the handshake finished", c.log_prefix));
                send_alert(c, alert_unexpected_message, 2);
                break;
            }
            // Mostly one record a read: its plaintext is taken as it is.
            if (str_is_empty(c.plain_received))
                c.plain_received = content;
            else
                str_append(c.plain_received, content);
            break;
        default:
            // Stream input stops these at the header; DTLS drops them.
            tls_log(c, 5,
                    str_format("%sReceived unknown type %d on record layer", c.log_prefix, type));
            if (!c.datagram) send_alert(c, alert_unexpected_message, 2);
            break;
    }
}

namespace {

bool is_gcm(int cipher) {
    return cipher == tls_cipher_aes128_gcm || cipher == tls_cipher_aes256_gcm;
}
bool is_cbc(int cipher) {
    return cipher == tls_cipher_aes128_cbc || cipher == tls_cipher_aes256_cbc;
}

// Bytes a fragment of n plaintext bytes takes on the wire, header included.
int record_size(const tls_connection& c, int n) {
    // Must give exactly the size write_record fills, because send_record reserves its buffer by it
    // and steps from record to record with it.
    if (!c.write_active) return 5 + n;
    if (is_gcm(c.params.cipher)) return 5 + 8 + n + 16;
    if (is_cbc(c.params.cipher)) {
        int b = c.params.block_size;
        int with_mac = n + 20;
        // Pads content, MAC and the padding length byte to a whole block with as few bytes as
        // possible. For n = 5 and b = 16, 26 % 16 = 10 asks for 6 more, so the body is 25 + 6 + 1
        // = 32 bytes; for n = 11 the 32 bytes already fit and r is 0.
        int r = (with_mac + 1) % b;
        return 5 + with_mac + (r != 0 ? b - r : 0) + 1;
    }
    return 5 + n;
}

// Protects one fragment of at most 2^14 bytes with the sequence number seq
// and writes the record to out, which has record_size bytes for it.
void write_record(tls_connection& c, int type, const uint8_t* fragment, int n, const str& seq,
                  uint8_t* out) {
    int size = record_size(c, n);
    out[0] = uint8_t(type);
    out[1] = str_char_at(c.protocol_version, 0);
    out[2] = str_char_at(c.protocol_version, 1);
    out[3] = uint8_t((size - 5) >> 8);
    out[4] = uint8_t(size - 5);
    uint8_t* body = out + 5;
    // The cipher may already be chosen while this side still writes in the clear, so write_active
    // decides, as in record_size.
    int cipher = c.write_active ? c.params.cipher : 0;
    if (is_gcm(cipher)) {
        // The sequence number doubles as the explicit nonce and is sent in front of the
        // ciphertext. A number used twice under one key would repeat the nonce, which breaks GCM.
        str nonce = c.write_iv + seq;
        str aad = protected_header(seq, type, c.protocol_version, n);
        memcpy(body, str_data(seq), 8);
        if (n > 0) memcpy(body + 8, fragment, size_t(n));
        gcm_seal_bytes(c.write_gcm, reinterpret_cast<const uint8_t*>(str_data(nonce)),
                       reinterpret_cast<const uint8_t*>(str_data(aad)), 13, body + 8, n,
                       body + 8 + n);
    } else if (is_cbc(cipher)) {
        const str& secret =
            c.params.client ? c.params.client_mac_secret : c.params.server_mac_secret;
        str content(fragment, n);
        str header = protected_header(seq, type, c.protocol_version, n);
        str block = content + hmac_sha1(secret, header + content);
        // Derived from the size already written to the header, so both agree: for n = 5 it is 37 -
        // 5 - 25 - 1 = 6, and seven bytes of value 6 follow, the last being the length byte.
        int pad = size - 5 - str_length(block) - 1;
        str_append(block, str_repeat(char(pad), pad + 1));
        // write_aes carries the CBC chain from record to record, so records must be sent in the
        // order they are encrypted.
        str encrypted = aes_encrypt(c.write_aes, block);
        memcpy(body, str_data(encrypted), size_t(size - 5));
    } else if (n > 0) {
        memcpy(body, fragment, size_t(n));
    }
}

}  // namespace

// Has two results: with DTLS the finished record is returned and record_output stays untouched; on
// a stream the records are appended to record_output and the returned string is empty.
str send_record(tls_connection& c, int type, const str& data) {
    int total = str_length(data);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_data(data));
    if (c.datagram) {
        // DTLS: one record of at most 2^14 bytes, returned.
        int n = total < max_plaintext ? total : max_plaintext;
        int size = record_size(c, n);
        str seq = c.write_seq;
        str built(static_cast<const char*>(nullptr), size);
        uint8_t* out = reinterpret_cast<uint8_t*>(str_data_writable(built));
        write_record(c, type, p, n, seq, out);
        // The datagram header carries epoch and sequence between version and length.
        str record = str_left(built, 3) + c.write_seq + str_from(built, 3);
        // The number advances after the record is built, and write_seq is put together again from
        // epoch and sequence. Unlike on a stream, unprotected records count too.
        counter_increment(c.write_sequence);
        c.write_seq = c.write_epoch + c.write_sequence;
        return record;
    }
    // Stream: every fragment goes straight into its place at the end of
    // record_output, which grows once by the size of all of them, so that a
    // send of many megabytes costs what its records cost.
    int grow = 0;
    // Adds up the sizes with the same split as the writing loop below. 40000 bytes make fragments
    // of 16384, 16384 and 7232, under GCM 40087 bytes in all. Empty data still counts as one
    // record.
    for (int offset = 0; offset < total || (offset == 0 && total == 0); offset += max_plaintext) {
        int n = total - offset < max_plaintext ? total - offset : max_plaintext;
        grow += record_size(c, n);
        if (total == 0) break;
    }
    // The old length is noted before growing, and the pointer is taken only afterwards, because
    // growing may move the buffer.
    int at = str_length(c.record_output);
    writable(c.record_output, grow);
    uint8_t* out = reinterpret_cast<uint8_t*>(str_data_writable(c.record_output)) + at;
    int offset = 0;
    // The body runs at least once, so empty data gives the single empty record counted above.
    do {
        int n = total - offset < max_plaintext ? total - offset : max_plaintext;
        // The record uses the number from before the increment. Unprotected records do not count
        // on a stream.
        str seq = c.write_seq;
        if (c.write_active) counter_increment(c.write_seq);
        write_record(c, type, p + offset, n, seq, out);
        out += record_size(c, n);
        offset += max_plaintext;
    } while (offset < total);
    return str();
}

// Encrypts what can go out now and returns all waiting output, including handshake records and
// alerts that other calls placed in record_output. A call with empty bytes therefore just collects
// that output.
str tls_send(tls_connection& c, const str& bytes) {
    // Held plaintext is dropped after a failure, but output already built, such as the fatal
    // alert, is still returned.
    if (c.failed) {
        str_clear(c.plain_pending);
        return take(c.record_output);
    }
    bool ready = c.established && c.params.cipher != 0 && !c.datagram;
    if (ready && str_is_empty(c.plain_pending)) {
        // Nothing held back: the bytes go out without a copy in between.
        if (!str_is_empty(bytes)) send_record(c, 23, bytes);
        return take(c.record_output);
    }
    // New bytes go behind those held back since before the handshake finished, so the peer
    // receives them in the order they were given.
    str_append(c.plain_pending, bytes);
    if (ready && !str_is_empty(c.plain_pending)) {
        send_record(c, 23, c.plain_pending);
        str_clear(c.plain_pending);
    }
    return take(c.record_output);
}
