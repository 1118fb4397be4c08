// The method IDs by which a 7z folder names its coders: the codec table registers its codecs
// under them, and the archive's format vocabulary (archive/SevenZipFormat.h) hands them on to
// the reader, the builder and the tests. Plain constants without Windows types, so that the
// host-side builder compiles them too.
#pragma once

#include <cstdint>

namespace NArchive::N7z {

// An ID is stored big-endian in as few bytes as it needs (one at least), so 0x030101 is stored as
// 03 01 01 and Copy as the single byte 00.
constexpr uint64_t kMethodCopy = 0x00;
constexpr uint64_t kMethodDelta = 0x03;
constexpr uint64_t kMethodLzma2 = 0x21;
constexpr uint64_t kMethodLzma = 0x030101;
constexpr uint64_t kMethodBcj = 0x03030103;  // x86 branch converter
constexpr uint64_t kMethodBcj2 = 0x0303011B;
constexpr uint64_t kMethodPpc = 0x03030205;
constexpr uint64_t kMethodIa64 = 0x03030401;
constexpr uint64_t kMethodArm = 0x03030501;
constexpr uint64_t kMethodArmThumb = 0x03030701;
constexpr uint64_t kMethodSparc = 0x03030805;
// Named for inspection only: the program has no codec for these.
constexpr uint64_t kMethodArm64 = 0x0A;
constexpr uint64_t kMethodPpmd = 0x030401;
constexpr uint64_t kMethodDeflate = 0x040108;
constexpr uint64_t kMethodBzip2 = 0x040202;
constexpr uint64_t kMethodAes256 = 0x06F10701;

}  // namespace NArchive::N7z
