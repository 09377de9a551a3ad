/*
 * Runs the board's eMMC by polling the SDCC controller, without interrupts or DMA. sdcc_open
 * clears the card record, powers the card and identifies it; the read, write, erase and control
 * calls rely on the address mode, capacity, timing values and relative address it leaves there.
 * Requests go through sdcc_command, and block data moves between the caller's buffer and the FIFO.
 * Commands with a reply overwrite card->response, so it has to be decoded before the next one.
 */
#include "board/sdcc.h"

#include <string.h>

#include "agent/heap.h"
#include "board/board_io.h"
#include "board/memory_map.h"
#include "board/sdcc_regs.h"
#include "board/timer.h"
#include "byte_order.h"

// The controller's registers and bits and the card's command set are named in
// board/sdcc_regs.h, which the simulated card shares.

enum {
  COMMAND_POLL_MS = 1024,
  OCR_READY_POLL_MS = 2048,
  // Longest wait for a card state; a card that stays busy beyond it fails the
  // wait with a time-out instead of keeping the board waiting for ever.
  STATE_WAIT_MS = 2048,
  RX_AVAIL_POLLS = 100,
  MAX_WRITE_PIECE_BLOCKS = 0x1FFFFFF / 512,
};

// The card driver polls its controller directly; its FIFO traffic needs no
// cache maintenance around each word.
static uint32_t card_reg_read(uint32_t address) { return board_reg_read(address); }
static void card_reg_write(uint32_t address, uint32_t value) { board_reg_write(address, value); }

static uint32_t response_word(const struct sdcc_card *card, int index) {
  return ua_load_u32_be(card->response + 4 * index);
}

// sdcc_command puts a one-word reply in the last four bytes and zeroes the first twelve, so the
// reply sits at index 3.
static uint32_t short_response(const struct sdcc_card *card) { return response_word(card, 3); }

// Bits hi..lo (at most 32) of a 128-bit register held big-endian in 16 bytes.
static uint32_t register_bits(const uint8_t *bytes, uint32_t hi, uint32_t lo) {
  // Byte 0 holds bits 127 to 120. Bits 83 to 80, for instance, are the low half of byte 5, since
  // 15 - 80 / 8 is 5. The loop compares before it decrements, so lo = 0 ends after bit 0.
  uint32_t value = 0;
  for (uint32_t bit = hi + 1; bit-- > lo;) {
    uint32_t byte = 15 - bit / 8;
    value = (value << 1) | ((bytes[byte] >> (bit % 8)) & 1u);
  }
  return value;
}

// Turns the status the poll ended with into 0 or an error. Replies outside the special cases are
// read as a card status word, and a bit outside R1_ALLOWED fails the command even though the reply
// arrived.
static int command_judge(const struct sdcc_card *card, uint32_t index, uint32_t status) {
  // The CRC of these replies is not trusted: any reply counts.
  if (index == MMC_CMD_SEND_OP_COND || index == MMC_CMD_ALL_SEND_CID || index == SD_CMD_IO_SEND_OP_COND ||
      index == MMC_CMD_SEND_CSD || index == SD_ACMD_SEND_OP_COND)
    return (status & (SDCC_ST_CMD_CRC_FAIL | SDCC_ST_CMD_RESPONSE_END)) ? 0 : SDCC_ERR_TIMEOUT;
  if (index == MMC_CMD_SET_RELATIVE_ADDR && card->card_type == SDCC_CARD_TYPE_SD) {
    if (!(status & SDCC_ST_CMD_RESPONSE_END)) return SDCC_ERR_CARD_STATUS;
    uint32_t reply = card_reg_read(SDCC_RESPONSE(0));
    if (reply & R6_COM_CRC_ERROR) return SDCC_ERR_CRC;
    if (reply & R6_ILLEGAL_COMMAND) return SDCC_ERR_ILLEGAL_COMMAND;
    if (reply & R6_ERROR) return SDCC_ERR_CARD_STATUS;
    return 0;
  }
  if (!(status & (SDCC_ST_CMD_RESPONSE_END | SDCC_ST_CMD_SENT)))
    return (status & SDCC_ST_CMD_CRC_FAIL) ? SDCC_ERR_CRC : SDCC_ERR_TIMEOUT;
  if (status & SDCC_ST_CMD_RESPONSE_END) {
    uint32_t card_status = card_reg_read(SDCC_RESPONSE(0));
    if (card_status & R1_COM_CRC_ERROR) return SDCC_ERR_CRC;
    if (card_status & R1_ILLEGAL_COMMAND) return SDCC_ERR_ILLEGAL_COMMAND;
    if (card_status & ~R1_ALLOWED) return SDCC_ERR_CARD_STATUS;
  }
  return 0;
}

