// SRTP and SRTCP protection of a call port: counter blocks, tags, the
// rollover counter and the replay windows (RFC 3711 sections 3.3, 3.4,
// 4.1.1 and 4.2).
#include "media/srtp.h"

#include <cstring>

namespace {

// Matches the 64 bits that record_index shifts within; a shift by 64 or more is undefined in C++,
// so both users compare against this size before shifting.
const int replay_window_size = 64;

inline uint32_t read32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void write32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Yields 0 when the stored SSRC string has fewer than 4 bytes, so the read never runs past its
// end.
uint32_t context_ssrc(const srtp_context& c) {
    if (str_length(c.ssrc) < 4) return 0;
    return read32(reinterpret_cast<const uint8_t*>(str_data(c.ssrc)));
}

// Bytes 0-13: the session salt, the SSRC XORed into 4-7 and the 48-bit
// index into 8-13; bytes 14-15, the block counter, from 0.
void set_counter_block(srtp_key_set& k, uint32_t ssrc, uint64_t index) {
    uint8_t* b = k.cipher.counter_block;
    // Clearing first leaves zeros behind a salt shorter than 14 bytes and restarts the block
    // counter for each packet.
    memset(b, 0, 16);
    int n = str_length(k.cipher.cipher_salt);
    memcpy(b, str_data(k.cipher.cipher_salt), n < 14 ? n : 14);
    b[4] ^= uint8_t(ssrc >> 24);
    b[5] ^= uint8_t(ssrc >> 16);
    b[6] ^= uint8_t(ssrc >> 8);
    b[7] ^= uint8_t(ssrc);
    // The lowest index byte lands in b[13]: index 0x12345 XORs 0x45 into b[13], 0x23 into b[12]
    // and 0x01 into b[11].
    for (int i = 0; i < 6; i++)
        b[13 - i] ^= uint8_t(index >> (8 * i));
    // Keystream left over from the previous packet belongs to another counter block and must not
    // be used for this one.
    k.cipher.keystream_left = 0;
}

// The order matters: the derivation works on the cipher state keyed just before, and
// hmac_sha1_prepare then takes the session authentication key from that state.
void key_stream(srtp_key_set& k, const str& key, const str& salt, bool rtcp) {
    aes_ctr_set_key(k.cipher, key, salt);
    if (rtcp)
        srtcp_derive_session_keys(k.cipher, salt);
    else
        srtp_derive_session_keys(k.cipher, salt);
    hmac_sha1_prepare(k.auth, k.cipher.session_auth_key);
}

// HMAC-SHA1 under the session authentication key over data and, when
// given, the 4 bytes of the rollover counter.
void stream_mac(const srtp_key_set& k, const uint8_t* data, int length, const uint8_t* roc,
                uint8_t* out) {
    // Hashing goes on in a copy, so the prepared key state stays intact for the next packet.
    sha1_context inner = k.auth.inner;
    sha1_update(inner, data, length);
    if (roc) sha1_update(inner, roc, 4);
    hmac_sha1_finish(k.auth, inner, out);
}

// Gathers all differences instead of stopping at the first, so the running time does not tell how
// many leading bytes of a tag matched.
bool same_bytes(const uint8_t* a, const uint8_t* b, int n) {
    uint8_t d = 0;
    for (int i = 0; i < n; i++)
        d |= uint8_t(a[i] ^ b[i]);
    return d == 0;
}

srtp_replay_window* find_window(srtp_replay_window* windows, uint32_t ssrc) {
    for (int i = 0; i < srtp_context::replay_senders; i++)
        if (windows[i].used && windows[i].ssrc == ssrc) return &windows[i];
    return nullptr;
}

// Seen before, or too old to tell (RFC 3711 section 3.3.2).
bool is_replayed(const srtp_replay_window* w, uint64_t index) {
    // A sender without a window has no history, and an index above the highest is new by
    // definition. With highest 100, index 97 tests bit 3, while index 36 is 64 behind and is
    // refused.
    if (!w || index > w->highest) return false;
    uint64_t behind = w->highest - index;
    if (behind >= replay_window_size) return true;
    return (w->seen >> behind) & 1;
}

// After the tag matched: the index joins its sender's window; a new sender
// takes a free window or the least recently used one.
void record_index(srtp_context& c, srtp_replay_window* windows, uint32_t ssrc, uint64_t index) {
    // Callers must have passed is_replayed first: that keeps the distance in the last branch below
    // 64.
    srtp_replay_window* w = find_window(windows, ssrc);
    if (!w) {
        w = &windows[0];
        for (int i = 0; i < srtp_context::replay_senders; i++) {
            if (!windows[i].used) {
                w = &windows[i];
                break;
            }
            if (windows[i].last_use < w->last_use) w = &windows[i];
        }
        w->used = true;
        w->ssrc = ssrc;
        w->highest = index;
        w->seen = 1;
    } else if (index > w->highest) {
        uint64_t ahead = index - w->highest;
        // Bit 0 stands for the highest index. Going from 100 to 103 shifts by 3, so 100 moves to
        // bit 3; a jump of 64 or more leaves only the new index.
        w->seen = ahead >= replay_window_size ? 1 : (w->seen << ahead) | 1;
        w->highest = index;
    } else {
        w->seen |= uint64_t(1) << (w->highest - index);
    }
    w->last_use = ++c.replay_clock;
}

void forget_windows(srtp_context& c) {
    for (int i = 0; i < srtp_context::replay_senders; i++) {
        c.rtp_replay[i] = srtp_replay_window();
        c.rtcp_replay[i] = srtp_replay_window();
    }
    c.replay_clock = 0;
}

// An HMAC-SHA1 digest has 20 bytes, so the limit keeps copies within the mac buffers.
int bounded_tag(int length) {
    return length < 0 ? 0 : length > 20 ? 20 : length;
}

}  // namespace

