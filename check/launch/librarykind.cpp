// SPDX-License-Identifier: MIT
#include "check/launch/librarykind.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "texts/fill.h"
#include "texts/texts.h"

namespace check {

namespace {

// ELF: the identification bytes and, after them, e_type and e_machine.
constexpr uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr size_t kElfClassAt = 4;
constexpr size_t kElfDataAt = 5;
constexpr size_t kElfMachineAt = 18;
// The machine field is two bytes at offset 18, so 18 + 2 = 20 bytes must be present before elfKind
// reads it; a shorter file is described as a cut ELF.
constexpr size_t kElfHeaderNeeded = kElfMachineAt + 2;
constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfLittleEndian = 1;
constexpr uint8_t kElfBigEndian = 2;
constexpr uint16_t kElfI386 = 3;
constexpr uint16_t kElfX86_64 = 62;

// PE: the DOS header's pointer to the PE signature, then the COFF header's machine, and the
// optional header's magic after the 20 bytes of the COFF header.
constexpr size_t kDosHeaderNeeded = 0x40;
// The offset to the PE signature is read from the DOS header, but the machine and the optional
// header's magic are counted from that signature, so 24 + 2 = 26 bytes are read from there.
constexpr size_t kPeOffsetAt = 0x3C;
constexpr uint8_t kPeSignature[] = {'P', 'E', 0, 0};
constexpr size_t kPeMachineAt = 4;
constexpr size_t kPeOptionalMagicAt = 24;
constexpr size_t kPeHeaderNeeded = kPeOptionalMagicAt + 2;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kPeI386 = 0x14C;
constexpr uint16_t kPeAmd64 = 0x8664;

// A machine number with the name shown for it; machineName searches a table in order and takes the
// first match.
struct MachineName {
    uint16_t machine;
    const char* name;
};

constexpr MachineName kElfMachines[] = {
    {2, "SPARC"},      {kElfI386, "i386"},     {8, "MIPS"},      {20, "PowerPC"},
    {21, "PowerPC64"}, {22, "S/390"},          {40, "ARM"},      {43, "SPARC V9"},
    {50, "IA-64"},     {kElfX86_64, "x86-64"}, {183, "AArch64"}, {243, "RISC-V"},
    {258, "LoongArch"}};

constexpr MachineName kPeMachines[] = {
    {kPeI386, "i386"},    {0x1C0, "ARM"},    {0x1C4, "ARMv7"},     {0x200, "IA-64"},
    {kPeAmd64, "x86-64"}, {0xAA64, "ARM64"}, {0x5064, "RISC-V 64"}};

// Gives the table's name for machine, or "machine 0x" and its value in upper-case hex for any
// other, so 0x1234 gives "machine 0x1234"; 32 bytes hold the longest, "machine 0xFFFF".
template <size_t N>
std::string machineName(const MachineName (&names)[N], uint16_t machine) {
    for (const MachineName& known : names) {
        if (known.machine == machine) return known.name;
    }
    char unknown[32];
    std::snprintf(unknown, sizeof unknown, "machine 0x%X", machine);
    return unknown;
}

// The byte at at is the lower one; nothing here checks the size, so each caller checks it first.
uint16_t littleEndian16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Two 16-bit halves, the one at at the lower; peKind takes the PE header's offset this way from
// the DOS header.
uint32_t littleEndian32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{littleEndian16(bytes, at)} | uint32_t{littleEndian16(bytes, at + 2)} << 16;
}

// False for a vector shorter than the prefix, rather than comparing past its end.
bool startsWith(const std::vector<uint8_t>& bytes, const uint8_t* prefix, size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
}

// Only little-endian 64-bit x86-64 and little-endian 32-bit i386 become runnable kinds; anything
// else stays Other with a description, so a big-endian 64-bit PowerPC64 file is Other, described
// as "ELF 64-bit PowerPC64 (big-endian)".
LibraryKindFound elfKind(const std::vector<uint8_t>& header) {
    if (header.size() < kElfHeaderNeeded)
        return {LibraryKind::Other, std::string(texts::kKindCutElf)};
    const uint8_t elfClass = header[kElfClassAt];
    const uint8_t data = header[kElfDataAt];
    if ((elfClass != kElfClass32 && elfClass != kElfClass64) ||
        (data != kElfLittleEndian && data != kElfBigEndian)) {
        return {LibraryKind::Other, std::string(texts::kKindUnknownElf)};
    }
    // In big-endian data the high byte comes first.
    const uint16_t machine =
        data == kElfLittleEndian
            ? littleEndian16(header, kElfMachineAt)
            : static_cast<uint16_t>(header[kElfMachineAt] << 8 | header[kElfMachineAt + 1]);
    std::string description = elfClass == kElfClass64 ? "ELF 64-bit " : "ELF 32-bit ";
    description += machineName(kElfMachines, machine);
    if (data == kElfBigEndian) description += " (big-endian)";
    LibraryKind kind = LibraryKind::Other;
    if (data == kElfLittleEndian && elfClass == kElfClass64 && machine == kElfX86_64)
        kind = LibraryKind::LinuxX86_64;
    if (data == kElfLittleEndian && elfClass == kElfClass32 && machine == kElfI386)
        kind = LibraryKind::LinuxI386;
    return {kind, description};
}

// The checks go in order: a PE header that cannot be read, or is too short to hold the signature,
// is cut; four bytes that are not the signature mean MZ without PE; a signature followed by fewer
// than 26 bytes is cut again.
LibraryKindFound peKind(const std::vector<uint8_t>& dosHeader, const ByteReader& read) {
    if (dosHeader.size() < kDosHeaderNeeded)
        return {LibraryKind::Other, std::string(texts::kKindCutPe)};
    const uint32_t peAt = littleEndian32(dosHeader, kPeOffsetAt);
    const auto header = read(peAt, kPeHeaderNeeded);
    if (!header || header->size() < sizeof kPeSignature)
        return {LibraryKind::Other, std::string(texts::kKindCutPe)};
    if (!startsWith(*header, kPeSignature, sizeof kPeSignature))
        return {LibraryKind::Other, std::string(texts::kKindMzWithoutPe)};
    if (header->size() < kPeHeaderNeeded)
        return {LibraryKind::Other, std::string(texts::kKindCutPe)};
    const uint16_t machine = littleEndian16(*header, kPeMachineAt);
    const uint16_t magic = littleEndian16(*header, kPeOptionalMagicAt);
    // Both the magic and the machine must match for a runnable kind: a PE32+ file with an i386
    // machine stays Other.
    if (magic != kPe32Magic && magic != kPe32PlusMagic)
        return {LibraryKind::Other, std::string(texts::kKindUnknownPe)};
    std::string description = magic == kPe32PlusMagic ? "PE32+ " : "PE32 ";
    description += machineName(kPeMachines, machine);
    LibraryKind kind = LibraryKind::Other;
    if (magic == kPe32PlusMagic && machine == kPeAmd64) kind = LibraryKind::WindowsX86_64;
    if (magic == kPe32Magic && machine == kPeI386) kind = LibraryKind::WindowsI686;
    return {kind, description};
}

}  // namespace