// Sends one command and polls for its end. The reply is stored even when the result is an error,
// so callers test the result before they use card->response.
static int sdcc_command(struct sdcc_card *card, uint32_t index, uint32_t argument, uint32_t type) {
  if (type >= 9) return SDCC_ERR_INVALID;
  if (card->card_type != SDCC_CARD_TYPE_MMC) return SDCC_ERR_INVALID;
  uint32_t word = index & SDCC_CMD_INDEX_MASK;
  if (type == SDCC_RESP_NONE)
    word |= SDCC_CMD_ENABLE;
  else if (type == SDCC_RESP_R2)
    word |= SDCC_CMD_ENABLE | SDCC_CMD_RESPONSE | SDCC_CMD_LONG_RESPONSE;
  else
    word |= SDCC_CMD_ENABLE | SDCC_CMD_RESPONSE;
  int multi_block = index == MMC_CMD_READ_MULTIPLE_BLOCK || index == MMC_CMD_WRITE_MULTIPLE_BLOCK;
  if (multi_block || index == MMC_CMD_SEND_EXT_CSD || index == MMC_CMD_READ_SINGLE_BLOCK ||
      index == MMC_CMD_WRITE_BLOCK)
    word |= SDCC_CMD_DATA;
  if (multi_block) word |= SDCC_CMD_MULTI_BLOCK;
  if (index == MMC_CMD_STOP_TRANSMISSION) card_reg_write(SDCC_DATA_CONTROL, 0);

  while (card_reg_read(SDCC_STATUS) & SDCC_ST_CLEAR_ALL) card_reg_write(SDCC_CLEAR, SDCC_ST_CLEAR_ALL);
  // The loop above removed old status bits, which could otherwise end the poll below at once. The
  // argument comes first because the enable bit in the command word starts the command.
  card_reg_write(SDCC_ARGUMENT, argument);
  card_reg_write(SDCC_COMMAND, word);

  uint32_t wait_bits = type == SDCC_RESP_NONE ? (SDCC_ST_CMD_TIMEOUT | SDCC_ST_CMD_SENT)
                                              : (SDCC_ST_CMD_CRC_FAIL | SDCC_ST_CMD_TIMEOUT | SDCC_ST_CMD_RESPONSE_END);
  uint32_t start = timetick_get();
  uint32_t status;
  for (;;) {
    status = card_reg_read(SDCC_STATUS);
    if (status & wait_bits) break;
    if (timetick_elapsed_ms(start) >= COMMAND_POLL_MS) break;
  }

  int result = command_judge(card, index, status);
  if (type == SDCC_RESP_R2) {
    for (int i = 0; i < 4; ++i) ua_store_u32_be(card->response + 4 * i, card_reg_read(SDCC_RESPONSE(i)));
  } else if (type != SDCC_RESP_NONE) {
    uint32_t w = card_reg_read(SDCC_RESPONSE(0));
    memset(card->response, 0, 12);
    ua_store_u32_be(card->response + 12, w);
  }
  return result;
}

// Waits for a card state (or, with ready_for_data, for the card to take data).
static int sdcc_wait_state(struct sdcc_card *card, uint32_t wanted, int ready_for_data) {
  // A failed status command is not final: it is repeated until the time is up. The limit is
  // checked between attempts, and one attempt can itself take COMMAND_POLL_MS, so the whole wait
  // can exceed STATE_WAIT_MS.
  uint32_t start = timetick_get();
  for (;;) {
    if (sdcc_command(card, MMC_CMD_SEND_STATUS, card->rca, SDCC_RESP_R1) == 0) {
      uint32_t status = short_response(card);
      card->status = status;
      card->state = (status >> R1_STATE_SHIFT) & R1_STATE_MASK;
      if (status & ~R1_ALLOWED) return SDCC_ERR_CARD_STATUS;
      if (card->state == wanted) return 0;
      if (ready_for_data && (status & R1_READY_FOR_DATA)) return 0;
    }
    if (timetick_elapsed_ms(start) >= STATE_WAIT_MS) return SDCC_ERR_TIMEOUT;
  }
}

// The access-time multipliers of the CSD as fractions, which avoids floating point: index 2 is 6/5
// = 1.2 and index 6 is 5/2 = 2.5.
static const uint32_t taac_value_num[16] = {8, 1, 6, 13, 3, 2, 5, 3, 7, 4, 9, 5, 11, 6, 7, 8};
static const uint32_t taac_value_den[16] = {1, 1, 5, 10, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 1, 1};

