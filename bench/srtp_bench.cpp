// SRTP protect and unprotect of one G.711 packet (12-byte header, 160-byte
// payload, 80-bit tag): ours on the AES instructions and on the tables,
// beside libsrtp2 (linked into this benchmark only) in the same run.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mutex.h"
#include "media/srtp.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

// 20 ms of G.711 at 8000 one-byte samples a second.
const int payload_bytes = 160;
const int header_bytes = 12;
const int batch = 1024;  // packets protected ahead for the unprotect runs
const uint32_t ssrc = 0x11223344;
// Offsets from the stored rollover counter, tried in this order until the tag matches. Zero comes
// first, so a packet within the current rollover costs a single tag check.
const int rollover_steps[] = {0, 1, -1, 2, 3, 255};

// key() passes the first 16 bytes as the master key and the last 14 as the salt; libsrtp2 takes
// all 30 in one piece, so both libraries work from the same keys.
const uint8_t master[30] = {0xe1, 0xf9, 0x7a, 0x0d, 0x3e, 0x01, 0x8b, 0xe0, 0xd6, 0x4f,
                            0xa3, 0x2c, 0x06, 0xde, 0x41, 0x39, 0x0e, 0xc6, 0x75, 0xad,
                            0x49, 0x8a, 0xfe, 0xeb, 0xb6, 0x96, 0x0b, 0x3a, 0xab, 0xe6};

// Writes a version 2 RTP header of payload type 0 with a zero timestamp, then the payload. Only
// the low 16 bits of index fit the sequence field: 0x14000 is sent as 0x4000, and the rest is the
// rollover count, which the receiver has to work out.
void plain_packet(uint8_t* p, uint32_t index) {
    uint8_t h[header_bytes] = {0x80,
                               0,
                               uint8_t(index >> 8),
                               uint8_t(index),
                               0,
                               0,
                               0,
                               0,
                               uint8_t(ssrc >> 24),
                               uint8_t(ssrc >> 16),
                               uint8_t(ssrc >> 8),
                               uint8_t(ssrc)};
    memcpy(p, h, header_bytes);
    for (int i = 0; i < payload_bytes; i++)
        p[header_bytes + i] = uint8_t(0xd5 ^ i);
}

void key(srtp_context& c, bool sending) {
    uint8_t s[4] = {uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc)};
    // The sending context is given the SSRC in network byte order; the receiving one gets zeros
    // here and is told the SSRC with each packet in unprotect.
    srtp_set_keys(c, str(master, 16), str(master + 16, 14),
                  sending ? str(s, 4) : str_bytes(0, 0, 0, 0));
    // Ten bytes are the 80-bit tag; unprotect subtracts this length to find where the tag starts.
    c.tag_length = 10;
}

// Encrypts first and tags second, since the SRTP tag covers the header and the encrypted payload.
// The header stays readable. The result is the length on the wire, 12 + 160 + 10 = 182 bytes, so p
// needs room for more than the plain packet.
int protect_ours(srtp_context& c, uint8_t* p, uint32_t index, srtp_keystream_function crypt) {
    plain_packet(p, index);
    srtp_protect_rtp(p + header_bytes, c, p + header_bytes, payload_bytes, index, crypt);
    int n = header_bytes + payload_bytes;
    return n + srtp_rtp_tag(p + n, c, p, n);
}

void protect(benchmark::State& state, srtp_keystream_function crypt) {
    srtp_context c;
    key(c, true);
    uint8_t packet[256];
    uint32_t index = 0x4000;
    for (auto _ : state) {
        // The plain packet is rebuilt on each pass because encryption overwrites it. That cost is
        // in the figure, as it is in the libsrtp2 loop.
        int n = protect_ours(c, packet, index++, crypt);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(packet);
    }
}

void bm_srtp_protect(benchmark::State& state) {
    protect(state, aes_ctr_crypt_bytes);
    state.SetLabel(aes_ctr_has_instructions() ? "AES instructions" : "tables (no instructions)");
}
BENCHMARK(bm_srtp_protect);

void bm_srtp_protect_tables(benchmark::State& state) {
    protect(state, aes_ctr_crypt_bytes_portable);
}
BENCHMARK(bm_srtp_protect_tables);

