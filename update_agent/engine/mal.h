// Work-RAM allocators. `mal` is the image core's two-ended bump allocator
// over the caller's work RAM (working blocks from the start side, long-lived
// ones from the finish side, released only by moving a mark back); an
// optional internal arena serves a few tables first. `efd_scratch` is the
// installer layer's arena of the same shape over the same RAM.
#ifndef UA_ENGINE_MAL_H
#define UA_ENGINE_MAL_H

#include <stdint.h>

struct mal_state {
  uintptr_t start, finish, current_start, current_finish;
  uintptr_t internal_base, internal_current, internal_end;
};
extern mal_state mal;

void mal_create(void* address, uint32_t size);
void mal_create_internal(void* address, uint32_t size);
void* mal_allocate(uint32_t size);
void* mal_allocate_from_end(uint32_t size);
void mal_free_start(void* position);
int mal_set_free_start(void* position);
void mal_set_free_finish(void* position);
void* mal_allocate_internal(uint32_t size);
// From the end, aligned for records that hold pointers (8 bytes on the
// 64-bit host, 4 on the target).
void* mal_allocate_record(uint32_t size);
uint32_t mal_free_bytes(void);
uint32_t check_memory(void);

struct efd_scratch_arena {
  uintptr_t start, finish, current_start, current_finish;
};
extern efd_scratch_arena efd_scratch;

void efd_scratch_set(efd_scratch_arena* arena, uintptr_t address, uint32_t size);
uintptr_t efd_scratch_alloc_start(efd_scratch_arena* arena, uint32_t size);
uintptr_t efd_scratch_alloc_end(efd_scratch_arena* arena, uint32_t size);
int efd_scratch_release_start(efd_scratch_arena* arena, uintptr_t position);
void efd_scratch_release_end(efd_scratch_arena* arena, uintptr_t position);
uint32_t efd_scratch_alloc_end_into(uintptr_t* result, uint32_t size);

#endif