// Gives the data time-out in milliseconds: factor times ten times the card's stated access time.
// taac 0x27 has unit 7 and index 4, so a = 3 * 100 / 2 = 150, d = 1 and the wait is 150 ms. nsac
// counts hundreds of clocks, so nsac 1 at 400 kHz adds 1000 / 400 = 2 ms.
static uint32_t sdcc_data_timeout(struct sdcc_card *card, uint32_t factor) {
  uint32_t f = card->clock_khz ? card->clock_khz : 1;
  // The result is kept per clock rate. decode_csd has to come first: a value worked out from an
  // empty CSD would be reused until the clock changes.
  if (!card->access_valid || card->access_clock_khz != f) {
    uint32_t unit = card->csd.taac & 7;
    uint32_t index = (card->csd.taac >> 3) & 0xF;
    uint32_t a = taac_value_num[index] * 100 / taac_value_den[index];
    uint32_t d = 1;
    for (uint32_t i = unit; i < 7; ++i) d *= 10;
    card->access_ms = (a + d - 1) / d + card->csd.nsac * 1000 / f;
    card->access_clock_khz = f;
    card->access_valid = 1;
  }
  return factor * card->access_ms;
}

static void sdcc_program_data_timer(struct sdcc_card *card, uint32_t timeout) {
  // Kilohertz times milliseconds is clocks: 52000 kHz and 150 ms give 7,800,000. A zero time-out
  // or a product beyond 32 bits selects the longest wait the register can hold.
  uint64_t clocks = (uint64_t)card->clock_khz * timeout;
  card_reg_write(SDCC_DATA_TIMER, (timeout != 0 && clocks <= 0xFFFFFFFFu) ? (uint32_t)clocks : 0xFFFFFFFFu);
}

static void sdcc_data_setup(struct sdcc_card *card, uint32_t bytes, int read, uint32_t timeout) {
  // Data control is cleared first and enabled last, so that timer, length and block size are in
  // place when the transfer starts. Callers do this before sending the data command, so the
  // controller is ready when the card's first data arrives.
  card_reg_write(SDCC_DATA_CONTROL, 0);
  mdelay_card(2);
  sdcc_program_data_timer(card, timeout);
  card_reg_write(SDCC_DATA_LENGTH, bytes);
  uint32_t control = (read ? SDCC_DATA_READ : SDCC_DATA_WRITE) |
                     ((card->block_size << SDCC_DATA_BLOCK_SIZE_SHIFT) & SDCC_DATA_BLOCK_SIZE_FIELD) | SDCC_DATA_ENABLE;
  card_reg_write(SDCC_DATA_CONTROL, control);
}

// The low byte of a FIFO word is the first byte in memory. With count below 4 the upper bytes of
// the word are dropped.
static void store_word(uint8_t *destination, uint32_t word, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) destination[i] = (uint8_t)(word >> (8 * i));
}

static uint32_t load_word(const uint8_t *source, uint32_t count) {
  uint32_t word = 0;
  for (uint32_t i = 0; i < count; ++i) word |= (uint32_t)source[i] << (8 * i);
  return word;
}

static int sdcc_read_data(uint8_t *buffer, uint32_t bytes) {
  card_reg_write(SDCC_CLEAR, SDCC_ST_CLEAR_ALL);
  for (int i = 0; i < RX_AVAIL_POLLS; ++i)
    if (card_reg_read(SDCC_STATUS) & SDCC_ST_RX_DATA_AVAIL) break;
  // Whole words are stored directly when the buffer is word-aligned; done grows by 4 until the
  // last word, so the alignment holds throughout.
  int aligned = ((uintptr_t)buffer & 3u) == 0;
  uint32_t done = 0;
  int aborted = 0;
  while (done < bytes) {
    uint32_t status = card_reg_read(SDCC_STATUS);
    if (status & SDCC_ST_DATA_ERRORS_LOOP) {
      aborted = 1;
      break;
    }
    // Half full means eight words can be taken without a status check between them; the 32-byte
    // test keeps the burst inside the buffer.
    if ((status & SDCC_ST_RX_HALF_FULL) && bytes - done >= 32) {
      for (int i = 0; i < 8; ++i) {
        uint32_t word = card_reg_read(SDCC_FIFO + 4 * i);
        if (aligned)
          *(uint32_t *)(buffer + done) = word;
        else
          store_word(buffer + done, word, 4);
        done += 4;
      }
    } else if (status & SDCC_ST_RX_DATA_AVAIL) {
      uint32_t word = card_reg_read(SDCC_FIFO);
      uint32_t count = bytes - done < 4 ? bytes - done : 4;
      if (aligned && count == 4)
        *(uint32_t *)(buffer + done) = word;
      else
        store_word(buffer + done, word, count);
      done += count;
    }
  }
  uint32_t status = card_reg_read(SDCC_STATUS);
  if (status & SDCC_ST_DATA_ERRORS) {
    if (status & SDCC_ST_DATA_TIMEOUT) return SDCC_ERR_TIMEOUT;
    if (status & SDCC_ST_RX_OVERRUN) return SDCC_ERR_RX_OVERRUN;
    if (status & SDCC_ST_START_BIT_ERR) return SDCC_ERR_START_BIT;
    return SDCC_ERR_DATA_CRC;
  }
  do status = card_reg_read(SDCC_STATUS);
  while (!(status & SDCC_ST_DATA_DONE));
  // An error bit seen in the loop counts even if later reads of the status no longer show it.
  return ((status & SDCC_ST_DATA_ERRORS) || aborted) ? SDCC_ERR_READ : 0;
}

