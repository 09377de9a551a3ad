/*
 * Brings up a MIPI DSI panel and shows canvases on it from two framebuffers. display_power_up
 * handles supplies, reset and clocks and has to run before the rest. mipi_lcd_init then programs
 * the PHY, calls the probe hook, sends the panel's commands and sets up video or command mode.
 * Commands pass one at a time through a single DMA buffer. gfx_flip relies on the panel stored by
 * mipi_lcd_init; it fills the back framebuffer, points the display at it and swaps the two.
 */
#include "board/mipi_dsi.h"

#include <string.h>

#include "agent/log.h"
#include "board/board_io.h"
#include "board/clock.h"
#include "board/drvkit/drvkit.h"
#include "board/gfx.h"
#include "board/gpio.h"
#include "board/memory_map.h"
#include "board/timer.h"
#include "byte_order.h"

#define DSI(off) (MIPI_DSI_BASE + (off))
#define MDP(off) (MDP_BASE + (off))

#define DSI_CTRL DSI(0x000)
#define DSI_INT_CTRL DSI(0x10C)

static const uint8_t cmd01[] = {0x05, 0x00, 0x39, 0xC0, 0x2A, 0x00, 0x00, 0x01, 0x3F, 0xFF, 0xFF, 0xFF};
static const uint8_t cmd02[] = {0x05, 0x00, 0x39, 0xC0, 0x2B, 0x00, 0x00, 0x01, 0xDF, 0xFF, 0xFF, 0xFF};
static const uint8_t cmd03[] = {0x36, 0xC8, 0x15, 0x80};
static const uint8_t cmd04[] = {0x3A, 0x66, 0x15, 0x80};
static const uint8_t cmd05[] = {0x20, 0x00, 0x05, 0x80};
static const uint8_t cmd06[] = {0x10, 0x00, 0x39, 0xC0, 0xE0, 0x0F, 0x1F, 0x1C, 0x0C, 0x0F,
                                0x08, 0x48, 0x98, 0x37, 0x0A, 0x13, 0x04, 0x11, 0x0D, 0x00};
static const uint8_t cmd07[] = {0x10, 0x00, 0x39, 0xC0, 0xE1, 0x0F, 0x32, 0x2E, 0x0B, 0x0D,
                                0x05, 0x47, 0x75, 0x37, 0x06, 0x10, 0x03, 0x24, 0x20, 0x00};
static const uint8_t cmd08[] = {0x05, 0x00, 0x39, 0xC0, 0xF7, 0xA9, 0x91, 0x2D, 0x8A, 0xFF, 0xFF, 0xFF};
static const uint8_t cmd09[] = {0x03, 0x00, 0x39, 0xC0, 0xF8, 0x21, 0x04, 0xFF};
static const uint8_t cmd10[] = {0x04, 0x00, 0x39, 0xC0, 0xC5, 0x00, 0x4E, 0x34};
static const uint8_t cmd11[] = {0x03, 0x00, 0x39, 0xC0, 0xC0, 0x12, 0x12, 0xFF};
static const uint8_t cmd12[] = {0x03, 0x00, 0x39, 0xC0, 0xC1, 0x42, 0x06, 0xFF};
static const uint8_t cmd13[] = {0x04, 0x00, 0x39, 0xC0, 0xB6, 0x02, 0x22, 0x3B};
static const uint8_t cmd14[] = {0xB4, 0x02, 0x15, 0x80};
static const uint8_t cmd15[] = {0x03, 0x00, 0x39, 0xC0, 0xB1, 0xB0, 0x11, 0xFF};
static const uint8_t cmd16[] = {0x11, 0x00, 0x05, 0x80};
static const uint8_t cmd18[] = {0x29, 0x00, 0x05, 0x80};
static const uint8_t cmd20[] = {0x2C, 0x00, 0x05, 0x80};
// An entry of length 0 in a command list is a pause; its data points to one of these, which
// mipi_dsi_cmds_tx reads as a 32-bit count of milliseconds.
static const uint32_t wait_120ms = 120;
static const uint32_t wait_10ms = 10;
static const uint32_t wait_20ms = 20;

