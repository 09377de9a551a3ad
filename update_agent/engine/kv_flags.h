// The engine's operation numbers, the passes of the image core, and the bits
// and masks of the core's two flag words (`vcmG.flags`, `vcmG.flags2`) and of
// the delta header words they are merged from. Every test of an operation or
// a flag in the engine goes through these names.
#ifndef UA_ENGINE_KV_FLAGS_H
#define UA_ENGINE_KV_FLAGS_H

// Operations. Word 0 of KV_UpdateParams takes 0 to 3, 100, 200 and 201; the
// image core (`upi_main`) takes 0 to 5 and 100, where 100 is not what it is
// for KV_Install.
#define KV_OP_UPDATE 0u            // scout pass, then update pass
#define KV_OP_VERIFY_SOURCE 1u     // the scout alone; nothing is written
#define KV_OP_VERIFY_TARGET 2u     // update pass comparing, writing nothing
#define KV_OP_UPDATE_NO_SCOUT 3u   // every section starts at its beginning
// Image core only.
#define KV_OP_REVERSE_UPDATE 4u    // refused: reverse deltas are not served
#define KV_OP_STAGED_UPDATE 5u     // first stage: each section's state kept
#define KV_OP_HIGHEST_CORE KV_OP_STAGED_UPDATE  // the core refuses higher ones but the second stage
#define KV_OP_SECOND_STAGE 100u    // rebuilds the compressed sections kept by a staged update
// KV_Install only.
#define KV_OP_UPDATE_ALIAS 100u    // runs as KV_OP_UPDATE
#define KV_OP_RESULT_ONLY 200u     // only the result record and progress 100
#define KV_OP_DIRECTORIES_ONLY 201u  // merge, planning and the directory update

// Passes of the image core over a delta's sections, and of one section.
#define KV_PASS_SCOUT 0u
#define KV_PASS_UPDATE 1u
#define KV_PASS_SCOUT_AND_UPDATE 2u  // one section scouted and updated in one go
#define KV_PASS_CHECK 3u             // a section's delta checked, nothing read of the image (no scout pass)

// Core flag word bits (word 8 of a delta header).
#define KV_FLAG_COMPRESSION_MASK 0x0000000Fu
#define KV_FLAG_MULTI_SECTION 0x00000010u
#define KV_FLAG_MARKER 0x00000080u
#define KV_FLAG_NO_TARGET_WRITES 0x00000200u
#define KV_FLAG_NO_BUFFER_WRITES 0x00000400u
#define KV_FLAG_NO_PROGRESS 0x00000800u
#define KV_FLAG_NO_SCOUT 0x00001000u
#define KV_FLAG_TRACE_STEPS 0x00002000u
#define KV_FLAG_TRACE_SIGNATURE 0x00004000u
#define KV_FLAG_TRACE_SCOUT 0x00008000u
#define KV_FLAG_TRACE_DELTA 0x00010000u
#define KV_FLAG_TRACE_SOURCE 0x00020000u
#define KV_FLAG_TRACE_BACKUP_READ 0x00040000u
#define KV_FLAG_TRACE_TARGET_WRITE 0x00080000u
#define KV_FLAG_TRACE_BACKUP_WRITE 0x00100000u
#define KV_FLAG_TRACE_ALLOC 0x00800000u
#define KV_FLAG_READ_BACK 0x02000000u
#define KV_FLAG_ABSOLUTE_POSITIONS 0x08000000u
#define KV_FLAG_IN_PLACE_FS 0x20000000u
#define KV_FLAG_LITTLE_ENDIAN 0x80000000u

// Bits 8 to 26: the switches the installer ORs in from the package's trace
// words. They survive the reset at the start of a run and every merge of a
// header's word 8, so they collect what every header set.
#define KV_FLAG_KEPT_BITS 0x07FFFF00u
// Bits a section takes from its own header only; all the others of the
// section's word come from the main header (and the kept bits above).
#define KV_FLAG_SECTION_OWN_BITS (KV_FLAG_ABSOLUTE_POSITIONS | KV_FLAG_IN_PLACE_FS)
#define KV_FLAG_MAIN_HEADER_BITS (~KV_FLAG_SECTION_OWN_BITS)

// Core flags2 word bits (word 9 of a delta header).
#define KV_FLAGS2_REVERSE 0x00000001u
#define KV_FLAGS2_SECOND_MAP 0x00000004u
// A component delta that the FOTA partition updater refuses to run.
#define KV_FLAGS2_NOT_FOR_FOTA 0x00000008u

// Bits 8 to 26 of flags2 survive the merge of a header's word 9; the check
// of the main header keeps fewer of them (bits 8 to 12, 25 and 26).
#define KV_FLAGS2_KEPT_BITS 0x07FFFF00u
#define KV_FLAGS2_CHECK_KEPT_BITS 0x06001F00u

#endif