// The mirror of sdcc_read_data. Success means that the controller has sent the data; the card may
// still be programming it, which is why sdcc_write_blocks waits for the transfer state afterwards.
static int sdcc_write_data(const uint8_t *buffer, uint32_t bytes) {
  int aligned = ((uintptr_t)buffer & 3u) == 0;
  uint32_t done = 0;
  int aborted = 0;
  while (done < bytes) {
    uint32_t status = card_reg_read(SDCC_STATUS);
    if (status & SDCC_ST_DATA_ERRORS_LOOP) {
      aborted = 1;
      break;
    }
    if ((status & SDCC_ST_TX_HALF_EMPTY) && bytes - done >= 32) {
      for (int i = 0; i < 8; ++i) {
        uint32_t word = aligned ? *(const uint32_t *)(buffer + done) : load_word(buffer + done, 4);
        card_reg_write(SDCC_FIFO + 4 * i, word);
        done += 4;
      }
    } else if (!(status & SDCC_ST_TX_FULL)) {
      uint32_t count = bytes - done < 4 ? bytes - done : 4;
      uint32_t word = (aligned && count == 4) ? *(const uint32_t *)(buffer + done) : load_word(buffer + done, count);
      card_reg_write(SDCC_FIFO, word);
      done += count;
    }
  }
  uint32_t status = card_reg_read(SDCC_STATUS);
  if (status & SDCC_ST_DATA_ERRORS) {
    if (status & SDCC_ST_DATA_TIMEOUT) return SDCC_ERR_TIMEOUT;
    if (status & SDCC_ST_TX_UNDERRUN) return SDCC_ERR_TX_UNDERRUN;
    if (status & SDCC_ST_START_BIT_ERR) return SDCC_ERR_START_BIT;
    if (status & SDCC_ST_DATA_CRC_FAIL) return SDCC_ERR_DATA_CRC;
    return SDCC_ERR_WRITE;
  }
  do status = card_reg_read(SDCC_STATUS);
  while (!(status & SDCC_ST_DATA_DONE));
  return ((status & SDCC_ST_DATA_ERRORS) || aborted) ? SDCC_ERR_WRITE : 0;
}

struct clock_pair {
  uint32_t khz;
  uint32_t ns;
  uint32_t md;
};

static const struct clock_pair card_clocks[] = {
    {400, 0x1FFF3, 0xFFF40B58},
    {26000, 0x1FFF3, 0xFFF40B43},
    {52000, 0x1FFF9, 0xFFFA0B43},
};

#define CARD_CLOCK_NS_REG 0xA86000B0u
#define CARD_CLOCK_MD_REG 0xA86000B4u

// Changes the card clock with the controller's clock off. The bus width shares the SDCC_CLOCK
// register and is written here too, so a new card->bus_width takes effect with the next change of
// rate, not with a repeated call for the same one.
static int sdcc_set_clock(struct sdcc_card *card, uint32_t khz) {
  if (card->clock_set && card->clock_khz == khz) return 0;
  card->clock_khz = khz;
  card_reg_write(SDCC_CLOCK, card_reg_read(SDCC_CLOCK) & ~SDCC_CLOCK_ENABLE);
  const struct clock_pair *pair = 0;
  for (uint32_t i = 0; i < sizeof card_clocks / sizeof card_clocks[0]; ++i)
    if (card_clocks[i].khz == khz) pair = &card_clocks[i];
  if (!pair) return SDCC_ERR_INVALID;
  card_reg_write(CARD_CLOCK_NS_REG, pair->ns);
  card_reg_write(CARD_CLOCK_MD_REG, pair->md);
  mdelay_card(10);
  uint32_t clock_word;
  switch (card->bus_width) {
    case 1: clock_word = SDCC_CLOCK_MODE | SDCC_CLOCK_ENABLE | SDCC_CLOCK_WIDTH_1BIT; break;
    case 4: clock_word = SDCC_CLOCK_MODE | SDCC_CLOCK_ENABLE | SDCC_CLOCK_WIDTH_4BIT; break;
    case 8: clock_word = SDCC_CLOCK_MODE | SDCC_CLOCK_ENABLE | SDCC_CLOCK_WIDTH_8BIT; break;
    default: return SDCC_ERR_INVALID;
  }
  card_reg_write(SDCC_CLOCK, clock_word);
  mdelay_card(10);
  card->clock_set = 1;
  return 0;
}

