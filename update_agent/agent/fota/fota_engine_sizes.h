// What the agent gives the delta engine for a run: its flash block (the
// engine's sector and block size), the back buffers (one block each, in
// "image_backup") and the work RAM the engine is told it has. ua_mkdelta,
// which makes increments for the agent, and its tests take the figures from
// here.
#pragma once

#define KV_BLOCK_SIZE 0x40000u
#define FOTA_BACKUP_COUNT 2u
#define FOTA_RAM_SIZE 0x800000u
