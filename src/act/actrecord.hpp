// The ACT zone-file record and accelerator entry, shared by the ACT reader
// and the ordanex converter (standard library only).
//
// Zone file: no header, 44-byte records in ascending order of Dec, every
// number least significant byte first, floating point IEEE 754:
//   offset  0  double  id     catalog number
//   offset  8  double  ra     degrees, J2000.0
//   offset 16  double  dec    degrees, J2000.0 (the sort key)
//   offset 24  float   pmra   seconds of time per year
//   offset 28  float   pmdec  arcseconds per year
//   offset 32  float   mag1
//   offset 36  float   mag2   the magnitude the reader tests
//   offset 40  int32   flags  bits 0..3
// Accelerator: 19 text lines "%10f %6d %10f\n", one per Dec boundary
// B_i = (i - 9) * 10: the boundary, the position of the first record at or
// above it (the record count when there is none), and that record's Dec
// (the boundary itself when there is none).
#pragma once

#include <cstdint>
#include <cstring>

constexpr int ACT_RECORD_BYTES = 44;
constexpr int ACT_ACCEL_LINES = 19;
constexpr int ACT_ZONES = 48;

struct ActStar {
    double id = 0;
    double ra = 0;
    double dec = 0;
    float pmra = 0;
    float pmdec = 0;
    float mag1 = 0;
    float mag2 = 0;
    int32_t flags = 0;
};

struct ActAccelEntry {
    float boundary = 0;
    int32_t first = 0;
    double first_dec = 0;  // read, not used
};

namespace act_codec {

inline void put(unsigned char* out, uint64_t bits, int bytes)
{
    for (int i = 0; i < bytes; i++) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

inline uint64_t get(const unsigned char* in, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v |= uint64_t(in[i]) << (8 * i);
    return v;
}

inline void put_double(unsigned char* out, double v)
{
    uint64_t b;
    memcpy(&b, &v, 8);
    put(out, b, 8);
}

inline void put_float(unsigned char* out, float v)
{
    uint32_t b;
    memcpy(&b, &v, 4);
    put(out, b, 4);
}

inline double get_double(const unsigned char* in)
{
    const uint64_t b = get(in, 8);
    double v;
    memcpy(&v, &b, 8);
    return v;
}

inline float get_float(const unsigned char* in)
{
    const uint32_t b = static_cast<uint32_t>(get(in, 4));
    float v;
    memcpy(&v, &b, 4);
    return v;
}

}  // namespace act_codec

// Writes the 44 bytes of a record.
inline void encode_act_star(const ActStar& s, unsigned char out[ACT_RECORD_BYTES])
{
    act_codec::put_double(out + 0, s.id);
    act_codec::put_double(out + 8, s.ra);
    act_codec::put_double(out + 16, s.dec);
    act_codec::put_float(out + 24, s.pmra);
    act_codec::put_float(out + 28, s.pmdec);
    act_codec::put_float(out + 32, s.mag1);
    act_codec::put_float(out + 36, s.mag2);
    act_codec::put(out + 40, static_cast<uint32_t>(s.flags), 4);
}

// Reads a record from its 44 bytes.
inline ActStar decode_act_star(const unsigned char* in)
{
    ActStar s;
    s.id = act_codec::get_double(in + 0);
    s.ra = act_codec::get_double(in + 8);
    s.dec = act_codec::get_double(in + 16);
    s.pmra = act_codec::get_float(in + 24);
    s.pmdec = act_codec::get_float(in + 28);
    s.mag1 = act_codec::get_float(in + 32);
    s.mag2 = act_codec::get_float(in + 36);
    s.flags = static_cast<int32_t>(static_cast<uint32_t>(act_codec::get(in + 40, 4)));
    return s;
}
