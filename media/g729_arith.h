// Fixed-point operators of the G.729 codec: 16- and 32-bit two's-complement
// values in Q formats, saturating where the reference arithmetic saturates,
// never overflowing in C++ (wider intermediates, then one clamp).
#pragma once

#include <cstdint>

namespace g729op {

inline constexpr int32_t max32 = 2147483647;
inline constexpr int32_t min32 = -2147483647 - 1;

inline int16_t sat16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}
inline int32_t sat32(int64_t v) {
    return static_cast<int32_t>(v > max32 ? max32 : (v < min32 ? min32 : v));
}
inline int16_t add(int16_t a, int16_t b) { return sat16(int32_t{a} + b); }
inline int16_t sub(int16_t a, int16_t b) { return sat16(int32_t{a} - b); }
inline int16_t negate(int16_t a) { return a == -32768 ? int16_t{32767} : static_cast<int16_t>(-a); }
inline int16_t abs_s(int16_t a) { return a < 0 ? negate(a) : a; }
// (a * b) >> 15; only -32768 * -32768 saturates.
inline int16_t mult(int16_t a, int16_t b) { return sat16((int32_t{a} * b) >> 15); }
inline int16_t mult_r(int16_t a, int16_t b) { return sat16((int32_t{a} * b + 16384) >> 15); }
// 2 * a * b with the one saturating case.
inline int32_t l_mult(int16_t a, int16_t b) {
    int32_t p = int32_t{a} * b;
    return p == 0x40000000 ? max32 : p * 2;
}
inline int32_t l_add(int32_t a, int32_t b) { return sat32(int64_t{a} + b); }
inline int32_t l_sub(int32_t a, int32_t b) { return sat32(int64_t{a} - b); }
inline int32_t l_mac(int32_t acc, int16_t a, int16_t b) { return l_add(acc, l_mult(a, b)); }
inline int32_t l_msu(int32_t acc, int16_t a, int16_t b) { return l_sub(acc, l_mult(a, b)); }
inline int32_t l_negate(int32_t a) { return a == min32 ? max32 : -a; }
inline int32_t l_abs(int32_t a) { return a < 0 ? l_negate(a) : a; }
inline int16_t extract_h(int32_t a) { return static_cast<int16_t>(a >> 16); }
inline int16_t extract_l(int32_t a) { return static_cast<int16_t>(a); }
inline int32_t l_deposit_h(int16_t a) { return static_cast<int32_t>(static_cast<uint32_t>(int32_t{a}) << 16); }
inline int16_t round16(int32_t a) { return extract_h(l_add(a, 0x8000)); }

// 16-bit shifts; a negative count shifts the other way.
inline int16_t shr(int16_t a, int count);
inline int16_t shl(int16_t a, int count) {
    if (count < 0) {
        return shr(a, -count);
    }
    if (count >= 16) {
        return a == 0 ? int16_t{0} : (a > 0 ? int16_t{32767} : int16_t{-32768});
    }
    return sat16(a * (int32_t{1} << count));
}
inline int16_t shr(int16_t a, int count) {
    if (count < 0) {
        return shl(a, -count);
    }
    if (count >= 15) {
        return a < 0 ? int16_t{-1} : int16_t{0};
    }
    return static_cast<int16_t>(a >> count);
}
// 32-bit shifts; a negative count shifts the other way; left shifts saturate.
inline int32_t l_shr(int32_t a, int count);
inline int32_t l_shl(int32_t a, int count) {
    if (count <= 0) {
        return count == 0 ? a : l_shr(a, -count);
    }
    if (count >= 32) {
        return a == 0 ? 0 : (a > 0 ? max32 : min32);
    }
    return sat32(int64_t{a} * (int64_t{1} << count));
}
inline int32_t l_shr(int32_t a, int count) {
    if (count < 0) {
        return l_shl(a, -count);
    }
    if (count >= 31) {
        return a < 0 ? -1 : 0;
    }
    return a >> count;
}
// Rounding right shift.
inline int32_t l_shr_r(int32_t a, int count) {
    if (count > 31) {
        return 0;
    }
    int32_t r = l_shr(a, count);
    if (count > 0 && (a & (int32_t{1} << (count - 1))) != 0) {
        r++;
    }
    return r;
}

// Left shifts that bring a 16-bit value into 16384..32767 or -32768..-16385;
// 0 for 0, 15 for -1.
inline int norm_s(int16_t a) {
    if (a == 0) {
        return 0;
    }
    if (a == -1) {
        return 15;
    }
    int32_t v = a < 0 ? ~int32_t{a} : a;
    return __builtin_clz(static_cast<uint32_t>(v)) - 17;
}
// The reference's 32-bit count: the shifts that bring a value into
// 2^30..2^31-1 or -2^31..-2^30-1 (0 for 0, 31 for -1).
inline int norm_l(int32_t a) {
    if (a == 0) {
        return 0;
    }
    if (a == -1) {
        return 31;
    }
    uint32_t v = static_cast<uint32_t>(a < 0 ? ~a : a);
    return __builtin_clz(v) - 1;
}

