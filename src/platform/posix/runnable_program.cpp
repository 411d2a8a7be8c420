/*
 * Decides from a file's first bytes whether this build can execute it. The compile-time constants
 * fix the ELF machine, class and byte order to expect, and runnable_program compares the file's
 * header against them.
 */
#include "platform/posix/runnable_program.h"

#include <elf.h>

#include <cstring>

namespace dorv::platform::posix {

namespace {

#if defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned kMachine = EM_386;
#elif defined(__arm__)
constexpr unsigned kMachine = EM_ARM;
#elif defined(__riscv)
constexpr unsigned kMachine = EM_RISCV;
#else
#error "the ELF machine of this build is not known"
#endif

#if __SIZEOF_POINTER__ == 8
using Header = Elf64_Ehdr;
constexpr unsigned char kClass = ELFCLASS64;
#else
using Header = Elf32_Ehdr;
constexpr unsigned char kClass = ELFCLASS32;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

}  // namespace

bool runnable_program(std::span<const std::uint8_t> file) {
  // A script that starts with #! is accepted without any look at its interpreter.
  if (file.size() >= 2 && file[0] == '#' && file[1] == '!') return true;
  Header h;
  // Too short for a whole header is refused, e.g. 20 bytes against a 64-bit header's 64.
  if (file.size() < sizeof h) return false;
  // Copied out, since the span's bytes need not be aligned for the header type.
  std::memcpy(&h, file.data(), sizeof h);
  // The header is in this machine's byte order once its data byte matches.
  return std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == kClass && h.e_ident[EI_DATA] == kData &&
         h.e_machine == kMachine && (h.e_type == ET_EXEC || h.e_type == ET_DYN);
}

}  // namespace dorv::platform::posix
