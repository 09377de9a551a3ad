/*
 * Simulates an SD controller with an eMMC card behind it, backed by an image file. A write to the
 * command register runs the matching card handler, which checks the card state, fills the response
 * and may open a data transfer; FIFO accesses then move the bytes, and status bits report
 * progress. Sectors travel from the FIFO through a guard and power-cut check into a run of pending
 * sectors, then into the file. Everything shares one model that sim_emmc_power_on rebuilds for
 * each boot. The driver must set up argument, data length and data control before it writes the
 * command, because the transfer is decided at that moment.
 */
#include "board/sim/sim_emmc.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/memory_map.h"
#include "board/sdcc_regs.h"
#include "byte_order.h"

namespace {

// Register, bit and command names are the driver's (board/sdcc_regs.h).

const uint32_t card_ocr = 0x00FF8080u;  // the voltage window the card offers
const uint32_t fifo_words = 16;

// Holds controller registers, card state and bookkeeping together. An fd of -1 means there is no
// image: sectors then read as zero and writes are dropped.
struct emmc_model {
  sim_emmc_config config;
  int fd = -1;
  bool own_temp_file = false;
  uint32_t capacity_blocks = 0;

  // Controller.
  uint32_t power = 0, clock = 0, argument = 0, command = 0, data_timer = 0;
  uint32_t data_length = 0, data_control = 0, static_status = 0;
  uint32_t response[4] = {0, 0, 0, 0};
  uint32_t response_command = 0;

  // Data path.
  bool rx_active = false;
  // The bytes of the whole transfer, copied when the read command runs; FIFO reads only advance
  // rx_pos.
  std::vector<uint8_t> rx;
  size_t rx_pos = 0;
  bool rx_timeout_after = false;  // the card delivered less than asked for
  bool rx_closed = false;         // the read ends the data state by itself
  bool tx_active = false;
  // Expected and received are counted in bytes, while the fields for the write in progress below
  // count sectors.
  uint32_t tx_expected = 0;
  uint32_t tx_received = 0;
  uint8_t tx_block[512];
  uint32_t tx_block_fill = 0;
  uint32_t write_sector = 0;      // next sector of the write in progress
  // With write_done_blocks this describes the range that goes into the write log when the transfer
  // ends or is cut off.
  uint32_t write_first = 0;
  uint32_t write_done_blocks = 0;
  bool write_multi = false;

  // Card.
  uint32_t state = CARD_STATE_IDLE;
  uint32_t rca = 0;
  uint32_t ocr_replies = 0;
  bool ready = false;
  bool sector_mode = true;
  uint32_t pending_status = 0;  // errors reported with the next R1
  uint32_t preset_block_count = 0;
  uint32_t erase_start = 0, erase_end = 0;
  bool erase_start_set = false, erase_end_set = false;
  // Loaded when the card begins programming and counted down by status polls, not by time.
  uint32_t busy_polls_left = 0;
  uint8_t cid[16];
  uint8_t csd[16];
  uint8_t ext_csd[512];

  // A data error shows some time after the data command, as it does when the
  // card's data arrives (or fails to).
  uint32_t fault_bits = 0;
  uint64_t fault_at_ns = 0;
  bool tx_discard = false;  // a failed write: the data goes nowhere

  // Sectors programmed but not yet in the image file: a run of consecutive
  // sectors goes to the file in one write. The run reaches the file before
  // anything reads the file (the power-cut sector is read back first), at the
  // next command, at the end or stop of a transfer, at power-off (every end
  // of a boot, a guard or power-cut end included, powers the models off), and
  // when it is full.
  std::vector<uint8_t> pending;
  uint32_t pending_first = 0;
  uint32_t pending_count = 0;

