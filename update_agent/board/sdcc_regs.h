// Names of the SD controller's registers and bits and of the eMMC card's
// command set: command numbers, R1 status bits, card states, OCR bits, the
// SWITCH argument and the EXT_CSD bytes. The card driver (sdcc.cpp) and the
// simulated card (sim/sim_emmc.cpp) both use these names, so the two sides of
// the bus cannot drift apart. Plain macros: the header serves C-style code.
#pragma once

#include "board/memory_map.h"

// Controller registers (32-bit, at SDCC_BASE).
#define SDCC_POWER (SDCC_BASE + 0x00u)
#define SDCC_CLOCK (SDCC_BASE + 0x04u)
#define SDCC_ARGUMENT (SDCC_BASE + 0x08u)
#define SDCC_COMMAND (SDCC_BASE + 0x0Cu)
#define SDCC_RESPONSE_COMMAND (SDCC_BASE + 0x10u)  // index of the command the response belongs to
#define SDCC_RESPONSE(n) (SDCC_BASE + 0x14u + 4u * (n))
#define SDCC_DATA_TIMER (SDCC_BASE + 0x24u)
#define SDCC_DATA_LENGTH (SDCC_BASE + 0x28u)
#define SDCC_DATA_CONTROL (SDCC_BASE + 0x2Cu)
#define SDCC_DATA_COUNT (SDCC_BASE + 0x30u)  // bytes of the data phase still to move
#define SDCC_STATUS (SDCC_BASE + 0x34u)
#define SDCC_CLEAR (SDCC_BASE + 0x38u)
#define SDCC_FIFO (SDCC_BASE + 0x80u)  // 16 words; any word of the window reaches the FIFO
#define SDCC_FIFO_END (SDCC_BASE + 0xC0u)
#define SDCC_REGISTER_SPAN 0x100u

// Power register.
#define SDCC_POWER_ON 0x01u
#define SDCC_POWER_OPEN_DRAIN 0x40u  // command line open-drain until the card has its address

// Clock register: enable, bus width field, and the mode bits always set with them.
#define SDCC_CLOCK_ENABLE 0x100u
#define SDCC_CLOCK_WIDTH_SHIFT 10u
#define SDCC_CLOCK_WIDTH_FIELD (3u << SDCC_CLOCK_WIDTH_SHIFT)
#define SDCC_CLOCK_WIDTH_1BIT (0u << SDCC_CLOCK_WIDTH_SHIFT)
#define SDCC_CLOCK_WIDTH_4BIT (2u << SDCC_CLOCK_WIDTH_SHIFT)
#define SDCC_CLOCK_WIDTH_8BIT (3u << SDCC_CLOCK_WIDTH_SHIFT)
#define SDCC_CLOCK_MODE 0x9000u

// Command register: the command index in bits 5..0 ORed with these.
#define SDCC_CMD_INDEX_MASK 0x3Fu
#define SDCC_CMD_RESPONSE 0x40u
#define SDCC_CMD_LONG_RESPONSE 0x80u
#define SDCC_CMD_MULTI_BLOCK 0x200u
#define SDCC_CMD_ENABLE 0x400u
#define SDCC_CMD_DATA 0x1000u

// Data control register: 0 stops the data path.
#define SDCC_DATA_ENABLE 0x1u
#define SDCC_DATA_READ 0x2u       // card to host
#define SDCC_DATA_WRITE 0x20000u  // host to card
#define SDCC_DATA_BLOCK_SIZE_SHIFT 4u
#define SDCC_DATA_BLOCK_SIZE_FIELD (0x1FFFu << SDCC_DATA_BLOCK_SIZE_SHIFT)

// Status register bits.
#define SDCC_ST_CMD_CRC_FAIL (1u << 0)
#define SDCC_ST_DATA_CRC_FAIL (1u << 1)
#define SDCC_ST_CMD_TIMEOUT (1u << 2)
#define SDCC_ST_DATA_TIMEOUT (1u << 3)
#define SDCC_ST_TX_UNDERRUN (1u << 4)
#define SDCC_ST_RX_OVERRUN (1u << 5)
#define SDCC_ST_CMD_RESPONSE_END (1u << 6)
#define SDCC_ST_CMD_SENT (1u << 7)
#define SDCC_ST_DATA_END (1u << 8)
#define SDCC_ST_START_BIT_ERR (1u << 9)
#define SDCC_ST_DATA_BLOCK_END (1u << 10)
#define SDCC_ST_TX_ACTIVE (1u << 12)
#define SDCC_ST_RX_ACTIVE (1u << 13)
#define SDCC_ST_TX_HALF_EMPTY (1u << 14)
#define SDCC_ST_RX_HALF_FULL (1u << 15)
#define SDCC_ST_TX_FULL (1u << 16)
#define SDCC_ST_RX_FULL (1u << 17)
#define SDCC_ST_TX_EMPTY (1u << 18)
#define SDCC_ST_RX_EMPTY (1u << 19)
#define SDCC_ST_RX_DATA_AVAIL (1u << 21)
// The flags that stay set until written to the clear register.
#define SDCC_ST_CLEAR_ALL 0x18007FFu
// Data errors seen while the FIFO moves, after it, and the end of a data phase.
#define SDCC_ST_DATA_ERRORS_LOOP \
  (SDCC_ST_DATA_CRC_FAIL | SDCC_ST_DATA_TIMEOUT | SDCC_ST_TX_UNDERRUN | SDCC_ST_RX_OVERRUN)
