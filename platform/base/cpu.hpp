// What the processor offers beyond the x86-64 baseline, asked once for the
// whole process: the wide paths (byte shuffles, bit counts, carry-less
// products, 256-bit vectors, shifts that leave the flags) choose by it. On
// other processors every answer is no.
#pragma once

namespace folivex::cpu {

struct Features {
    bool popcnt = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool pclmul = false;
    bool avx2 = false;
    bool bmi2 = false;
};

const Features& features();

}  // namespace folivex::cpu