// The argument has to be an array: with a pointer, sizeof would give the pointer's size instead of
// the command's length.
#define CMD(c) {sizeof c, c}
// Sent in this order, pauses included.
const struct mipi_dsi_cmd panel_init_cmds[] = {
    CMD(cmd01), CMD(cmd02), CMD(cmd03), CMD(cmd04), CMD(cmd05), CMD(cmd06), CMD(cmd07),
    CMD(cmd08), CMD(cmd09), CMD(cmd10), CMD(cmd11), CMD(cmd12), CMD(cmd13), CMD(cmd14),
    CMD(cmd15), CMD(cmd16), {0, &wait_120ms}, CMD(cmd18), {0, &wait_10ms}, CMD(cmd20),
};
const uint32_t panel_init_cmd_count = sizeof panel_init_cmds / sizeof panel_init_cmds[0];

static const uint8_t id_read[] = {0xDA, 0x00, 0x06, 0xA0};
// The pause gives the panel's answer time to arrive before mipi_dsi_read_panel_id reads it.
// panel_info repeats the length of this list as a plain 2, so both have to change together.
static const struct mipi_dsi_cmd panel_id_cmds[] = {CMD(id_read), {0, &wait_20ms}};

// mipi_lcd_init finds the groups by fixed index: regulator at 0, timing at 4, control at 16,
// strength at 20, PLL at 24. Adding or removing a value shifts the groups behind it.
static const uint32_t panel_phy_table[45] = {
    // regulator
    0x3, 0x1, 0x1, 0x0,
    // timing
    0x3C, 0xF, 0xF, 0x0, 0x1E, 0x1E, 0x14, 0x1E, 0x13, 0x3, 0x4, 0x0,
    // control
    0x7F, 0x0, 0x0, 0x0,
    // strength
    0xEE, 0x2, 0x86, 0x0,
    // PLL
    0x41, 0x8F, 0xB1, 0xDA, 0x0, 0x50, 0x48, 0x63, 0x31, 0xF, 0xF, 0x5, 0x14, 0x3, 0x3, 0x3,
    0x54, 0x6, 0x10, 0x4, 0x3,
};

// Fills in the command list, which panel_info leaves empty; it has to run before mipi_lcd_init
// sends that list.
static int panel_install_init_cmds(struct panel_info *info) {
  info->init_cmds = panel_init_cmds;
  info->init_cmd_count = panel_init_cmd_count;
  return 0;
}

struct panel_info panel_info = {
    MIPI_MODE_COMMAND, 1, {0, 0}, panel_phy_table, 0, 0, panel_id_cmds, 2,
    20, 14, 2, 2, 4, 2, 4, 13, {0, 0}, panel_install_init_cmds,
};

// Null until mipi_lcd_init gets a panel. It is set before the hardware is touched, so it stays set
// when a later step fails.
static struct panel_info *current_panel;
// The buffer the next gfx_flip fills; mipi_dsi_cmd_config also hands this address to the display.
static uint32_t back_framebuffer = DISPLAY_FRAMEBUFFER0;

uint32_t gfx_back_framebuffer(void) { return back_framebuffer; }

static void wr(uint32_t address, uint32_t value) { reg_write_sync(value, address); }
static uint32_t rd(uint32_t address) { return reg_read(address); }

// Gives 0x30 for two lanes, 0x70 for three, and 0x10 for one or an unsupported count.
static uint32_t lane_bits(uint32_t lanes) {
  static const uint8_t table[2] = {3, 7};
  if (lanes == 2 || lanes == 3) return (uint32_t)table[lanes - 2] << 4;
  return 0x10;
}

// Clears the register that mipi_dsi_video_config sets to 1 as its start, and waits 60 ms before
// taking down the DSI side.
void dsi_off(void) {
  wr(MDP(0xF0000), 0);
  mdelay(60);
  wr(MDP(0x20), 0);
  wr(DSI_INT_CTRL, 0x1010101);
  wr(DSI(0x108), 0x13FF3BFF);
  wr(DSI(0x200), 0);
  wr(DSI(0x118), 0);
  wr(DSI_CTRL, 0);
}