  // Bookkeeping.
  uint32_t command_count = 0;
  uint32_t data_command_count = 0;
  uint32_t sectors_written = 0;
  std::vector<sim_emmc_command> commands;
  std::vector<sim_sector_range> write_log;
};

emmc_model model;

// Registers are stored with bit 127 first, so bit 120 lies in byte 0 and bit 0 in byte 15. Bits
// 113 to 112 with value 1 therefore set the lowest bit of byte 1.
void set_bits(uint8_t *reg, uint32_t hi, uint32_t lo, uint32_t value) {
  for (uint32_t bit = lo; bit <= hi; ++bit) {
    uint32_t byte = 15 - bit / 8;
    uint8_t mask = (uint8_t)(1u << (bit % 8));
    if ((value >> (bit - lo)) & 1u)
      reg[byte] |= mask;
    else
      reg[byte] &= (uint8_t)~mask;
  }
}

void build_registers() {
  memset(model.cid, 0, sizeof model.cid);
  set_bits(model.cid, 127, 120, 0x15);
  set_bits(model.cid, 113, 112, 1);  // BGA device
  set_bits(model.cid, 111, 104, 0x5A);
  const char *name = "ZSIM01";
  // Each letter takes eight bits downwards: the first goes to bits 103 to 96 (byte 3), the sixth
  // to bits 63 to 56 (byte 8).
  for (int i = 0; i < 6; ++i) set_bits(model.cid, 103 - 8 * i, 96 - 8 * i, (uint8_t)name[i]);
  set_bits(model.cid, 55, 48, 0x10);
  set_bits(model.cid, 47, 16, 0x1234ABCDu);
  set_bits(model.cid, 15, 8, 0xC6);
  set_bits(model.cid, 0, 0, 1);

  memset(model.csd, 0, sizeof model.csd);
  set_bits(model.csd, 127, 126, 3);  // version in EXT_CSD
  set_bits(model.csd, 125, 122, model.config.spec_version);
  set_bits(model.csd, 119, 112, 0x0E);  // TAAC: 1.0 x 1 ms
  set_bits(model.csd, 111, 104, 0);     // NSAC
  set_bits(model.csd, 103, 96, 0x32);   // 26 MHz
  set_bits(model.csd, 95, 84, 0x8F5);
  // A card addressed by sector keeps the size field at its maximum; its real capacity is in
  // EXT_CSD.
  uint32_t read_bl_len = 9, c_size = 0xFFF, c_size_mult = 7;
  if (!model.sector_mode) {
    // Smallest block length that expresses the capacity in 12 bits of C_SIZE.
    for (read_bl_len = 9; read_bl_len <= 11; ++read_bl_len) {
      // Counts 512-byte blocks per size step: 512 of them at length code 9. A card of 0x100000
      // blocks needs 2048 steps, which fits, so C_SIZE becomes 2047.
      uint64_t unit_blocks = 1ull << (c_size_mult + 2 + read_bl_len - 9);
      if (model.capacity_blocks / unit_blocks <= 4096) {
        c_size = (uint32_t)(model.capacity_blocks / unit_blocks) - 1;
        break;
      }
    }
  }
  set_bits(model.csd, 83, 80, read_bl_len);
  set_bits(model.csd, 73, 62, c_size);
  set_bits(model.csd, 49, 47, c_size_mult);
  set_bits(model.csd, 46, 42, 31);  // erase group: 32 x 16 blocks
  set_bits(model.csd, 41, 37, 15);
  set_bits(model.csd, 28, 26, 2);   // R2W factor
  set_bits(model.csd, 25, 22, 9);
  set_bits(model.csd, 0, 0, 1);

  memset(model.ext_csd, 0, sizeof model.ext_csd);
  // For a byte-addressed card the sector count stays zero and the capacity is told by the CSD
  // alone.
  if (model.sector_mode) {
    ua_store_u32_le(model.ext_csd + EXT_CSD_SEC_COUNT, model.capacity_blocks);
  }
  model.ext_csd[EXT_CSD_REV] = 5;
  model.ext_csd[EXT_CSD_CARD_TYPE] = 0x03;       // 26 and 52 MHz
  model.ext_csd[EXT_CSD_HC_ERASE_GRP_SIZE] = 1;  // high-capacity erase unit: 512 KiB
  model.ext_csd[EXT_CSD_SEC_FEATURE_SUPPORT] = 0x15;
  model.ext_csd[EXT_CSD_TRIM_MULT] = 1;
}

uint64_t image_offset(uint32_t sector) { return (uint64_t)sector * 512u; }

const uint32_t pending_capacity = 256;  // sectors

// Writes the run out and empties it. With nothing pending it does nothing, so callers need not
// check first.
void flush_pending() {
  if (!model.pending_count) return;
  if (model.fd >= 0)
    (void)!pwrite(model.fd, model.pending.data(), (size_t)model.pending_count * 512u,
                  (off_t)image_offset(model.pending_first));
  model.pending_count = 0;
}

// Writes a sector to the image file (through the run of pending sectors).
void store_sector(uint32_t sector, const uint8_t *data) {
  if (model.fd < 0) return;
  // Only the sector right after the run may join it. With 100 to 103 pending, 104 is appended,
  // while 200 or a rewrite of 103 sends the run to the file first. A full run of 256 sectors (128
  // KiB) is also sent.
  if (model.pending_count &&
      (sector != model.pending_first + model.pending_count || model.pending_count == pending_capacity))
    flush_pending();
  if (!model.pending_count) {
    // The buffer gets its full size on the first write and is reused afterwards.
    if (model.pending.size() < (size_t)pending_capacity * 512u) model.pending.resize((size_t)pending_capacity * 512u);
    model.pending_first = sector;
  }
  memcpy(model.pending.data() + (size_t)model.pending_count * 512u, data, 512);
  ++model.pending_count;
}

void read_sectors(uint32_t sector, uint32_t count, uint8_t *out) {
  // Without this, a read could return file contents older than sectors already accepted from the
  // driver.
  flush_pending();
  // Cleared beforehand so that a short read or a missing image gives zeros instead of leftover
  // bytes.
  memset(out, 0, (size_t)count * 512u);
  if (model.fd >= 0) {
    ssize_t got = pread(model.fd, out, (size_t)count * 512u, (off_t)image_offset(sector));
    (void)got;
  }
}

void write_log_add(uint32_t first, uint32_t count) {
  if (count == 0) return;
  model.write_log.push_back({first, count});
}

// Returns true when the write is allowed, and an empty guard list allows every sector. A range of
// first 100 and count 50 covers 100 to 149; the 64-bit sum keeps a range near the top of the
// number space from wrapping.
bool guarded(uint32_t sector) {
  if (model.config.guard_count == 0) return true;
  for (uint32_t i = 0; i < model.config.guard_count && i < (uint32_t)SIM_EMMC_GUARD_RANGES; ++i) {
    const sim_sector_range &r = model.config.guard[i];
    if (sector >= r.first && (uint64_t)sector < (uint64_t)r.first + r.count) return true;
  }
  return false;
}

// Takes one complete sector from the FIFO. The guard comes before the power cut, and both before
// the store, so a refused sector never reaches the image. This counts on sim_end not returning.
void program_sector(uint32_t sector, const uint8_t *data) {
  if (!guarded(sector)) {
    // The sectors already finished in this transfer are logged here, since the normal end of the
    // transfer will not be reached.
    write_log_add(model.write_first, model.write_done_blocks);
    sim_end(SIM_WRITE_GUARD, "eMMC write of sector %u outside the allowed ranges", sector);
  }
  // The setting counts the sectors written in this boot from zero: 3 lets three sectors through
  // and cuts the fourth.
  if (model.config.power_cut && model.sectors_written == model.config.power_cut_sector) {
    uint8_t old_data[512];
    // Reading the old contents also flushes the earlier sectors, so they are in the file when the
    // boot ends, and the direct write below cannot be overtaken by pending data.
    read_sectors(sector, 1, old_data);
    uint8_t cut[512];
    memcpy(cut, old_data, 512);
    // A torn sector has 256 new bytes followed by 256 old ones. The garbage mode replaces the
    // whole sector with a fixed pattern starting A5 A2, and the clean mode leaves the file
    // untouched.
    if (model.config.power_cut_mode == SIM_CUT_TORN) memcpy(cut, data, 256);
    if (model.config.power_cut_mode == SIM_CUT_GARBAGE)
      for (int i = 0; i < 512; ++i) cut[i] = (uint8_t)(0xA5 ^ (i * 7));
    if (model.fd >= 0 && model.config.power_cut_mode != SIM_CUT_CLEAN)
      (void)!pwrite(model.fd, cut, 512, (off_t)image_offset(sector));
    write_log_add(model.write_first, model.write_done_blocks);
    sim_end(SIM_POWER_CUT, "power cut while writing sector %u (written sector %u of this boot)", sector,
            model.sectors_written);
  }
  store_sector(sector, data);
  ++model.sectors_written;
  ++model.write_done_blocks;
}

// Combines errors not yet reported with the current state. A programming card lacks the ready bit,
// which is how a polling driver sees that it is busy.
uint32_t card_status_word() {
  uint32_t status = model.pending_status | (model.state << R1_STATE_SHIFT);
  if (model.state == CARD_STATE_TRANSFER || model.state == CARD_STATE_RECEIVE) status |= R1_READY_FOR_DATA;
  return status;
}

// The controller's side of the bus width; the card's side comes from EXT_CSD below. The driver has
// to change both, or data_fault_check fails the next transfer.
int bus_width_of_clock() {
  switch (model.clock & SDCC_CLOCK_WIDTH_FIELD) {
    case SDCC_CLOCK_WIDTH_4BIT: return 4;
    case SDCC_CLOCK_WIDTH_8BIT: return 8;
    default: return 1;
  }
}

int bus_width_of_card() {
  switch (model.ext_csd[EXT_CSD_BUS_WIDTH]) {
    case EXT_CSD_BUS_WIDTH_4BIT: return 4;
    case EXT_CSD_BUS_WIDTH_8BIT: return 8;
    default: return 1;
  }
}

// The data path must already be enabled in the matching direction when the command arrives.
// Otherwise the card answers and changes state, but no data moves.
bool data_path_ready(bool read) {
  if (!(model.data_control & SDCC_DATA_ENABLE)) return false;
  return read ? (model.data_control & SDCC_DATA_READ) != 0 : (model.data_control & SDCC_DATA_READ) == 0;
}

const uint64_t data_fault_delay_ns = 20000;

// Only schedules the error; it becomes visible when the driver reads the status register at least
// 20 microseconds of simulated time later.
void raise_data_fault(uint32_t bits) {
  model.fault_bits = bits;
  model.fault_at_ns = sim_time_ns() + data_fault_delay_ns;
}

// Starts a data transfer of the card; returns false when a fault stops it.
bool data_fault_check() {
  // Counts reads, writes and EXT_CSD transfers alike, starting at 1. A data_timeout_at of 3 fails
  // the third one, and 0 switches the fault off.
  ++model.data_command_count;
  if (model.config.data_timeout_at && model.data_command_count == model.config.data_timeout_at) {
    raise_data_fault(SDCC_ST_DATA_TIMEOUT);
    return false;
  }
  if (model.config.data_crc_at && model.data_command_count == model.config.data_crc_at) {
    raise_data_fault(SDCC_ST_DATA_CRC_FAIL);
    return false;
  }
  // Two sides that disagree on the width cannot exchange valid data, which shows as a CRC error.
  if (bus_width_of_clock() != bus_width_of_card()) {
    raise_data_fault(SDCC_ST_DATA_CRC_FAIL);
    return false;
  }
  return true;
}

void start_read(const uint8_t *data, size_t card_bytes) {
  model.rx_active = true;
  // The driver gets no more than the length it programmed. If it asks for 1024 bytes of a 512-byte
  // register, it receives 512 and then a timeout.
  size_t take = card_bytes < model.data_length ? card_bytes : model.data_length;
  model.rx.assign(data, data + take);
  model.rx_pos = 0;
  model.rx_timeout_after = take < model.data_length;
  // With nothing to deliver no FIFO read would ever finish the transfer, so the timeout is raised
  // at once.
  if (take == 0) {
    model.rx_active = false;
    model.static_status |= SDCC_ST_DATA_TIMEOUT;
  }
}

void finish_read_if_done() {
  if (!model.rx_active || model.rx_pos < model.rx.size()) return;
  model.rx_active = false;
  if (model.rx_timeout_after) {
    model.static_status |= SDCC_ST_DATA_TIMEOUT;
  } else {
    model.static_status |= SDCC_ST_DATA_END | SDCC_ST_DATA_BLOCK_END;
  }
  // A read with a fixed size puts the card back into the transfer state by itself; an open one
  // stays in the data state until the stop command.
  if (model.state == CARD_STATE_DATA && model.rx_closed) model.state = CARD_STATE_TRANSFER;
  model.preset_block_count = 0;
}

// Callers pass the status from before the command, which already contains the pending errors.
// Clearing them here means that each error is reported once.
void respond_r1(uint32_t status) {
  model.response[0] = status;
  model.response[1] = model.response[2] = model.response[3] = 0;
  model.pending_status = 0;
}

void respond_long(const uint8_t *reg) {
  // The first response word carries bits 127 to 96 of the register, the order in which the bytes
  // are stored.
  for (int i = 0; i < 4; ++i) model.response[i] = ua_load_u32_be(reg + 4 * i);
}

// What a command did on the card.
enum command_outcome {
  ANSWERED,  // the card replied
  SILENT,    // the card stays silent (not addressed, or deselected)
  ILLEGAL,   // not allowed in the card's state: silent, and flagged in the next R1
};

// The start sector of a data or erase command (false: a byte address that is
// not on a sector boundary).
bool address_to_sector(uint32_t address, uint32_t *sector) {
  if (model.sector_mode) {
    *sector = address;
    return true;
  }
  // In byte mode address 1024 is sector 2, while 1000 is refused.
  if (address % 512) return false;
  *sector = address / 512;
  return true;
}

uint32_t addressed_rca(uint32_t arg) { return arg >> MMC_RCA_SHIFT; }

// Blocks of a multi-block transfer: the preset count, else the data length.
uint32_t multi_block_count() { return model.preset_block_count ? model.preset_block_count : model.data_length / 512; }

void enter_programming() {
  model.state = CARD_STATE_PROGRAMMING;
  model.busy_polls_left = model.config.program_busy_polls;
}

// Each handler gets the command's argument and the card status as it stood
// when the command arrived.
command_outcome cmd_go_idle_state(uint32_t, uint32_t) {
  // Identification starts over: the address is gone and the busy replies are counted again from
  // zero.
  model.state = CARD_STATE_IDLE;
  model.ready = false;
  model.ocr_replies = 0;
  model.rca = 0;
  return ANSWERED;
}

// The card turns ready after a number of busy replies to an OCR request.
command_outcome cmd_send_op_cond(uint32_t arg, uint32_t) {
  if (model.state != CARD_STATE_IDLE && model.state != CARD_STATE_READY) return ILLEGAL;
  uint32_t reply = model.config.zero_ocr ? 0 : card_ocr;
  // A zero argument merely asks for the voltage window and does not count. With ocr_busy_replies
  // at 2, the first two real requests get a busy reply and the third finds the card ready.
  if (arg != 0 && !model.config.zero_ocr) {
    ++model.ocr_replies;
    if (!model.config.never_ready && model.ocr_replies > model.config.ocr_busy_replies) model.ready = true;
  }
  if (model.ready) {
    reply |= OCR_READY;
    if (model.sector_mode) reply |= OCR_SECTOR_MODE;
    model.state = CARD_STATE_READY;
  }
  // This reply carries no status word, so pending errors are kept for the next R1.
  model.response[0] = reply;
  return ANSWERED;
}

command_outcome cmd_all_send_cid(uint32_t, uint32_t) {
  if (model.state != CARD_STATE_READY) return ILLEGAL;
  respond_long(model.cid);
  model.state = CARD_STATE_IDENT;
  return ANSWERED;
}

command_outcome cmd_set_relative_addr(uint32_t arg, uint32_t status_before) {
  // Address 0 is refused because cmd_select_card uses it to mean that no card is selected.
  if (model.state != CARD_STATE_IDENT || addressed_rca(arg) == 0) return ILLEGAL;
  respond_r1(status_before);
  model.rca = addressed_rca(arg);
  model.state = CARD_STATE_STANDBY;
  return ANSWERED;
}

// Selects the addressed card; any other address deselects it silently.
command_outcome cmd_select_card(uint32_t arg, uint32_t status_before) {
  if (addressed_rca(arg) != model.rca || model.rca == 0) {
    // Only a card in the transfer state falls back to standby; other states are left as they are.
    if (model.state == CARD_STATE_TRANSFER) model.state = CARD_STATE_STANDBY;
    return SILENT;
  }
  if (model.state != CARD_STATE_STANDBY) return ILLEGAL;
  respond_r1(status_before);
  model.state = CARD_STATE_TRANSFER;
  return ANSWERED;
}

command_outcome cmd_send_csd(uint32_t arg, uint32_t) {
  if (model.state != CARD_STATE_STANDBY || addressed_rca(arg) != model.rca) return ILLEGAL;
  respond_long(model.csd);
  return ANSWERED;
}

// A programming card stays busy for the configured number of polls.
command_outcome cmd_send_status(uint32_t arg, uint32_t status_before) {
  // A card that has not finished identification does not answer. The test relies on the idle,
  // ready and identification states having the lowest numbers.
  if (addressed_rca(arg) != model.rca || model.state <= CARD_STATE_IDENT) return SILENT;
  if (model.state == CARD_STATE_PROGRAMMING && !model.config.stuck_programming) {
    // With program_busy_polls at 2, two polls still report programming and the third reports the
    // transfer state.
    if (model.busy_polls_left == 0)
      model.state = CARD_STATE_TRANSFER;
    else
      --model.busy_polls_left;
    // The status passed in was taken before the state could change here, so it is built again.
    // Pending errors are still included.
    status_before = card_status_word();
  }
  respond_r1(status_before);
  return ANSWERED;
}

command_outcome cmd_set_blocklen(uint32_t arg, uint32_t status_before) {
  if (model.state != CARD_STATE_TRANSFER) return ILLEGAL;
  // Only 512-byte blocks are supported; another length is answered with an error bit and changes
  // nothing.
  respond_r1(status_before | (arg != 512 ? (uint32_t)R1_BLOCK_LEN_ERROR : 0u));
  return ANSWERED;
}

command_outcome cmd_set_block_count(uint32_t arg, uint32_t status_before) {
  if (model.state != CARD_STATE_TRANSFER) return ILLEGAL;
  // Applies to the next multi-block transfer: it sets the block count and makes the transfer end
  // without a stop command. It is cleared when that transfer finishes.
  model.preset_block_count = arg & MMC_BLOCK_COUNT_MASK;
  respond_r1(status_before);
  return ANSWERED;
}

command_outcome cmd_switch(uint32_t arg, uint32_t status_before) {
  if (model.state != CARD_STATE_TRANSFER) return ILLEGAL;
  uint32_t access = (arg >> MMC_SWITCH_ACCESS_SHIFT) & 3;
  // The index has eight bits, so a switch can reach just the first 256 bytes of EXT_CSD. Changing
  // the bus width byte takes effect with the next data command.
  uint32_t byte = (arg >> MMC_SWITCH_INDEX_SHIFT) & 0xFF;
  uint32_t value = (arg >> MMC_SWITCH_VALUE_SHIFT) & 0xFF;
  uint32_t extra = 0;
  // An injected failure leaves the byte unchanged and is reported in this command's own response.
  // Index 0 means that no failure is configured.
  if (byte == model.config.switch_error_index && byte != 0) {
    extra = R1_SWITCH_ERROR;
  } else if (access == MMC_SWITCH_WRITE_BYTE) {
    model.ext_csd[byte] = (uint8_t)value;
  } else if (access == MMC_SWITCH_SET_BITS) {
    model.ext_csd[byte] |= (uint8_t)value;
  } else if (access == MMC_SWITCH_CLEAR_BITS) {
    // Here the value names the bits to clear: 0x05 applied to 0x07 leaves 0x02.
    model.ext_csd[byte] &= (uint8_t)~value;
  }
  // The busy phase of the switch ends within the command.
  respond_r1(status_before | extra);
  return ANSWERED;
}

command_outcome cmd_send_ext_csd(uint32_t, uint32_t status_before) {
  if (model.state != CARD_STATE_TRANSFER) return ILLEGAL;
  respond_r1(status_before);
  model.state = CARD_STATE_DATA;
  model.rx_closed = true;
  if (data_path_ready(true) && data_fault_check()) start_read(model.ext_csd, EXT_CSD_SIZE);
  return ANSWERED;
}

// A single-block read, or a multi-block one that a preset count closes by
// itself (else it runs until STOP_TRANSMISSION).
command_outcome read_blocks(bool multi, uint32_t arg, uint32_t status_before) {
  if (model.state != CARD_STATE_TRANSFER) return ILLEGAL;
  uint32_t sector = 0;
  uint32_t blocks = multi ? multi_block_count() : 1;
  if (!address_to_sector(arg, &sector)) {
    respond_r1(status_before | R1_ADDRESS_MISALIGN);
    return ANSWERED;
  }
  // The sum is made in 64 bits so that a sector near the 32-bit limit cannot wrap round and pass
  // the check.
  if ((uint64_t)sector + blocks > model.capacity_blocks) {
    respond_r1(status_before | R1_OUT_OF_RANGE);
    model.preset_block_count = 0;
    return ANSWERED;
  }
  respond_r1(status_before);
  model.state = CARD_STATE_DATA;
  // Decided now, because the preset count is cleared when the last byte is read.
  model.rx_closed = !multi || model.preset_block_count != 0;
  // If a fault stops the data, the card stays in the data state and refuses further transfers
  // until a stop or a reset to idle.
  if (data_path_ready(true) && data_fault_check()) {
    std::vector<uint8_t> data((size_t)blocks * 512u);
    read_sectors(sector, blocks, data.data());
    start_read(data.data(), data.size());
  }
  return ANSWERED;
}

command_outcome cmd_read_single_block(uint32_t arg, uint32_t status_before) {
  return read_blocks(false, arg, status_before);
}

command_outcome cmd_read_multiple_block(uint32_t arg, uint32_t status_before) {
  return read_blocks(true, arg, status_before);
}

// Starts receiving the data of a write; the FIFO writes program the sectors.
command_outcome write_blocks(bool multi, uint32_t arg, uint32_t status_before) {
  if (model.state != CARD_STATE_TRANSFER) return ILLEGAL;
  uint32_t sector = 0;
  if (!address_to_sector(arg, &sector)) {
    respond_r1(status_before | R1_ADDRESS_MISALIGN);
    return ANSWERED;
  }
  uint32_t blocks = multi ? multi_block_count() : 1;
  // An open write with no data length yet still has its first sector checked.
  if ((uint64_t)sector + (blocks ? blocks : 1) > model.capacity_blocks) {
    respond_r1(status_before | R1_OUT_OF_RANGE);
    return ANSWERED;
  }
  respond_r1(status_before);
  model.state = CARD_STATE_RECEIVE;
  model.write_multi = multi;
  model.write_first = model.write_sector = sector;
  model.write_done_blocks = 0;
  // Drops the bytes of a partly filled block that a stopped transfer may have left behind.
  model.tx_block_fill = 0;
  if (data_path_ready(false)) {
    model.tx_active = true;
    // The transfer counts as active even when it will fail, so the driver can go on filling the
    // FIFO without an underrun until the error appears.
    model.tx_discard = !data_fault_check();
    model.tx_expected = model.data_length;
    model.tx_received = 0;
  }
  return ANSWERED;
}

command_outcome cmd_write_block(uint32_t arg, uint32_t status_before) {
  return write_blocks(false, arg, status_before);
}

command_outcome cmd_write_multiple_block(uint32_t arg, uint32_t status_before) {
  return write_blocks(true, arg, status_before);
}

// Sets one end of the erase range; false for an address outside the card.
bool erase_range_end(uint32_t arg, uint32_t status_before, uint32_t *end, bool *end_set) {
  uint32_t sector = 0;
  if (!address_to_sector(arg, &sector) || sector >= model.capacity_blocks) {
    respond_r1(status_before | R1_OUT_OF_RANGE);
    return false;
  }
  *end = sector;
  *end_set = true;
  respond_r1(status_before);
  return true;
}

command_outcome cmd_erase_group_start(uint32_t arg, uint32_t status_before) {
  if (model.state != CARD_STATE_TRANSFER) return ILLEGAL;
  erase_range_end(arg, status_before, &model.erase_start, &model.erase_start_set);
  return ANSWERED;
}

command_outcome cmd_erase_group_end(uint32_t arg, uint32_t status_before) {
  if (model.state != CARD_STATE_TRANSFER) return ILLEGAL;
  erase_range_end(arg, status_before, &model.erase_end, &model.erase_end_set);
  return ANSWERED;
}

command_outcome cmd_erase(uint32_t, uint32_t status_before) {
  if (model.state != CARD_STATE_TRANSFER) return ILLEGAL;
  if (!model.erase_start_set || !model.erase_end_set || model.erase_end < model.erase_start) {
    respond_r1(status_before | R1_ERASE_SEQ_ERROR);
    return ANSWERED;
  }
  respond_r1(status_before);
  // Erased and trimmed sectors read as zero.
  static const uint8_t zero[512] = {0};
  // Both ends are included, so 10 to 12 erases three sectors. They go straight to store_sector:
  // the guard applies, but they neither count as written sectors nor trigger a power cut.
  for (uint32_t sector = model.erase_start; sector <= model.erase_end; ++sector) {
    if (!guarded(sector)) sim_end(SIM_WRITE_GUARD, "eMMC erase of sector %u outside the allowed ranges", sector);
    store_sector(sector, zero);
  }
  write_log_add(model.erase_start, model.erase_end - model.erase_start + 1);
  // The range is used up, so another erase must set both ends again.
  model.erase_start_set = model.erase_end_set = false;
  enter_programming();
  return ANSWERED;
}

// Ends an open read, or an open write (the card then programs).
command_outcome cmd_stop_transmission(uint32_t, uint32_t status_before) {
  if (model.state == CARD_STATE_DATA) {
    model.rx_active = false;
    model.state = CARD_STATE_TRANSFER;
  } else if (model.state == CARD_STATE_RECEIVE) {
    model.tx_active = false;
    // An open write is logged here because fifo_write leaves its log entry to the stop command.
    // Zeroing the count afterwards prevents a second entry.
    write_log_add(model.write_first, model.write_done_blocks);
    model.write_done_blocks = 0;
    enter_programming();
  } else {
    return ILLEGAL;
  }
  respond_r1(status_before);
  model.preset_block_count = 0;
  return ANSWERED;
}

// Pairs a command number with its handler. A number without an entry is treated as illegal by
// card_command.
struct command_handler {
  uint32_t index;
  command_outcome (*run)(uint32_t arg, uint32_t status_before);
};

const command_handler command_handlers[] = {
    {MMC_CMD_GO_IDLE_STATE, cmd_go_idle_state},
    {MMC_CMD_SEND_OP_COND, cmd_send_op_cond},
    {MMC_CMD_ALL_SEND_CID, cmd_all_send_cid},
    {MMC_CMD_SET_RELATIVE_ADDR, cmd_set_relative_addr},
    {MMC_CMD_SWITCH, cmd_switch},
    {MMC_CMD_SELECT_CARD, cmd_select_card},
    {MMC_CMD_SEND_EXT_CSD, cmd_send_ext_csd},
    {MMC_CMD_SEND_CSD, cmd_send_csd},
    {MMC_CMD_STOP_TRANSMISSION, cmd_stop_transmission},
    {MMC_CMD_SEND_STATUS, cmd_send_status},
    {MMC_CMD_SET_BLOCKLEN, cmd_set_blocklen},
    {MMC_CMD_READ_SINGLE_BLOCK, cmd_read_single_block},
    {MMC_CMD_READ_MULTIPLE_BLOCK, cmd_read_multiple_block},
    {MMC_CMD_SET_BLOCK_COUNT, cmd_set_block_count},
    {MMC_CMD_WRITE_BLOCK, cmd_write_block},
    {MMC_CMD_WRITE_MULTIPLE_BLOCK, cmd_write_multiple_block},
    {MMC_CMD_ERASE_GROUP_START, cmd_erase_group_start},
    {MMC_CMD_ERASE_GROUP_END, cmd_erase_group_end},
    {MMC_CMD_ERASE, cmd_erase},
};

// Runs one command on the card. Returns false when the card gives no
// response (illegal in its state, not addressed, or a command it lacks).
bool card_command(uint32_t index, uint32_t arg) {
  // Taken before the handler runs, so the response shows the state the card was in on arrival: a
  // successful select reports standby, not transfer.
  uint32_t status_before = card_status_word();
  command_outcome outcome = ILLEGAL;
  for (const command_handler &handler : command_handlers) {
    if (handler.index == index) {
      outcome = handler.run(arg, status_before);
      break;
    }
  }
  // Set after the handler, so the flag appears in the next status response rather than in this
  // one.
  if (outcome == ILLEGAL) model.pending_status |= R1_ILLEGAL_COMMAND;
  return outcome == ANSWERED;
}

// Collects words into a sector buffer and programs each sector as it fills. Bytes are taken lowest
// first: 0x44332211 is stored as 11 22 33 44.
void fifo_write(uint32_t value) {
  if (!model.tx_active) {
    model.static_status |= SDCC_ST_TX_UNDERRUN;
    return;
  }
  if (model.tx_discard) return;
  // The shortcut handles words that cannot complete anything. At fill 508 the word would complete
  // the block, so the byte loop below takes over.
  if (model.tx_block_fill + 4 < 512 && model.tx_expected - model.tx_received > 4) {
    // A whole word that neither fills the block nor ends the transfer.
    ua_store_u32_le(model.tx_block + model.tx_block_fill, value);
    model.tx_block_fill += 4;
    model.tx_received += 4;
    return;
  }
  // Stops at the programmed length, so surplus bytes in the last word are ignored.
  for (int i = 0; i < 4 && model.tx_received < model.tx_expected; ++i) {
    model.tx_block[model.tx_block_fill++] = (uint8_t)(value >> (8 * i));
    ++model.tx_received;
    if (model.tx_block_fill == 512) {
      program_sector(model.write_sector++, model.tx_block);
      model.tx_block_fill = 0;
    }
  }
  if (model.tx_received >= model.tx_expected) {
    flush_pending();
    model.tx_active = false;
    model.static_status |= SDCC_ST_DATA_END | SDCC_ST_DATA_BLOCK_END;
    // A single block or a preset count ends the write here and starts programming. An open
    // multi-block write remains in the receive state until the stop command.
    if (!model.write_multi || model.preset_block_count) {
      write_log_add(model.write_first, model.write_done_blocks);
      model.write_done_blocks = 0;
      enter_programming();
      model.preset_block_count = 0;
    }
  }
}

uint32_t fifo_read() {
  if (!model.rx_active) return 0;
  uint32_t word = 0;
  // A last word with fewer than four bytes left is filled up with zeros at the top.
  for (int i = 0; i < 4 && model.rx_pos < model.rx.size(); ++i) word |= (uint32_t)model.rx[model.rx_pos++] << (8 * i);
  finish_read_if_done();
  return word;
}

// Reading the status also delivers a fault that has become due, so a driver that polls this
// register sees the error without further events.
uint32_t status_value() {
  if (model.fault_bits && sim_time_ns() >= model.fault_at_ns) {
    model.static_status |= model.fault_bits;
    model.fault_bits = 0;
    model.tx_active = false;
  }
  uint32_t status = model.static_status;
  if (model.rx_active) {
    size_t left = model.rx.size() - model.rx_pos;
    status |= SDCC_ST_RX_ACTIVE;
    if (left > 0) status |= SDCC_ST_RX_DATA_AVAIL;
    // The thresholds are in bytes: 32 left means half full and 64 means full.
    if (left >= 4 * fifo_words / 2) status |= SDCC_ST_RX_HALF_FULL;
    if (left >= 4 * fifo_words) status |= SDCC_ST_RX_FULL;
  } else {
    status |= SDCC_ST_RX_EMPTY;
  }
  // Written words are consumed at once, so the transmit FIFO always looks empty and never makes
  // the driver wait.
  if (model.tx_active) status |= SDCC_ST_TX_ACTIVE | SDCC_ST_TX_HALF_EMPTY | SDCC_ST_TX_EMPTY;
  return status;
}

// Turns a command register write into a card command and sets exactly one completion bit: sent,
// timeout, CRC failure or response end.
void issue_command(uint32_t word) {
  flush_pending();
  // Without the enable bit nothing is sent, counted or logged.
  if (!(word & SDCC_CMD_ENABLE)) return;
  uint32_t index = word & SDCC_CMD_INDEX_MASK;
  bool wants_response = (word & SDCC_CMD_RESPONSE) != 0;
  bool long_response = (word & SDCC_CMD_LONG_RESPONSE) != 0;
  ++model.command_count;
  model.commands.push_back({index, model.argument, sim_time_ns()});
  model.response_command = index;
  bool powered = (model.power & SDCC_POWER_ON) && (model.clock & SDCC_CLOCK_ENABLE);
  // With no power or clock, or on an injected timeout, the card never sees the command and keeps
  // its state. The command is still counted and logged.
  if (!powered || (model.config.command_timeout_at && model.command_count == model.config.command_timeout_at)) {
    model.static_status |= wants_response ? SDCC_ST_CMD_TIMEOUT : SDCC_ST_CMD_SENT;
    return;
  }
  bool answered = card_command(index, model.argument);
  // When no response was asked for, the controller reports the command as sent even if the card
  // refused it.
  if (!wants_response) {
    model.static_status |= SDCC_ST_CMD_SENT;
    return;
  }
  if (!answered) {
    model.static_status |= SDCC_ST_CMD_TIMEOUT;
    return;
  }
  (void)long_response;
  // Unlike the timeout, this fault comes after the card has carried out the command, so a repeat
  // meets the changed state.
  if (model.config.command_crc_at && model.command_count == model.config.command_crc_at)
    model.static_status |= SDCC_ST_CMD_CRC_FAIL;
  else
    model.static_status |= SDCC_ST_CMD_RESPONSE_END;
}

uint32_t sdcc_read(void *, uint32_t address) {
  // The FIFO spans a range of addresses, and a read from any of them takes the next word.
  if (address >= SDCC_FIFO && address < SDCC_FIFO_END) return fifo_read();
  switch (address) {
    case SDCC_POWER: return model.power;
    case SDCC_CLOCK: return model.clock;
    case SDCC_ARGUMENT: return model.argument;
    case SDCC_COMMAND: return model.command;
    case SDCC_RESPONSE_COMMAND: return model.response_command;
    case SDCC_RESPONSE(0): return model.response[0];
    case SDCC_RESPONSE(1): return model.response[1];
    case SDCC_RESPONSE(2): return model.response[2];
    case SDCC_RESPONSE(3): return model.response[3];
    case SDCC_DATA_TIMER: return model.data_timer;
    case SDCC_DATA_LENGTH: return model.data_length;
    case SDCC_DATA_CONTROL: return model.data_control;
    case SDCC_DATA_COUNT:
      // Bytes still to come in a read, or still expected for a write.
      return model.rx_active ? (uint32_t)(model.rx.size() - model.rx_pos) : model.tx_expected - model.tx_received;
    case SDCC_STATUS: return status_value();
    default: return 0;
  }
}

void sdcc_write(void *, uint32_t address, uint32_t value) {
  if (address >= SDCC_FIFO && address < SDCC_FIFO_END) {
    fifo_write(value);
    return;
  }
  switch (address) {
    case SDCC_POWER: model.power = value; break;
    case SDCC_CLOCK: model.clock = value; break;
    case SDCC_ARGUMENT: model.argument = value; break;
    case SDCC_COMMAND:
      model.command = value;
      issue_command(value);
      break;
    case SDCC_DATA_TIMER: model.data_timer = value; break;
    case SDCC_DATA_LENGTH: model.data_length = value; break;
    case SDCC_DATA_CONTROL:
      model.data_control = value;
      // Disabling the data path abandons a running transfer. The card state is not touched, so the
      // driver may still have to send a stop.
      if (!(value & SDCC_DATA_ENABLE)) {
        flush_pending();
        model.rx_active = false;
        model.tx_active = false;
        model.tx_discard = false;
      }
      break;
    // Bits written as 1 are cleared, limited to those that can be cleared.
    case SDCC_CLEAR: model.static_status &= ~(value & SDCC_ST_CLEAR_ALL); break;
    default: break;
  }
}

}  // namespace