// RTCP tags have at least 10 bytes even where RTP uses a shorter one: a tag_length of 4 or 0 gives
// 10, 12 stays 12, and 30 gives 20.
int srtcp_tag_length(const srtp_context& c) {
    return c.tag_length >= 10 ? bounded_tag(c.tag_length) : 10;
}

void srtp_set_keys(srtp_context& c, const str& master_key, const str& master_salt,
                   const str& ssrc) {
    c.ssrc = ssrc;
    c.roc = 0;
    // The counter and replay history belong to the old keys; kept, they would reject the low
    // indexes of a stream that starts again.
    forget_windows(c);
    key_stream(c.rtp, master_key, master_salt, false);
    key_stream(c.rtcp, master_key, master_salt, true);
    c.keyed = true;
}

void srtp_protect_rtp(uint8_t* out, srtp_context& c, const uint8_t* payload, int length,
                      uint32_t index, srtp_keystream_function crypt) {
    // Set even for an empty payload, because srtp_rtp_tag authenticates this counter and so has to
    // run after this call. Index 0x12345 gives counter 1.
    c.roc = index >> 16;
    if (length <= 0) return;
    if (out != payload) memmove(out, payload, size_t(length));
    set_counter_block(c.rtp, context_ssrc(c), index);
    crypt(c.rtp.cipher, out, length);
}

int srtp_rtp_tag(uint8_t* out, srtp_context& c, const uint8_t* packet, int length) {
    int n = bounded_tag(c.tag_length);
    if (n == 0) return 0;
    uint8_t roc[4], mac[20];
    write32(roc, c.roc);
    stream_mac(c.rtp, packet, length, roc, mac);
    memcpy(out, mac, size_t(n));
    return n;
}

bool srtp_check_rtp_tag(srtp_context& c, const uint8_t* tag, const uint8_t* packet, int length,
                        int step) {
    int mki = c.mki_length < 0 ? 0 : c.mki_length;
    // The 12 bytes are the fixed RTP header, which covers the sequence number and SSRC read below.
    // Here length counts the MKI but not the tag, which is passed separately.
    if (!c.keyed || c.tag_length < 4 || c.tag_length > 20 || length < 12 + mki) return false;
    // The MKI before the tag is not authenticated.
    length -= mki;
    // The step is a trial offset to the stored counter: with 5 stored, step 1 tries 6. The value
    // 255 instead selects counter 0.
    uint32_t roc = step == 255 ? 0 : c.roc + uint32_t(step);
    uint64_t index = uint64_t(roc) << 16 | uint32_t(packet[2]) << 8 | packet[3];
    uint32_t ssrc = read32(packet + 8);
    if (is_replayed(find_window(c.rtp_replay, ssrc), index)) return false;
    uint8_t roc_bytes[4], mac[20];
    write32(roc_bytes, roc);
    stream_mac(c.rtp, packet, length, roc_bytes, mac);
    if (!same_bytes(mac, tag, c.tag_length)) return false;
    // The context changes only once the tag matched. srtp_unprotect_rtp builds its index from this
    // counter, so it must follow the successful check of the same packet.
    c.roc = roc;
    record_index(c, c.rtp_replay, ssrc, index);
    return true;
}

