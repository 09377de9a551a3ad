// The end of the ELF code of a partition image, as the agent measures it
// before a verify: the end of the program-header table or of the file bytes
// of a segment, whichever lies further. The host tools use it to say what
// the agent will copy (ua_mkimage) and to refuse an OLD image the agent
// would not take (ua_mkdelta).
#ifndef UA_SCENARIO_ELF_CODE_H
#define UA_SCENARIO_ELF_CODE_H

#include <stddef.h>
#include <stdint.h>

namespace elf_code {

// The ELF code's end in bytes; 0 when the bytes are no ELF32 image whose
// program headers lie inside them.
uint64_t code_end(const uint8_t *image, size_t size);

}  // namespace elf_code

#endif
