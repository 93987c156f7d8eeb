/*
 * The first features() call probes the processor inside a static initializer, which runs once even
 * when threads race to it. Without x86-64 and GNU builtins the probe is compiled out and the flags
 * keep their false defaults.
 */
#include "platform/base/cpu.hpp"

namespace folivex::cpu {

const Features& features() {
    static const Features asked = [] {
        Features f;
#if defined(__x86_64__) && defined(__GNUC__)
        // Also when asked before the runtime's own constructors have run.
        __builtin_cpu_init();
        f.popcnt = __builtin_cpu_supports("popcnt") != 0;
        f.ssse3 = __builtin_cpu_supports("ssse3") != 0;
        f.sse41 = __builtin_cpu_supports("sse4.1") != 0;
        f.pclmul = __builtin_cpu_supports("pclmul") != 0;
        f.avx2 = __builtin_cpu_supports("avx2") != 0;
        f.bmi2 = __builtin_cpu_supports("bmi2") != 0;
#endif
        return f;
    }();
    return asked;
}

}  // namespace folivex::cpu