void display_power_up(void) {
  dsi_off();
  // One call clears two buffers' worth of memory, which reaches the second framebuffer only if it
  // lies directly behind the first.
  memset((void *)(uintptr_t)DISPLAY_FRAMEBUFFER0, 0, 2 * DISPLAY_FRAMEBUFFER_SIZE);

  pm_vreg_set_level(5, 2800);
  pm_vreg_set_level(2, 1800);
  for (uint32_t command = 0; command <= 1; ++command) {
    pm_vreg_switch(command, 0x20);
    pm_vreg_switch(command, 0x800000);
    mdelay(2);
  }

  // Reset goes low for 1 ms, high for 10, low for 11 and then stays high; the final 121 ms pass
  // before the clocks are set up.
  gpio_config(GPIO_PANEL_RESET, 1, 0, 0);
  mdelay(1);
  gpio_set_value(GPIO_PANEL_RESET, 1);
  mdelay(10);
  gpio_set_value(GPIO_PANEL_RESET, 0);
  mdelay(11);
  gpio_set_value(GPIO_PANEL_RESET, 1);
  mdelay(121);

  wr(CLK_CTL_BASE + 0x4D4, 1);
  wr(CLK_CTL_BASE + 0x490, 0x100FB);
  wr(CLK_CTL_BASE + 0x494, 0xFD0B44);
  wr(CLK_CTL_BASE + 0x498, 0x100FB);
  wr(CLK_CTL_BASE + 0x49C, 0xFF0B04);

  static const uint32_t display_clocks[] = {25, 230, 233, 229, 227, 226, 228};
  for (uint32_t i = 0; i < sizeof display_clocks / sizeof display_clocks[0]; ++i) clock_enable(display_clocks[i]);
}

// Starts the command DMA and waits for it; returns 1 on a time-out.
static int dma_trigger(void) {
  int failed = 0;
  wr(DSI_INT_CTRL, 0x3030303);
  mdelay(10);
  wr(DSI(0x08C), 1);
  uint32_t polls = 0;
  while (!(rd(DSI_INT_CTRL) & 1u)) {
    // With 5 microseconds between polls, 0x10000 polls give up after about 328 ms.
    if (++polls >= 0x10000) {
      LOG_ERROR("[DISPLAY]: This command mode dma test is failed\n");
      mdelay(10);
      failed = 1;
      break;
    }
    udelay(5);
  }
  wr(DSI_INT_CTRL, rd(DSI_INT_CTRL) | 0x1000001u);
  return failed;
}

// Returns how many commands timed out. A time-out does not stop the list, so the remaining
// commands are still sent.
int mipi_dsi_cmds_tx(const struct mipi_dsi_cmd *cmds, uint32_t count) {
  uint32_t control = rd(DSI_CTRL);
  // Commands need bit 2 here while bit 1 is on. The video set-up leaves 0x40000113, with bit 1 set
  // and bit 2 clear, so bit 2 is added for the transfer and the old value restored at the end. The
  // command mode values end in 5 and have bit 2 already.
  if (control & 2u) wr(DSI_CTRL, control | 4u);
  int failures = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (cmds[i].length == 0) {
      mdelay(*(const uint32_t *)cmds[i].data);
      continue;
    }
    // A longer command is cut off, which keeps the copy inside the DMA buffer.
    uint32_t length = cmds[i].length <= DISPLAY_CMD_BUFFER_SIZE ? cmds[i].length : DISPLAY_CMD_BUFFER_SIZE;
    // Each command overwrites the last one in the same buffer, so dma_trigger must have finished
    // waiting before the next copy.
    memcpy((void *)(uintptr_t)DISPLAY_CMD_BUFFER, cmds[i].data, length);
    wr(DSI(0x044), DISPLAY_CMD_BUFFER);
    wr(DSI(0x048), length);
    failures += dma_trigger();
    mdelay(10);
  }
  if (control & 2u) wr(DSI_CTRL, control);
  return failures;
}

