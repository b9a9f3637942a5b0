// The simulator over arbitrary images: every word runs or faults, within a small step limit,
// with and without delay slots, step by step or in one go, and the machine stays in bounds.
#include <cstdint>
#include <cstdlib>

#include "machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr uint32_t Memory = 1 << 16;
    if (size > Memory)
        return 0;
    static console io;
    io = console();             // no host: reads meet the end of input, writes fail
    machine m;
    if (!load_machine(&m, Memory, data, size))
        abort();
    m.io = &io;
    m.delay_slots = size % 2 == 1;
    if (size % 4 < 2) {
        run(&m, 20000);
    } else {
        for (int i = 0; i < 2000 && step(&m) == STEPS_DONE; ++i) {
        }
    }
    if (m.r[0] != 0 || (m.pc > Memory && m.pc != ReturnAddress) || m.steps > 20000)
        abort();
    return 0;
}
