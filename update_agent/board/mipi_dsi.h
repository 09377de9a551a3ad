// MIPI DSI controller and display processor: panel bring-up, the panel's
// initialisation commands, and frames from two RGB565 framebuffers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MIPI_MODE_VIDEO 1u
#define MIPI_MODE_COMMAND 2u

// One entry of a command list: length 0 is a wait whose data points to the
// milliseconds; otherwise data points to a DSI command of that many bytes.
struct mipi_dsi_cmd {
  uint32_t length;
  const void *data;
};

struct panel_info {
  uint8_t mode;
  uint8_t data_lanes;
  uint8_t reserved0[2];
  const uint32_t *phy_table;
  const struct mipi_dsi_cmd *init_cmds;
  uint32_t init_cmd_count;
  const struct mipi_dsi_cmd *id_cmds;
  uint32_t id_cmd_count;
  uint16_t hfp, hbp, vfp, vbp, hsw, vsw;
  uint8_t clock_timing_a;
  uint8_t clock_timing_b;
  uint8_t reserved1[2];
  int (*probe)(struct panel_info *info);
};

extern struct panel_info panel_info;
extern const struct mipi_dsi_cmd panel_init_cmds[];
extern const uint32_t panel_init_cmd_count;

void display_power_up(void);
// Brings the link and the panel up in the panel's mode: 0, the probe's
// nonzero result, or -1 for a null record, a failed step or an unknown mode.
int mipi_lcd_init(struct panel_info *info);
void dsi_off(void);
void gfx_flip(const uint16_t *canvas);

// Mind the different success values: the display processor's command-mode
// set-up returns 0; the link's command-mode set-up returns 1; the video-mode
// set-up returns 0, or 1 when the controller does not report ready.
int mipi_dsi_cmd_config(void);
int config_dsi_cmd_mode(uint32_t width, uint32_t height, uint32_t lanes);
int mipi_dsi_video_config(const struct panel_info *info);
// Sends the commands (a length of 0 is a delay of the data word's
// milliseconds): the number of commands whose transfer timed out, 0 when all went.
int mipi_dsi_cmds_tx(const struct mipi_dsi_cmd *cmds, uint32_t count);
// Bit 26 of the DSI command-mode register, and one command sent with it off.
void mipi_dsi_set_bit26(int on);
// 0, or -1 when the command's transfer timed out.
int mipi_dsi_cmd_bta_sw_trigger_single(const struct mipi_dsi_cmd *cmd);
// Reads the panel's id byte through its id commands (a panel without them
// leaves *id as it was): 0, or -1 for a null argument.
int mipi_dsi_read_panel_id(struct panel_info *info, uint32_t *id);

// The framebuffer the next flip fills.
uint32_t gfx_back_framebuffer(void);

#ifdef __cplusplus
}
#endif