uint32_t sim_emmc_card_blocks(const sim_emmc_config *config) {
  if (config->capacity_blocks) return config->capacity_blocks;
  return config->byte_addressing ? 0x100000u /* 512 MiB */ : 0x800000u /* 4 GiB */;
}

bool sim_emmc_prepare_image(const char *path, uint32_t capacity_blocks) {
  int fd = open(path, O_RDWR | O_CREAT, 0644);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  uint64_t size = (uint64_t)capacity_blocks * 512u;
  // The file is only ever extended, so an existing image keeps its contents and a larger one is
  // not cut. The added part reads as zero.
  if (ok && (uint64_t)st.st_size < size) ok = ftruncate(fd, (off_t)size) == 0;
  close(fd);
  return ok;
}

void sim_emmc_power_on(const sim_config *config) {
  // Finishes the previous boot first: replacing the model would lose its pending sectors and its
  // open file.
  flush_pending();
  if (model.fd >= 0) close(model.fd);
  model = emmc_model();
  model.config = config->emmc;
  if (!model.config.spec_version) model.config.spec_version = 4;
  model.sector_mode = !model.config.byte_addressing;
  // Must be known before the image is sized and before build_registers encodes it.
  model.capacity_blocks = sim_emmc_card_blocks(&model.config);
  if (config->emmc_image) {
    sim_emmc_prepare_image(config->emmc_image, model.capacity_blocks);
    model.fd = open(config->emmc_image, O_RDWR);
    if (model.fd < 0) fprintf(stderr, "sim: cannot open eMMC image %s\n", config->emmc_image);
  } else {
    // A fresh, empty card for this boot.
    char path[] = "/tmp/ua_sim_emmc_XXXXXX";
    model.fd = mkstemp(path);
    if (model.fd >= 0) {
      // The name is removed at once, so the file lives only as long as the descriptor and leaves
      // nothing behind.
      unlink(path);
      (void)!ftruncate(model.fd, (off_t)((uint64_t)model.capacity_blocks * 512u));
    }
  }
  build_registers();
  sim_bus_attach({"sd controller", SDCC_BASE, SDCC_REGISTER_SPAN, sdcc_read, sdcc_write, nullptr});
}