int mipi_dsi_cmd_config(void) {
  wr(MDP(0x20), 0x3FFFFFF);
  wr(MDP(0x90000), 0x208123F);
  wr(MDP(0x90010), 0);
  // Height goes in the upper half and width in the lower: 480 and 320 give 0x01E00140.
  wr(MDP(0x90004), (GFX_HEIGHT << 16) | GFX_WIDTH);
  wr(MDP(0x90008), back_framebuffer);
  // Bytes per row: 320 pixels of 2 bytes are 640.
  wr(MDP(0x9000C), GFX_WIDTH * 2);
  wr(MDP(0xF1000), 16);
  wr(MDP(0xF1004), 1);
  return 0;
}

// After the zeros, each step keeps the bits before it and adds the next one, from bit 1 (2) up to
// bit 5 (62).
static void dsi_phy_lanes_on(void) {
  for (int i = 0; i < 4; ++i) wr(DSI(0x118), 0);
  static const uint32_t steps[] = {2, 6, 14, 30, 62};
  for (uint32_t i = 0; i < 5; ++i) wr(DSI(0x118), steps[i]);
}

// Returns 1 for success, unlike mipi_dsi_cmd_config, which returns 0; mipi_lcd_init tests for
// exactly these values.
int config_dsi_cmd_mode(uint32_t width, uint32_t height, uint32_t lanes) {
  dsi_phy_lanes_on();
  wr(DSI(0x118), 0x33F);
  wr(DSI(0x108), 0);
  // Two lanes give 0x40000135 and three give 0x40000175; other counts fall back to the one-lane
  // value.
  uint32_t control = (lanes == 2 || lanes == 3) ? (lane_bits(lanes) | 0x40000105u) : 0x40000115u;
  wr(DSI_INT_CTRL, 0x2020202);
  wr(DSI(0x03C), 0x120008);
  // The upper half is three bytes for each pixel plus one: 320 * 3 + 1 = 961.
  wr(DSI(0x054), ((width * 3 + 1) << 16) | 0x39);
  wr(DSI(0x05C), ((width * 3 + 1) << 16) | 0x39);
  wr(DSI(0x058), width | (height << 16));
  wr(DSI(0x060), width | (height << 16));
  wr(DSI(0x100), 0x67);
  wr(DSI(0x0F4), 0x80006711u);
  wr(DSI(0x080), 0x80000044u);
  wr(DSI(0x040), 0x13C2C);
  wr(DSI_CTRL, control);
  mdelay(10);
  wr(DSI(0x038), 0x14000000);
  wr(DSI(0x09C), 0x10000000);
  wr(DSI(0x0C8), 1);
  wr(MDP(0x44), 1);
  return 1;
}