// Only positions the cipher, with the context's own SSRC; nothing is encrypted here.
void srtp_set_rtp_index(srtp_context& c, uint16_t sequence) {
    set_counter_block(c.rtp, context_ssrc(c), uint64_t(c.roc) << 16 | sequence);
}

void srtp_unprotect_rtp(uint8_t* out, srtp_context& c, const uint8_t* payload, int length,
                        uint16_t sequence, uint32_t ssrc, srtp_keystream_function crypt) {
    if (length <= 0) return;
    if (out != payload) memmove(out, payload, size_t(length));
    set_counter_block(c.rtp, ssrc, uint64_t(c.roc) << 16 | sequence);
    crypt(c.rtp.cipher, out, length);
}

int srtp_protect_rtcp(uint8_t* out, srtp_context& c, const uint8_t* data, int length,
                      uint32_t index) {
    if (length < 0) length = 0;
    if (out != data && length > 0) memmove(out, data, size_t(length));
    index &= 0x7fffffff;
    // The first 8 bytes, the RTCP header and sender SSRC, stay in clear because the receiver needs
    // the SSRC to build the counter block.
    if (length > 8) {
        set_counter_block(c.rtcp, context_ssrc(c), index);
        aes_ctr_crypt_bytes(c.rtcp.cipher, out + 8, length - 8);
    }
    // The top bit flags the packet as encrypted, and the other 31 carry the index. The buffer
    // needs 4 bytes beyond length: 100 bytes become 104.
    write32(out + length, index | 0x80000000u);
    return length + 4;
}

// Expects the length returned by srtp_protect_rtcp, so that the tag covers the index word too; 104
// bytes with a 10-byte tag give 114.
int srtp_append_rtcp_tag(srtp_context& c, uint8_t* packet, int length) {
    int n = srtcp_tag_length(c);
    uint8_t mac[20];
    stream_mac(c.rtcp, packet, length, nullptr, mac);
    memcpy(packet + length, mac, size_t(n));
    return length + n;
}

bool srtp_check_rtcp_tag(srtp_context& c, const uint8_t* packet, int length) {
    int tag = srtcp_tag_length(c);
    int mki = c.mki_length < 0 ? 0 : c.mki_length;
    if (!c.keyed || length < 8 + 4 + mki + tag) return false;
    // The packet ends with index word, MKI and tag. With 118 bytes, a 4-byte MKI and a 10-byte
    // tag, 104 are authenticated and the index is read at offset 100.
    int authenticated = length - tag - mki;
    uint64_t index = read32(packet + authenticated - 4) & 0x7fffffff;
    uint32_t ssrc = read32(packet + 4);
    if (is_replayed(find_window(c.rtcp_replay, ssrc), index)) return false;
    uint8_t mac[20];
    stream_mac(c.rtcp, packet, authenticated, nullptr, mac);
    if (!same_bytes(mac, packet + length - tag, tag)) return false;
    record_index(c, c.rtcp_replay, ssrc, index);
    return true;
}

// The length must exclude the index word, MKI and tag, since everything after byte 8 is decrypted.
// The index may still carry its flag bit, which is masked off.
void srtp_unprotect_rtcp(uint8_t* out, srtp_context& c, const uint8_t* data, int length,
                         uint32_t index, uint32_t ssrc) {
    if (length <= 0) return;
    if (out != data) memmove(out, data, size_t(length));
    if (length <= 8) return;
    set_counter_block(c.rtcp, ssrc, index & 0x7fffffff);
    aes_ctr_crypt_bytes(c.rtcp.cipher, out + 8, length - 8);
}