// Setting the descriptor to -1 makes a second call harmless. Counters and logs remain, so results
// can still be collected afterwards.
void sim_emmc_power_off(void) {
  flush_pending();
  if (model.fd >= 0) {
    close(model.fd);
    model.fd = -1;
  }
}

void sim_emmc_fill_result(sim_result *result) {
  result->emmc_sectors_written = model.sectors_written;
  result->emmc_commands = model.command_count;
  // This is the full number of log entries; the copy below stops at the result's capacity, so the
  // count can be larger than what was copied.
  result->write_log_count = (uint32_t)model.write_log.size();
  for (size_t i = 0; i < model.write_log.size() && i < (size_t)SIM_WRITE_LOG_CAPACITY; ++i)
    result->write_log[i] = model.write_log[i];
}

// The log is returned by reference and keeps growing with each command until it is cleared or the
// card is powered on again.
const std::vector<sim_emmc_command> &sim_emmc_commands(void) { return model.commands; }
void sim_emmc_clear_commands(void) { model.commands.clear(); }
const std::vector<sim_sector_range> &sim_emmc_write_log(void) { return model.write_log; }
uint32_t sim_emmc_sectors_written(void) { return model.sectors_written; }
uint32_t sim_emmc_state(void) { return model.state; }
uint32_t sim_emmc_capacity_blocks(void) { return model.capacity_blocks; }
// Points into the live register, so a later switch command shows through it.
const uint8_t *sim_emmc_ext_csd(void) { return model.ext_csd; }
