#pragma once
// The engine's PPM compressor (PPMd variant G): one buffer per call, the
// model order and memory chosen by the compression mode and carried in the
// stream's 4-byte info word. Calls run one at a time under a process lock.
#include <cstdint>
#include <vector>

// Mode below 1 counts as 1, above 9 as 9.
uint32_t PPMInfoWord(uint8_t Mode);
// How often the model ran out of memory and started again, over every call
// of the process (encoder and decoder alike); tests watch it.
uint64_t PPMModelRestarts();
// Raises platform::Exception "PPM Compression error" when nothing is produced.
std::vector<uint8_t> PPMCompressBuffer(const void* InBuf, int32_t InSize, uint8_t Mode);
// OutSize must hold the expected size; the output never exceeds it.
std::vector<uint8_t> PPMDecompressBuffer(const void* InBuf, int32_t InSize, int32_t OutSize);