// Fractional division a / b of 0 <= a <= b, b > 0 (Q15; 32767 when equal).
inline int16_t div_s(int16_t a, int16_t b) {
    if (a == 0 || b <= 0 || a < 0) {
        return 0;
    }
    if (a >= b) {
        return 32767;
    }
    return static_cast<int16_t>((int32_t{a} << 15) / b);
}

// Double-precision values: hi = v >> 16, lo = (v >> 1) - hi * 2^15.
inline void l_extract(int32_t v, int16_t& hi, int16_t& lo) {
    hi = extract_h(v);
    lo = extract_l(l_msu(v >> 1, hi, 16384));
}
inline int32_t l_comp(int16_t hi, int16_t lo) { return l_mac(l_deposit_h(hi), lo, 1); }
inline int32_t mpy_32(int16_t hi1, int16_t lo1, int16_t hi2, int16_t lo2) {
    int32_t v = l_mult(hi1, hi2);
    v = l_mac(v, mult(hi1, lo2), 1);
    return l_mac(v, mult(lo1, hi2), 1);
}
inline int32_t mpy_32_16(int16_t hi, int16_t lo, int16_t n) {
    return l_mac(l_mult(hi, n), mult(lo, n), 1);
}

// Largest magnitude among n values taken every `step` (32768 for -32768).
inline int32_t max_magnitude(const int16_t* x, int n, int step = 1) {
    int32_t m = 0;
    for (int i = 0; i < n * step; i += step) {
        int32_t v = x[i] < 0 ? -int32_t{x[i]} : int32_t{x[i]};
        m = v > m ? v : m;
    }
    return m;
}

// Sum of the magnitudes of n values.
inline int32_t magnitude_sum(const int16_t* x, int n) {
    int32_t m = 0;
    for (int i = 0; i < n; i++) {
        m += x[i] < 0 ? -int32_t{x[i]} : int32_t{x[i]};
    }
    return m;
}

// Plain sum of the products x[i] * y[i]; the caller knows it fits 32 bits.
inline int32_t dot(const int16_t* x, const int16_t* y, int n) {
    int32_t s = 0;
    for (int i = 0; i < n; i++) {
        s += int32_t{x[i]} * y[i];
    }
    return s;
}

// start plus the doubled squares of n values, saturating as the reference's
// step-by-step sum does: every term is positive, so the running sum only
// saturates when the whole sum exceeds 32 bits, and then stays there.
inline int32_t energy_sum(int32_t start, const int16_t* x, int n, int step = 1) {
    int64_t s = 0;
    for (int i = 0; i < n * step; i += step) {
        s += int32_t{x[i]} * x[i];
    }
    s = 2 * s + start;
    return s > max32 ? max32 : static_cast<int32_t>(s);
}

// acc plus the doubled products x[i * step] * y[i * step], saturating after
// each step as the reference does. When the largest magnitudes, or else the
// two energies, show that no partial sum can leave the 32-bit range the plain
// sum is taken; otherwise the exact running sum is checked, and only a sum
// that does leave the range is redone step by step.
inline int32_t mac_sum(int32_t acc, const int16_t* x, const int16_t* y, int n, int step = 1) {
    int64_t room = int64_t{max32} - (acc < 0 ? -int64_t{acc} : int64_t{acc});
    if (step == 1) {
        int64_t mx = max_magnitude(x, n), my = max_magnitude(y, n);
        if (2 * n * mx * my <= room) {
            return acc + 2 * dot(x, y, n);
        }
    }
    // Cauchy-Schwarz: no partial sum exceeds the root of the product of
    // the two energies.
    int64_t ex = 0, ey = 0;
    for (int i = 0; i < n * step; i += step) {
        ex += int32_t{x[i]} * x[i];
        ey += int32_t{y[i]} * y[i];
    }
    if (ex <= max32 && ey <= max32 && ex * ey <= room * room / 4) {
        int32_t s = 0;
        for (int i = 0; i < n * step; i += step) {
            s += int32_t{x[i]} * y[i];
        }
        return acc + 2 * s;
    }
    int64_t s = acc;
    bool inside = true;
    for (int i = 0; i < n * step; i += step) {
        int32_t p = int32_t{x[i]} * y[i];
        s += 2 * int64_t{p};
        inside &= p != 0x40000000 && s <= max32 && s >= min32;
    }
    if (inside) {
        return static_cast<int32_t>(s);
    }
    for (int i = 0; i < n * step; i += step) {
        acc = l_mac(acc, x[i], y[i]);
    }
    return acc;
}

}  // namespace g729op
