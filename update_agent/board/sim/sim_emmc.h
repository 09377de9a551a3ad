// The SD controller of the SoC and the eMMC card behind it, at register
// level: command and status registers, the data path with its FIFO, a JEDEC
// card state machine, CID/CSD/EXT_CSD, contents in an image file, and faults.
#pragma once

#include <stdint.h>

#include <vector>

#include "board/sim/sim_board.h"

struct sim_emmc_command {
  uint32_t index;
  uint32_t argument;
  uint64_t time_ns;
};

void sim_emmc_power_on(const sim_config *config);
void sim_emmc_power_off(void);
void sim_emmc_fill_result(sim_result *result);

// Commands the card got in this boot, in order.
const std::vector<sim_emmc_command> &sim_emmc_commands(void);
void sim_emmc_clear_commands(void);
// Writes the card took in this boot: (first sector, sector count) per command.
const std::vector<sim_sector_range> &sim_emmc_write_log(void);
uint32_t sim_emmc_sectors_written(void);
// Card state (CARD_STATE_* of board/sdcc_regs.h: 0 idle ... 4 transfer ... 7 programming).
uint32_t sim_emmc_state(void);
uint32_t sim_emmc_capacity_blocks(void);
// The card's EXT_CSD as it stands.
const uint8_t *sim_emmc_ext_csd(void);

// The card's size in 512-byte blocks for a configuration (its capacity, or
// the default of its addressing mode).
uint32_t sim_emmc_card_blocks(const sim_emmc_config *config);
// Sets up an eMMC image file of the card's size (sparse; contents kept).
bool sim_emmc_prepare_image(const char *path, uint32_t capacity_blocks);