// One read of up to 0x40 bytes covers both the 20 bytes that ELF needs and the DOS header; the ELF
// magic is tested first, then "MZ", and any other start is neither.
LibraryKindFound libraryKindOf(const ByteReader& read) {
    const auto start = read(0, kDosHeaderNeeded);
    if (!start) return {LibraryKind::Other, std::string(texts::kKindUnreadable)};
    // An empty file is told apart from one that cannot be read.
    if (start->empty()) return {LibraryKind::Other, std::string(texts::kKindEmpty)};
    if (startsWith(*start, kElfMagic, sizeof kElfMagic)) return elfKind(*start);
    if (start->size() >= 2 && (*start)[0] == 'M' && (*start)[1] == 'Z') return peKind(*start, read);
    return {LibraryKind::Other, std::string(texts::kKindNeitherElfNorPe)};
}

// The unique_ptr closes the file on every return, including after a failed read.
LibraryKindFound libraryKindOfFile(const std::filesystem::path& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file)
        return {LibraryKind::Other, texts::filled(texts::kKindCannotOpen, {std::strerror(errno)})};
    return libraryKindOf(
        [&file](uint64_t offset, size_t length) -> std::optional<std::vector<uint8_t>> {
            // A seek that fails gives no bytes rather than nothing, so peKind reports a cut PE,
            // not an unreadable file.
            if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
                return std::vector<uint8_t>();
            std::vector<uint8_t> bytes(length);
            // Shrunk to the count actually read, so a file that ends early gives fewer bytes, as
            // ByteReader allows.
            bytes.resize(std::fread(bytes.data(), 1, length, file.get()));
            // A read error gives nothing: kKindUnreadable at the start, a cut PE for the PE
            // header.
            if (std::ferror(file.get())) return std::nullopt;
            return bytes;
        });
}

LibraryKindFound libraryKindOfBytes(std::string_view bytes) {
    return libraryKindOf([bytes](uint64_t offset, size_t length) {
        std::vector<uint8_t> part;
        // An offset past the end gives no bytes and never nothing, so bytes held in memory are
        // never unreadable; substr clips length where the bytes end.
        if (offset < bytes.size()) {
            const std::string_view rest = bytes.substr(static_cast<size_t>(offset), length);
            part.assign(rest.begin(), rest.end());
        }
        return std::optional(part);
    });
}

// These match the descriptions that elfKind and peKind build for the four kinds, such as "PE32+ "
// followed by "x86-64", so a found description can be compared with them.
const char* libraryKindName(LibraryKind kind) {
    switch (kind) {
        case LibraryKind::LinuxX86_64:
            return "ELF 64-bit x86-64";
        case LibraryKind::LinuxI386:
            return "ELF 32-bit i386";
        case LibraryKind::WindowsX86_64:
            return "PE32+ x86-64";
        case LibraryKind::WindowsI686:
            return "PE32 i386";
        case LibraryKind::Other:
            return "";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

}  // namespace check
