#pragma once
// The checksum of page-sized buffers the storage writes many of (the
// journal's records): the same value CalculateCRC32 gives, the reflected
// CRC-32 without inversions, computed with carry-less multiplication
// where the processor has it.
#include <cstddef>
#include <cstdint>

uint32_t StorageCRC32(uint32_t StartValue, const void* Buffer, size_t Length);
// The same, never with carry-less multiplication: for tests to compare.
uint32_t StorageCRC32Plain(uint32_t StartValue, const void* Buffer, size_t Length);
