// Hexadecimal parsing and CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/nuv_types.h"

// Leading units below 33 skipped, then one or more hex digits to the end; a
// value that would leave 32 bits fails.
bool TryHexToUInt32(const UnicodeString& s, uint32_t& value) noexcept;

// CRC-32 of ISO-HDLC (zlib's crc32): start from 0, or continue a result.
uint32_t Crc32Update(uint32_t crc, const void* buffer, size_t length) noexcept;
uint32_t Crc32UpdateA(uint32_t crc, const AnsiString& s) noexcept;
// Over the UTF-16 little-endian bytes of the text.
uint32_t Crc32UpdateU(uint32_t crc, const UnicodeString& s) noexcept;