// The receiving side as the RTP input runs it: tag with the stored
// rollover counter, replay window, decryption. The sender keeps ahead with
// fresh packets, outside the timing.
void unprotect(benchmark::State& state, srtp_keystream_function crypt) {
    srtp_context out, in;
    key(out, true);
    key(in, false);
    // One slot of 256 bytes per packet, enough for the 182 of a protected one.
    std::vector<uint8_t> packets(size_t(batch) * 256);
    std::vector<int> lengths(batch);
    uint8_t work[256];
    uint32_t index = 0x4000;
    // Starting at the end of the batch makes the first pass fill it.
    int next = batch;
    for (auto _ : state) {
        if (next == batch) {
            state.PauseTiming();
            // index carries on from the previous batch, so no packet repeats an earlier one. The
            // sender uses the same cipher function whichever one is being measured.
            for (int i = 0; i < batch; i++)
                lengths[size_t(i)] =
                    protect_ours(out, &packets[size_t(i) * 256], index++, aes_ctr_crypt_bytes);
            next = 0;
            state.ResumeTiming();
        }
        int n = lengths[size_t(next)];
        // Decryption works in place, so it runs on a copy; the copy is timed.
        memcpy(work, &packets[size_t(next) * 256], size_t(n));
        next++;
        // 182 - 10 = 172: the header and encrypted payload, with the tag right behind them.
        int body = n - in.tag_length;
        bool matched = false;
        for (int step : rollover_steps)
            if ((matched = srtp_check_rtp_tag(in, work + body, work, body, step))) break;
        if (!matched) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("tag refused");
            break;
        }
        uint16_t seq = uint16_t(work[2] << 8 | work[3]);
        // Comes after the tag check, so a refused packet does not move the index, and before
        // decryption, which is handed only the 16-bit sequence number and needs the rollover part
        // from the context.
        srtp_set_rtp_index(in, seq);
        srtp_unprotect_rtp(work + header_bytes, in, work + header_bytes, body - header_bytes, seq,
                           ssrc, crypt);
        benchmark::DoNotOptimize(work);
    }
}

void bm_srtp_unprotect(benchmark::State& state) {
    unprotect(state, aes_ctr_crypt_bytes);
}
BENCHMARK(bm_srtp_unprotect);

void bm_srtp_unprotect_tables(benchmark::State& state) {
    unprotect(state, aes_ctr_crypt_bytes_portable);
}
BENCHMARK(bm_srtp_unprotect_tables);

// Returns a session that the caller must release with srtp_dealloc, or null on failure. The static
// makes srtp_init run once per process, and a failed start is remembered for later calls.
srtp_t libsrtp_session(bool sending) {
    static const bool ready = srtp_init() == srtp_err_status_ok;
    if (!ready) return nullptr;
    srtp_policy_t policy;
    // Zeroing also leaves the policy's next pointer null, which ends the list that srtp_create
    // walks.
    memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_rtp_default(&policy.rtp);  // AES_CM_128_HMAC_SHA1_80
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    // A wildcard for the direction, so the session takes up the SSRC of the packets without being
    // told it.
    policy.ssrc.type = sending ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = const_cast<uint8_t*>(master);
    policy.window_size = 128;
    srtp_t session = nullptr;
    if (srtp_create(&session, &policy) != srtp_err_status_ok) return nullptr;
    return session;
}

void bm_libsrtp_protect(benchmark::State& state) {
    srtp_t session = libsrtp_session(true);
    if (!session) {
        state.SkipWithError("libsrtp2 did not start");
        return;
    }
    uint8_t packet[256];
    uint32_t index = 0x4000;
    for (auto _ : state) {
        // The index must rise on each pass: libsrtp2 refuses to protect a sequence number it has
        // already used.
        plain_packet(packet, index++);
        // Reset on each pass because srtp_protect changes it, from 172 to 182.
        int n = header_bytes + payload_bytes;
        if (srtp_protect(session, packet, &n) != srtp_err_status_ok) {
            state.SkipWithError("protect failed");
            break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(packet);
    }
    // Also reached after a failed packet, as the break leaves only the loop.
    srtp_dealloc(session);
}
BENCHMARK(bm_libsrtp_protect);

void bm_libsrtp_unprotect(benchmark::State& state) {
    srtp_t out = libsrtp_session(true), in = libsrtp_session(false);
    if (!out || !in) {
        state.SkipWithError("libsrtp2 did not start");
        return;
    }
    std::vector<uint8_t> packets(size_t(batch) * 256);
    std::vector<int> lengths(batch);
    uint8_t work[256];
    uint32_t index = 0x4000;
    int next = batch;
    for (auto _ : state) {
        if (next == batch) {
            state.PauseTiming();
            for (int i = 0; i < batch; i++) {
                uint8_t* p = &packets[size_t(i) * 256];
                // Numbering continues across batches, otherwise the replay check of the receiving
                // session would refuse the repeats.
                plain_packet(p, index++);
                int n = header_bytes + payload_bytes;
                srtp_protect(out, p, &n);
                lengths[size_t(i)] = n;
            }
            next = 0;
            state.ResumeTiming();
        }
        // A local copy, since srtp_unprotect shortens it to the plain length of 172.
        int n = lengths[size_t(next)];
        memcpy(work, &packets[size_t(next) * 256], size_t(n));
        next++;
        // One call does the tag check, replay check and decryption that unprotect does in separate
        // steps.
        if (srtp_unprotect(in, work, &n) != srtp_err_status_ok) {
            state.SkipWithError("unprotect failed");
            break;
        }
        benchmark::DoNotOptimize(work);
    }
    srtp_dealloc(out);
    srtp_dealloc(in);
}
BENCHMARK(bm_libsrtp_unprotect);

}  // namespace
