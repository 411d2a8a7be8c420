# Writes OUT: a source that holds the web process extension LIBRARY byte for
# byte (assembled in with .incbin) and its SHA-256.
# cmake -DLIBRARY=<libdorv_webext.so> -DOUT=<file.cpp> -P embed_extension.cmake
file(SHA256 ${LIBRARY} digest)
file(WRITE ${OUT} "// Generated at build time from ${LIBRARY}; do not edit.
#include \"platform/linux/webext/embedded_extension.h\"

asm(\".pushsection .rodata.dorv_webext,\\\"a\\\",@progbits\\n\"
    \".balign 64\\n\"
    \".globl dorv_webext_bytes\\n\"
    \".hidden dorv_webext_bytes\\n\"
    \"dorv_webext_bytes:\\n\"
    \".incbin \\\"${LIBRARY}\\\"\\n\"
    \".globl dorv_webext_bytes_end\\n\"
    \".hidden dorv_webext_bytes_end\\n\"
    \"dorv_webext_bytes_end:\\n\"
    \".popsection\\n\");

extern \"C\" const unsigned char dorv_webext_bytes[];
extern \"C\" const unsigned char dorv_webext_bytes_end[];

namespace dorv::platform::bridge {

std::span<const std::uint8_t> embedded_extension() {
  return {dorv_webext_bytes, static_cast<std::size_t>(dorv_webext_bytes_end - dorv_webext_bytes)};
}

std::string_view embedded_extension_digest() { return \"${digest}\"; }

}  // namespace dorv::platform::bridge
")
