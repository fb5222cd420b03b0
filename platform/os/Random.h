#pragma once
// The process's source of non-cryptographic random numbers (stamps, random
// fill bytes, pauses). Seeded from the system at first use; tests seed it for
// repeatable runs. Thread-safe: one lock guards the generator.
#include <cstdint>

namespace platform {

// A uniform integer r with 0 <= r < range; 0 when range is 0 or less.
int32_t RandomInt(int32_t range);

// Restarts the sequence from a seed.
void SeedRandom(uint64_t seed);

}  // namespace platform