// Changes one EXT_CSD byte in the way access selects. After the reply it pauses 2 ms and does not
// check for the transfer state; a caller that needs it uses sdcc_wait_state.
static int sdcc_switch(struct sdcc_card *card, uint32_t access, uint32_t index, uint32_t value) {
  uint32_t argument =
      (access << MMC_SWITCH_ACCESS_SHIFT) | (index << MMC_SWITCH_INDEX_SHIFT) | (value << MMC_SWITCH_VALUE_SHIFT);
  sdcc_program_data_timer(card, sdcc_data_timeout(card, card->csd.r2w_factor));
  int result = sdcc_command(card, MMC_CMD_SWITCH, argument, SDCC_RESP_R1B);
  mdelay_card(2);
  if (result) return result;
  if (short_response(card) & R1_SWITCH_ERROR) return SDCC_ERR_CARD_STATUS;
  return 0;
}

// Works on the reply of the CID command and has to run before another command replaces it. The
// name is six characters from bit 103 down to bit 56, closed with a zero.
static void decode_cid(struct sdcc_card *card) {
  const uint8_t *r = card->response;
  card->cid.manufacturer_id = register_bits(r, 127, 120);
  card->cid.oem_id = register_bits(r, 111, 104);
  for (int i = 0; i < 6; ++i) card->cid.product_name[i] = (char)register_bits(r, 103 - 8 * i, 96 - 8 * i);
  card->cid.product_name[6] = 0;
  card->cid.revision = register_bits(r, 55, 48);
  card->cid.serial_number = register_bits(r, 47, 16);
  card->cid.manufacturing_date = register_bits(r, 15, 8);
}

static int decode_csd(struct sdcc_card *card) {
  const uint8_t *r = card->response;
  card->block_size = 512;
  card->block_shift = 9;
  card->csd.spec_version = register_bits(r, 125, 122);
  card->csd.taac = register_bits(r, 119, 112);
  card->csd.nsac = register_bits(r, 111, 104);
  card->csd.r2w_factor = register_bits(r, 28, 26);
  card->csd.read_bl_len = register_bits(r, 83, 80);
  card->csd.c_size = register_bits(r, 73, 62);
  card->csd.c_size_mult = register_bits(r, 49, 47);
  card->csd.dsr_implemented = register_bits(r, 76, 76);
  if (!card->sector_addressing) {
    // c_size 4095, c_size_mult 7 and read_bl_len 9 give 4096 << 18 bytes, which is 1 GiB or
    // 2,097,152 blocks. A sector-addressed card gets its capacity from EXT_CSD later.
    uint64_t bytes = (uint64_t)(card->csd.c_size + 1) << (card->csd.c_size_mult + 2 + card->csd.read_bl_len);
    card->capacity_blocks = (uint32_t)(bytes >> 9);
    uint32_t group = (register_bits(r, 46, 42) + 1) * (register_bits(r, 41, 37) + 1);
    card->erase_group_blocks = group;
    card->erase_group_shift = 0;
    while ((1u << card->erase_group_shift) < group) ++card->erase_group_shift;
  }
  // Cards up to this version have no EXT_CSD to read, and identification depends on it.
  if (card->csd.spec_version <= 3) return SDCC_ERR_CARD_TOO_OLD;
  return 0;
}

static int sdcc_read_ext_csd(struct sdcc_card *card, uint8_t *ext_csd) {
  sdcc_data_setup(card, EXT_CSD_SIZE, 1, sdcc_data_timeout(card, 1));
  int result = sdcc_command(card, MMC_CMD_SEND_EXT_CSD, 0, SDCC_RESP_R1);
  if (result) return result;
  return sdcc_read_data(ext_csd, EXT_CSD_SIZE);
}