// Returns 0, or 1 when the controller does not report ready in time.
int mipi_dsi_video_config(const struct panel_info *info) {
  const uint32_t width = GFX_WIDTH, height = GFX_HEIGHT;
  const uint32_t hfp = info->hfp, hbp = info->hbp, vfp = info->vfp, vbp = info->vbp;
  const uint32_t hsw = info->hsw, vsw = info->vsw;
  wr(MDP(0xF0000), 0);
  dsi_phy_lanes_on();
  wr(DSI_CTRL, 0);
  wr(DSI(0x108), 0);
  wr(DSI_INT_CTRL, 0x2020202);
  // Start in the lower half and end in the upper, the end being one past the last active pixel: an
  // hbp of 10 gives 10 and 330.
  wr(DSI(0x020), hbp | ((hbp + width) << 16));
  wr(DSI(0x024), vbp | ((vbp + height) << 16));
  wr(DSI(0x028), (hfp + width + hbp) | ((vfp + height + vbp) << 16));
  wr(DSI(0x02C), hsw << 16);
  wr(DSI(0x030), 0);
  wr(DSI(0x034), vsw << 16);
  wr(DSI(0x0C8), 1);
  wr(DSI(0x0A0), 0x100);
  wr(DSI(0x00C), 0x9020);
  wr(DSI(0x100), 0x67);
  wr(DSI(0x0F4), 0x80006711u);
  wr(DSI(0x0A0), 0x10100);
  wr(DSI_INT_CTRL, 0x10100);
  wr(DSI_INT_CTRL, 0x2010202);
  wr(DSI_INT_CTRL, 0x2030303);
  wr(DSI_CTRL, 0x40000113u);
  mdelay(10);

  // Length of a whole line. The vertical values below are line counts multiplied by it, so they
  // are in pixels, not lines: with hfp and hbp of 10 a line is 341, and a vbp of 3 becomes 1023.
  const uint32_t h = width + 1 + hfp + hbp;
  wr(MDP(0x90000), 0x218123F);
  wr(MDP(0x90010), 0);
  wr(MDP(0x90004), width | (height << 16));
  wr(MDP(0x90008), DISPLAY_FRAMEBUFFER0);
  wr(MDP(0x9000C), width * 2);
  wr(MDP(0xF0004), hsw | (h << 16));
  wr(MDP(0xF0008), h * (height + 1 + vfp + vbp));
  wr(MDP(0xF000C), h * vsw);
  // Here the end is the last active pixel itself, hence the - 1: an hbp of 10 gives 10 and 329.
  wr(MDP(0xF0010), hbp | ((width - 1 + hbp) << 16));
  wr(MDP(0xF0014), h * vbp);
  wr(MDP(0xF0018), h * (vbp + height));
  wr(MDP(0xF001C), 0);
  wr(MDP(0xF0020), 0);
  wr(MDP(0xF0024), 0);
  wr(MDP(0xF0028), 0xABCDEF);
  wr(MDP(0xF0030), 0);
  wr(MDP(0xF0038), 0);
  wr(DSI_INT_CTRL, rd(DSI_INT_CTRL) | 0x1010000u);
  // The start comes last, once the timing and the framebuffer address are in place.
  wr(MDP(0xF0000), 1);

  int result = 0;
  uint32_t polls = 0;
  while (!(rd(DSI_INT_CTRL) & 0x10000u)) {
    if (++polls >= 0x10000) {
      LOG_ERROR("Controller not ready\n");
      result = 1;
      break;
    }
    udelay(5);
  }
  wr(DSI_INT_CTRL, rd(DSI_INT_CTRL) | 0x1010000u);
  return result;
}

// Returns 0 on success, the hook's own result when the probe fails, and -1 for the other errors.
int mipi_lcd_init(struct panel_info *info) {
  if (!info) {
    LOG_ERROR("pinfo is NULL\n");
    return -1;
  }
  current_panel = info;

  const uint32_t *phy = info->phy_table;
  wr(DSI(0x128), 1);
  mdelay(50);
  wr(DSI(0x128), 0);
  for (uint32_t i = 0; i < 4; ++i) wr(DSI(0x2CC) + 4 * i, phy[i]);
  for (uint32_t i = 0; i < 11; ++i) wr(DSI(0x260) + 4 * i, phy[4 + i]);
  // Each value is limited to six bits, b in bits 0 to 5 and a in bits 8 to 13: a = 3 and b = 5
  // give 0x305.
  wr(DSI(0x0C0), (info->clock_timing_b & 63u) | ((info->clock_timing_a & 63u) << 8));
  for (uint32_t i = 0; i < 4; ++i) wr(DSI(0x290) + 4 * i, phy[16 + i]);
  for (uint32_t i = 0; i < 4; ++i) wr(DSI(0x2A0) + 4 * i, phy[20 + i]);
  wr(DSI(0x100), 0x67);
  // Registers 1 to 20 are loaded before register 0, which is then written again with bit 0 set, so
  // the last write finds the other PLL values in place.
  for (uint32_t i = 1; i < 21; ++i) wr(DSI(0x200) + 4 * i, phy[24 + i]);
  wr(DSI(0x200), phy[24]);
  wr(DSI(0x200), phy[24] | 1u);
  wr(DSI(0x0AC), 1);

  uint32_t control = lane_bits(info->data_lanes) | 0x105u;
  wr(DSI(0x114), 1);
  wr(DSI(0x114), 0);
  wr(DSI(0x118), 0x3F);
  wr(DSI(0x080), 4);
  wr(DSI_CTRL, control);
  wr(DSI(0x038), 0x15000000);
  // Has to precede the transfer below, because the hook may supply init_cmds.
  if (info->probe) {
    int probe = info->probe(info);
    if (probe != 0) {
      LOG_ERROR("Failed to probe for LCD type\n");
      return probe;
    }
  }
  if (mipi_dsi_cmds_tx(info->init_cmds, info->init_cmd_count) != 0) {
    LOG_ERROR("mipi_dsi_panel_initialize failed\n");
    return -1;
  }

  if (info->mode == MIPI_MODE_VIDEO) {
    if (mipi_dsi_video_config(info) != 0) {
      LOG_ERROR("mipi_dsi_video_config failed\n");
      return -1;
    }
  } else if (info->mode == MIPI_MODE_COMMAND) {
    if (mipi_dsi_cmd_config() != 0) {
      LOG_ERROR("mipi_dsi_cmd_config failed\n");
      return -1;
    }
    mdelay(50);
    if (config_dsi_cmd_mode(GFX_WIDTH, GFX_HEIGHT, info->data_lanes) != 1) {
      LOG_ERROR("config_dsi_cmd_mode failed\n");
      return -1;
    }
  } else {
    LOG_ERROR("Unknown mipi mode : %d\n", (int)info->mode);
    return -1;
  }
  return 0;
}