#define SDCC_ST_DATA_ERRORS (SDCC_ST_DATA_ERRORS_LOOP | SDCC_ST_START_BIT_ERR)
#define SDCC_ST_DATA_DONE (SDCC_ST_DATA_ERRORS | SDCC_ST_DATA_BLOCK_END)

// Card commands.
#define MMC_CMD_GO_IDLE_STATE 0u
#define MMC_CMD_SEND_OP_COND 1u
#define MMC_CMD_ALL_SEND_CID 2u
#define MMC_CMD_SET_RELATIVE_ADDR 3u
#define SD_CMD_IO_SEND_OP_COND 5u
#define MMC_CMD_SWITCH 6u
#define MMC_CMD_SELECT_CARD 7u
#define MMC_CMD_SEND_EXT_CSD 8u
#define MMC_CMD_SEND_CSD 9u
#define MMC_CMD_STOP_TRANSMISSION 12u
#define MMC_CMD_SEND_STATUS 13u
#define MMC_CMD_SET_BLOCKLEN 16u
#define MMC_CMD_READ_SINGLE_BLOCK 17u
#define MMC_CMD_READ_MULTIPLE_BLOCK 18u
#define MMC_CMD_SET_BLOCK_COUNT 23u
#define MMC_CMD_WRITE_BLOCK 24u
#define MMC_CMD_WRITE_MULTIPLE_BLOCK 25u
#define MMC_CMD_ERASE_GROUP_START 35u
#define MMC_CMD_ERASE_GROUP_END 36u
#define MMC_CMD_ERASE 38u
#define SD_ACMD_SEND_OP_COND 41u

// Arguments: the relative card address sits in bits 31..16; SET_BLOCK_COUNT
// carries the count in bits 15..0; ERASE erases whole groups or trims.
#define MMC_RCA_SHIFT 16u
#define MMC_BLOCK_COUNT_MASK 0xFFFFu
#define MMC_ERASE_ARG_ERASE 0u
#define MMC_ERASE_ARG_TRIM 1u

// SWITCH argument: access mode, EXT_CSD byte index and value.
#define MMC_SWITCH_ACCESS_SHIFT 24u
#define MMC_SWITCH_INDEX_SHIFT 16u
#define MMC_SWITCH_VALUE_SHIFT 8u
#define MMC_SWITCH_SET_BITS 1u
#define MMC_SWITCH_CLEAR_BITS 2u
#define MMC_SWITCH_WRITE_BYTE 3u

// Card status of an R1 reply.
#define R1_OUT_OF_RANGE (1u << 31)
#define R1_ADDRESS_MISALIGN (1u << 30)
#define R1_BLOCK_LEN_ERROR (1u << 29)
#define R1_ERASE_SEQ_ERROR (1u << 28)
#define R1_CARD_LOCKED (1u << 25)
#define R1_COM_CRC_ERROR (1u << 23)
#define R1_ILLEGAL_COMMAND (1u << 22)
#define R1_READY_FOR_DATA (1u << 8)
#define R1_SWITCH_ERROR (1u << 7)
#define R1_STATE_SHIFT 9u
#define R1_STATE_MASK 0xFu
// Status bits that are no error of the request.
#define R1_ALLOWED 0x267F7Fu

// Status bits of an SD card's published-address (R6) reply.
#define R6_COM_CRC_ERROR (1u << 15)
#define R6_ILLEGAL_COMMAND (1u << 14)
#define R6_ERROR (1u << 13)

// Card states (the R1 state field).
#define CARD_STATE_IDLE 0u
#define CARD_STATE_READY 1u
#define CARD_STATE_IDENT 2u
#define CARD_STATE_STANDBY 3u
#define CARD_STATE_TRANSFER 4u
#define CARD_STATE_DATA 5u
#define CARD_STATE_RECEIVE 6u
#define CARD_STATE_PROGRAMMING 7u
#define CARD_STATE_DISCONNECT 8u

// OCR reply bits.
#define OCR_READY (1u << 31)
#define OCR_SECTOR_MODE (1u << 30)

// EXT_CSD bytes and values.
#define EXT_CSD_ERASE_GROUP_DEF 175u
#define EXT_CSD_BUS_WIDTH 183u
#define EXT_CSD_HS_TIMING 185u
#define EXT_CSD_REV 192u
#define EXT_CSD_CARD_TYPE 196u
#define EXT_CSD_SEC_COUNT 212u  // 4 bytes, little-endian
#define EXT_CSD_HC_ERASE_GRP_SIZE 224u
#define EXT_CSD_SEC_FEATURE_SUPPORT 231u
#define EXT_CSD_TRIM_MULT 232u
#define EXT_CSD_SIZE 512u
// The bytes a SWITCH may change.
#define EXT_CSD_MODES_FIRST 134u
#define EXT_CSD_MODES_LAST 191u
#define EXT_CSD_BUS_WIDTH_1BIT 0u
#define EXT_CSD_BUS_WIDTH_4BIT 1u
#define EXT_CSD_BUS_WIDTH_8BIT 2u
#define EXT_CSD_SEC_FEATURE_TRIM 0x10u