// Takes the card from idle to the transfer state at 52000 kHz. The order follows the card's own
// states, so steps cannot be swapped freely. ident_step names the step in progress and shows after
// a failure how far the card got; 18 means done.
static int emmc_identify(struct sdcc_card *card) {
  int result = sdcc_command(card, MMC_CMD_GO_IDLE_STATE, 0, SDCC_RESP_NONE);
  if (result) return result;

  card->ident_step = 1;
  uint32_t ocr = 0;
  for (int i = 0; i < 8; ++i) {
    mdelay_card(1);
    result = sdcc_command(card, MMC_CMD_SEND_OP_COND, 0, SDCC_RESP_R3);
    if (result == 0) {
      ocr = short_response(card);
      if (ocr) break;
    }
  }
  // No card answered with an operating range: there is no usable card.
  if (!ocr) return result ? result : SDCC_ERR_IDENT_TIMEOUT;

  card->ident_step = 2;
  // The card's own ranges go back to it together with the offer of sector addressing; its answer
  // decides the address unit that card_address uses.
  ocr |= OCR_SECTOR_MODE;
  uint32_t start = timetick_get();
  for (;;) {
    result = sdcc_command(card, MMC_CMD_SEND_OP_COND, ocr, SDCC_RESP_R3);
    if (result == 0 && (short_response(card) & OCR_READY)) break;
    if (timetick_elapsed_ms(start) >= OCR_READY_POLL_MS) return SDCC_ERR_IDENT_TIMEOUT;
  }
  card->sector_addressing = (short_response(card) & OCR_SECTOR_MODE) ? 1 : 0;

  card->ident_step = 3;
  if ((result = sdcc_command(card, MMC_CMD_ALL_SEND_CID, 0, SDCC_RESP_R2))) return result;
  decode_cid(card);

  // The host assigns the relative address of an MMC card.
  card->ident_step = 4;
  if ((result = sdcc_command(card, MMC_CMD_SET_RELATIVE_ADDR, SDCC_EMMC_RCA << MMC_RCA_SHIFT, SDCC_RESP_R1)))
    return result;
  card->rca = SDCC_EMMC_RCA << MMC_RCA_SHIFT;

  card->ident_step = 5;
  card_reg_write(SDCC_POWER, card_reg_read(SDCC_POWER) & ~SDCC_POWER_OPEN_DRAIN);
  if ((result = sdcc_command(card, MMC_CMD_SEND_CSD, card->rca, SDCC_RESP_R2))) return result;

  card->ident_step = 6;
  if ((result = decode_csd(card))) return result;

  // Selecting moves the card from stand-by to the transfer state, which the block length, switch
  // and data commands need.
  if ((result = sdcc_command(card, MMC_CMD_SELECT_CARD, card->rca, SDCC_RESP_R1))) return result;
  if (short_response(card) & R1_CARD_LOCKED) return SDCC_ERR_CARD_LOCKED;
  card->ident_step = 7;
  card->ident_step = 8;

  if ((result = sdcc_command(card, MMC_CMD_SET_BLOCKLEN, card->block_size, SDCC_RESP_R1))) return result;
  card_reg_write(
      SDCC_DATA_CONTROL,
      (card_reg_read(SDCC_DATA_CONTROL) & ~(SDCC_DATA_BLOCK_SIZE_FIELD | SDCC_DATA_READ | SDCC_DATA_ENABLE)) |
          ((card->block_size << SDCC_DATA_BLOCK_SIZE_SHIFT) & SDCC_DATA_BLOCK_SIZE_FIELD));

  static const uint32_t width_value[4] = {EXT_CSD_BUS_WIDTH_4BIT, EXT_CSD_BUS_WIDTH_1BIT, EXT_CSD_BUS_WIDTH_4BIT,
                                          EXT_CSD_BUS_WIDTH_8BIT};
  static const uint32_t width_bits[4] = {4, 1, 4, 8};
  // The two low bits index both tables: 0 and 2 give 4 bits, 1 gives 1 bit, 3 gives 8 bits.
  uint32_t select = card->bus_width_select & 3;
  card->ident_step = 9;
  // The card changes width first, and sdcc_set_clock below programs the same width into the
  // controller. No data may be transferred in between, as the two sides would disagree about the
  // lines.
  if ((result = sdcc_switch(card, MMC_SWITCH_WRITE_BYTE, EXT_CSD_BUS_WIDTH, width_value[select]))) return result;
  card->bus_width = width_bits[select];
  card->ident_step = 11;
  if (sdcc_set_clock(card, 26000)) return SDCC_ERR_CARD_STATUS;

  card->ident_step = 13;
  if ((result = sdcc_wait_state(card, CARD_STATE_TRANSFER, 0))) return result;

  card->ident_step = 14;
  // High-speed timing has to be on in the card before the clock goes above 26000 kHz.
  if ((result = sdcc_switch(card, MMC_SWITCH_WRITE_BYTE, EXT_CSD_HS_TIMING, 1))) return result;
  card->ident_step = 16;
  if (sdcc_set_clock(card, 52000)) return SDCC_ERR_CARD_STATUS;

  card->ident_step = 17;
  uint8_t *ext_csd = (uint8_t *)heap_alloc_dev(EXT_CSD_SIZE);
  if (!ext_csd) return SDCC_ERR_NO_MEMORY;
  if ((result = sdcc_read_ext_csd(card, ext_csd))) return result;
  card->ext_csd.sec_count = ua_load_u32_le(ext_csd + EXT_CSD_SEC_COUNT);
  card->ext_csd.ext_csd_rev = ext_csd[EXT_CSD_REV];
  card->ext_csd.bus_width = ext_csd[EXT_CSD_BUS_WIDTH];
  card->ext_csd.hs_timing = ext_csd[EXT_CSD_HS_TIMING];
  card->ext_csd.erase_group_def = ext_csd[EXT_CSD_ERASE_GROUP_DEF];
  card->ext_csd.hc_erase_grp_size = ext_csd[EXT_CSD_HC_ERASE_GRP_SIZE];
  card->ext_csd.sec_feature_support = ext_csd[EXT_CSD_SEC_FEATURE_SUPPORT];
  card->ext_csd.trim_mult = ext_csd[EXT_CSD_TRIM_MULT];
  if (card->sector_addressing) card->capacity_blocks = card->ext_csd.sec_count;
  // High-capacity erase groups, in units of 512 KiB, when the card uses them.
  if ((ext_csd[EXT_CSD_ERASE_GROUP_DEF] & 1) && ext_csd[EXT_CSD_HC_ERASE_GRP_SIZE]) {
    // A size of 1 gives 512 * 1024 / 512 = 1024 blocks and shift 10. It replaces a group size
    // taken from the CSD.
    card->erase_group_blocks = (uint32_t)ext_csd[EXT_CSD_HC_ERASE_GRP_SIZE] * 512u * 1024u / card->block_size;
    card->erase_group_shift = 0;
    while ((1u << card->erase_group_shift) < card->erase_group_blocks) ++card->erase_group_shift;
  }
  if ((result = sdcc_wait_state(card, CARD_STATE_TRANSFER, 0))) return result;
  card->ident_step = 18;
  return 0;
}