// The canvas must hold DISPLAY_FRAMEBUFFER_SIZE bytes. In command mode a flip blocks for at least
// 60 ms, 50 here and 10 in config_dsi_cmd_mode.
void gfx_flip(const uint16_t *canvas) {
  if (!current_panel) {
    LOG_ERROR("panel_info is NULL\n");
    return;
  }
  // The pixels are copied before the display is given this address.
  memcpy((void *)(uintptr_t)back_framebuffer, canvas, DISPLAY_FRAMEBUFFER_SIZE);
  if (current_panel->mode == MIPI_MODE_VIDEO) {
    wr(MDP(0x90008), back_framebuffer);
  } else if (current_panel->mode == MIPI_MODE_COMMAND) {
    // Takes its address from back_framebuffer, so it has to run before the swap at the end.
    mipi_dsi_cmd_config();
    mdelay(50);
    config_dsi_cmd_mode(GFX_WIDTH, GFX_HEIGHT, current_panel->data_lanes);
  } else {
    LOG_ERROR("Unknown mipi mode : %d\n", (int)current_panel->mode);
    return;
  }
  // The buffer just handed to the display is left alone, and the next flip fills the other. An
  // unknown mode returns earlier, without swapping.
  back_framebuffer = back_framebuffer == DISPLAY_FRAMEBUFFER0 ? DISPLAY_FRAMEBUFFER1 : DISPLAY_FRAMEBUFFER0;
}

void mipi_dsi_set_bit26(int on) {
  uint32_t value = rd(DSI(0x038));
  wr(DSI(0x038), on ? (value | 0x4000000u) : (value & ~0x4000000u));
}

// Bit 26 is off only during the transfer and is set afterwards even when the command timed out,
// whatever its state was before.
int mipi_dsi_cmd_bta_sw_trigger_single(const struct mipi_dsi_cmd *cmd) {
  mipi_dsi_set_bit26(0);
  int failures = mipi_dsi_cmds_tx(cmd, 1);
  mipi_dsi_set_bit26(1);
  return failures ? -1 : 0;
}

int mipi_dsi_read_panel_id(struct panel_info *info, uint32_t *id) {
  if (!info) {
    LOG_ERROR("pinfo is NULL\n");
    return -1;
  }
  if (!id) {
    LOG_ERROR("parameter id is NULL\n");
    return -1;
  }
  // Without id commands this counts as success and *id keeps the caller's value.
  if (!info->id_cmds) return 0;
  mipi_dsi_cmds_tx(info->id_cmds, info->id_cmd_count);
  // The id is the second-lowest byte of the swapped word: 0x11223344 after the swap gives 0x33.
  uint32_t word = ua_swap_u32(rd(DSI(0x068)));
  *id = (word >> 8) & 0xFF;
  return 0;
}