int sdcc_open(struct sdcc_card *card, uint32_t media_id, uint32_t drive, uint32_t bus_width_select) {
  if (!card) return SDCC_ERR_INVALID;
  memset(card, 0, sizeof *card);
  card->drive = drive;
  card->bus_width_select = bus_width_select;
  if (media_id == 0) {
    card->card_type = SDCC_CARD_TYPE_MMC;
    card_reg_write(SDCC_CLOCK, card_reg_read(SDCC_CLOCK) & ~SDCC_CLOCK_ENABLE);
    mdelay_card(10);
    card_reg_write(SDCC_POWER, card_reg_read(SDCC_POWER) | SDCC_POWER_OPEN_DRAIN | SDCC_POWER_ON);
    mdelay_card(200);
    // Identification runs at 400 kHz on one data line. clock_set is still 0 after the memset, so
    // sdcc_set_clock programs the rate although clock_khz already holds it.
    card->clock_khz = 400;
    card->bus_width = 1;
  }
  if (card->card_type != SDCC_CARD_TYPE_MMC && card->card_type != SDCC_CARD_TYPE_SD)
    return SDCC_ERR_INVALID;
  int result = sdcc_set_clock(card, card->clock_khz);
  if (result) return result;
  // Only the eMMC occurs on this board (the power-on always selects it).
  if (card->card_type != SDCC_CARD_TYPE_MMC) return SDCC_ERR_INVALID;
  card->card_kind = SDCC_CARD_KIND_EMMC;
  return emmc_identify(card);
}

// Byte-addressed cards take the offset in bytes, so block 3 becomes 1536; sector-addressed cards
// take 3.
static uint32_t card_address(const struct sdcc_card *card, uint32_t block) {
  return card->sector_addressing ? block : block * 512u;
}

int sdcc_read_blocks(struct sdcc_card *card, uint32_t start, void *buffer, uint32_t count) {
  if (!card || !buffer || count == 0) return SDCC_ERR_INVALID;
  if ((uint64_t)start + count > card->capacity_blocks) return SDCC_ERR_OUT_OF_RANGE;
  // With the count announced the card stops by itself after the last block, so the stop command
  // below is sent just after a failed transfer. Its own result is ignored and the transfer's error
  // returned.
  int result = sdcc_command(card, MMC_CMD_SET_BLOCK_COUNT, count, SDCC_RESP_R1);
  if (result) return result;
  sdcc_data_setup(card, count * 512u, 1, sdcc_data_timeout(card, 1));
  if ((result = sdcc_command(card, MMC_CMD_READ_MULTIPLE_BLOCK, card_address(card, start), SDCC_RESP_R1)))
    return result;
  result = sdcc_read_data((uint8_t *)buffer, count * 512u);
  if (result) sdcc_command(card, MMC_CMD_STOP_TRANSMISSION, 0, SDCC_RESP_R1);
  return result;
}

// Writes in pieces and waits for the transfer state after each, so on an error the pieces before
// it are already on the card. A count of 0 returns 0 without touching the card.
int sdcc_write_blocks(struct sdcc_card *card, uint32_t start, const void *buffer, uint32_t count) {
  if (!card || !buffer) return SDCC_ERR_INVALID;
  const uint8_t *source = (const uint8_t *)buffer;
  while (count > 0) {
    // MAX_WRITE_PIECE_BLOCKS is 65535, which keeps a piece's byte count within 0x1FFFFFF: 70000
    // blocks go as 65535 and 4465.
    uint32_t piece = count < (uint32_t)MAX_WRITE_PIECE_BLOCKS ? count : (uint32_t)MAX_WRITE_PIECE_BLOCKS;
    uint32_t timeout = sdcc_data_timeout(card, card->csd.r2w_factor);
    sdcc_data_setup(card, piece * 512u, 0, timeout);
    int result;
    if (piece == 1) {
      if ((result = sdcc_command(card, MMC_CMD_WRITE_BLOCK, card_address(card, start), SDCC_RESP_R1))) return result;
      if ((result = sdcc_write_data(source, 512))) return result;
    } else {
      // No block count is announced here, so the card goes on expecting data until the stop
      // command further down.
      if ((result = sdcc_command(card, MMC_CMD_WRITE_MULTIPLE_BLOCK, card_address(card, start), SDCC_RESP_R1)))
        return result;
      result = sdcc_write_data(source, piece * 512u);
      if (result) {
        // Leave the card in the transfer state for the next request.
        sdcc_command(card, MMC_CMD_STOP_TRANSMISSION, 0, SDCC_RESP_R1B);
        return result;
      }
      // 0xFF matches no card state, so this wait succeeds when the card reports that it is ready
      // for data.
      if ((result = sdcc_wait_state(card, 0xFF, 1))) return result;
      sdcc_program_data_timer(card, timeout);
      if ((result = sdcc_command(card, MMC_CMD_STOP_TRANSMISSION, 0, SDCC_RESP_R1B))) return result;
    }
    if ((result = sdcc_wait_state(card, CARD_STATE_TRANSFER, 0))) return result;
    start += piece;
    source += (uint64_t)piece * 512u;
    count -= piece;
  }
  return 0;
}

int sdcc_control(struct sdcc_card *card, uint32_t request, uint32_t argument, void *buffer) {
  if (!card) return SDCC_ERR_INVALID;
  if (request == SDCC_CONTROL_SWITCH) {
    // The argument carries the index in bits 16 to 23, the access in 8 to 15 and the value in 0 to
    // 7: 0x00B90301 is index 185, access 3, value 1. Indexes outside the modes range are refused.
    uint32_t index = (argument >> 16) & 0xFF;
    uint32_t access = (argument >> 8) & 0xFF;
    uint32_t value = argument & 0xFF;
    if (index < EXT_CSD_MODES_FIRST || index > EXT_CSD_MODES_LAST || access < MMC_SWITCH_SET_BITS ||
        access > MMC_SWITCH_WRITE_BYTE)
      return SDCC_ERR_INVALID;
    return sdcc_switch(card, access, index, value);
  }
  if (request == SDCC_CONTROL_READ_EXT_CSD) {
    if (!buffer) return SDCC_ERR_INVALID;
    int result = sdcc_read_ext_csd(card, (uint8_t *)buffer);
    if (result) return result;
    return sdcc_wait_state(card, CARD_STATE_TRANSFER, 0);
  }
  return SDCC_ERR_INVALID;
}

// Erases whole groups, or any range of blocks by trim when the card supports it. Without trim,
// start and count both have to be multiples of the group size.
int sdcc_erase_blocks(struct sdcc_card *card, uint32_t start, uint32_t count) {
  if (!card || count == 0) return SDCC_ERR_INVALID;
  if ((uint64_t)start + count > card->capacity_blocks) return SDCC_ERR_OUT_OF_RANGE;
  // A group size of 0 counts as 1, which keeps the divisions below defined and makes every range
  // aligned.
  uint32_t group = card->erase_group_blocks ? card->erase_group_blocks : 1;
  int trim = (card->ext_csd.sec_feature_support & EXT_CSD_SEC_FEATURE_TRIM) != 0;
  int aligned = (start % group) == 0 && (count % group) == 0;
  if (!aligned && !trim) return SDCC_ERR_INVALID;
  // The card takes the last block inclusively: start 1024 with count 1024 ends at 2047.
  uint32_t end = start + count - 1;
  int result;
  if ((result = sdcc_command(card, MMC_CMD_ERASE_GROUP_START, card_address(card, start), SDCC_RESP_R1))) return result;
  if ((result = sdcc_command(card, MMC_CMD_ERASE_GROUP_END, card_address(card, end), SDCC_RESP_R1))) return result;
  // Rounded up: 1500 blocks in groups of 1024 count as 2, and with trim_mult 1 an unaligned
  // request gets 2 * 300 = 600 ms.
  uint32_t groups = (count + group - 1) / group;
  uint32_t timeout = aligned ? groups * card->csd.r2w_factor * sdcc_data_timeout(card, 1)
                             : groups * 300u * card->ext_csd.trim_mult;
  sdcc_program_data_timer(card, timeout);
  if ((result = sdcc_command(card, MMC_CMD_ERASE, aligned ? MMC_ERASE_ARG_ERASE : MMC_ERASE_ARG_TRIM, SDCC_RESP_R1B)))
    return result;
  return sdcc_wait_state(card, CARD_STATE_TRANSFER, 0);
}
