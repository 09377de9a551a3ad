// The display chain on the simulated board: panel bring-up with its DCS
// sequence, reset pulse and power, the backlight over I2C edges, flushes into
// alternating framebuffers and the saved PNG frames, and the DMA failure path.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "agent/log.h"
#include "board/gfx.h"
#include "board/memory_map.h"
#include "board/mipi_dsi.h"
#include "board/panel.h"
#include "board/board_io.h"
#include "board/drvkit/drvkit_record.h"
#include "board/gpio.h"
#include "board/power.h"
#include "board/sim/sim_display.h"
#include "tests/support/sim_test_support.h"

namespace {

using ua_test::run_boot;
using ua_test::run_boot_with_log;

sim_config default_config() {
  sim_config config;
  sim_config_defaults(&config);
  return config;
}

// Checks how the boot ended, which the checks inside the body cannot do. An outcome other than
// SIM_RETURNED means the body may have been left before its last checks, and result.reason says
// why.
void expect_returned(const sim_result &result) { EXPECT_EQ(result.outcome, SIM_RETURNED) << result.reason; }

// The panel's initialisation commands as DCS bytes, in order.
const std::vector<std::vector<uint8_t>> expected_dcs = {
    {0x2A, 0x00, 0x00, 0x01, 0x3F},
    {0x2B, 0x00, 0x00, 0x01, 0xDF},
    {0x36, 0xC8},
    {0x3A, 0x66},
    {0x20},
    {0xE0, 0x0F, 0x1F, 0x1C, 0x0C, 0x0F, 0x08, 0x48, 0x98, 0x37, 0x0A, 0x13, 0x04, 0x11, 0x0D, 0x00},
    {0xE1, 0x0F, 0x32, 0x2E, 0x0B, 0x0D, 0x05, 0x47, 0x75, 0x37, 0x06, 0x10, 0x03, 0x24, 0x20, 0x00},
    {0xF7, 0xA9, 0x91, 0x2D, 0x8A},
    {0xF8, 0x21, 0x04},
    {0xC5, 0x00, 0x4E, 0x34},
    {0xC0, 0x12, 0x12},
    {0xC1, 0x42, 0x06},
    {0xB6, 0x02, 0x22, 0x3B},
    {0xB4, 0x02},
    {0xB1, 0xB0, 0x11},
    {0x11},
    {0x29},
    {0x2C},
};

const uint64_t ms = 1000000;

// Opens the display once and checks what the simulated board recorded: command bytes and spacing,
// reset edges, supplies and backlight registers, then that a second open sends nothing more. The
// ASSERT on the command count must come first, because later checks index up to entry 17 directly.
TEST(DisplayTest, OpenBringsThePanelUpWithItsSequence) {
  expect_returned(run_boot([] {
    EXPECT_EQ(gfx_open(0), 1);
    const auto &commands = sim_panel_commands();
    ASSERT_EQ(commands.size(), expected_dcs.size());
    for (size_t i = 0; i < commands.size(); ++i) {
      EXPECT_EQ(commands[i].bytes, expected_dcs[i]) << "command " << i;
      EXPECT_TRUE(commands[i].powered) << "command " << i << " before rails, clocks or reset";
      // 10 ms after each DMA, 10 ms before the next trigger.
      if (i > 0) {
        EXPECT_GE(commands[i].time_ns - commands[i - 1].time_ns, 20 * ms) << i;
      }
    }
    // Sleep-out, 120 ms, display-on, 10 ms, memory write.
    EXPECT_GE(commands[16].time_ns - commands[15].time_ns, 140 * ms);
    // Index 15 is sleep-out (0x11) and 16 display-on (0x29). The floor of 140 ms is the 120 ms
    // wait plus the usual 20 ms between commands; the ceiling catches a wait that is applied twice
    // or to the wrong command.
    EXPECT_LT(commands[16].time_ns - commands[15].time_ns, 150 * ms);
    EXPECT_GE(commands[17].time_ns - commands[16].time_ns, 30 * ms);
    EXPECT_TRUE(sim_panel_awake());
    EXPECT_TRUE(sim_panel_display_on());
    EXPECT_EQ(sim_panel_pixel_format(), 0x66);
    uint32_t x0, x1, y0, y1;
    // The window comes from the parameters of 0x2A and 0x2B, high byte first and with inclusive
    // ends: 0x01, 0x3F is 319 and 0x01, 0xDF is 479, hence an area of 320 by 480.
    sim_panel_window(&x0, &x1, &y0, &y1);
    EXPECT_EQ(x0, 0u);
    EXPECT_EQ(x1, 319u);
    EXPECT_EQ(y0, 0u);
    EXPECT_EQ(y1, 479u);

    // Reset: low, 1 ms, high, 10 ms, low, 11 ms, high, 121 ms before anything else.
    const auto &edges = sim_panel_reset_edges();
    ASSERT_EQ(edges.size(), 4u);
    int levels[] = {0, 1, 0, 1};
    uint64_t widths[] = {1, 10, 11};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(edges[i].level, levels[i]);
    for (int i = 0; i < 3; ++i) {
      // Edge i + 1 ends the phase that edge i began, so four edges give three widths. Each must
      // reach its nominal time and overshoot it by less than 1 ms: the second lies between 10 and
      // 11 ms.
      uint64_t width = edges[i + 1].time_ns - edges[i].time_ns;
      EXPECT_GE(width, widths[i] * ms) << "pulse " << i;
      EXPECT_LT(width, widths[i] * ms + ms) << "pulse " << i;
    }
    EXPECT_GE(commands[0].time_ns - edges[3].time_ns, 121 * ms);

    // Rails, regulators and display clocks.
    EXPECT_EQ(kit_vreg_level(5), 2800u);
    EXPECT_EQ(kit_vreg_level(2), 1800u);
    EXPECT_EQ(kit_rails_on(), 0x800020u);
    EXPECT_EQ(sim_plain_reg(0xA86004D4), 1u);
    EXPECT_EQ(sim_plain_reg(0xA8600490), 0x100FBu);
    EXPECT_EQ(sim_plain_reg(0xA8600498), 0x100FBu);

    // The backlight came up at full level over I2C.
    EXPECT_EQ(sim_led_register(0x2C), 0x02);
    EXPECT_EQ(sim_led_register(0x40), 0xFF);
    EXPECT_EQ(sim_led_register(0x1F), 0x13);
    EXPECT_EQ(sim_led_register(0x27), 0x01);
    EXPECT_TRUE(sim_backlight_lit());
    EXPECT_EQ(sim_i2c_nacks(), 0u);
    // Four starts match one transaction for each of the four LED registers read above; as many
    // stops show that the bus was released after them.
    EXPECT_EQ(sim_i2c_starts(), 4u);
    EXPECT_EQ(sim_i2c_stops(), 4u);

    // A second open does nothing.
    uint16_t *canvas = gfx_get_canvas();
    ASSERT_NE(canvas, nullptr);
    canvas[5] = 0x1234;
    size_t count = commands.size();
    // gfx_open returns 1 when it opens the display and 0 when the display is open already. The
    // marker in pixel 5 would be lost if the second call cleared the canvas again.
    EXPECT_EQ(gfx_open(0xFFFF), 0);
    EXPECT_EQ(canvas[5], 0x1234);
    EXPECT_EQ(sim_panel_commands().size(), count);
  }));
}

// Calls the drawing and power functions before gfx_open. They must cope with the missing canvas:
// the void ones do nothing, the others return -1, and no frame is produced.
TEST(DisplayTest, ClosedDisplayDoesNothing) {
  auto run = run_boot_with_log(
      [] {
        console_set_putc(console_null_putc);
        EXPECT_EQ(gfx_get_canvas(), nullptr);
        gfx_clear(0xFFFF);
        gfx_flush();
        EXPECT_EQ(gfx_lcd_on(), -1);
        EXPECT_EQ(gfx_lcd_off(), -1);
        EXPECT_EQ(gfx_set_backlight(10), -1);
        EXPECT_TRUE(sim_display_frames().empty());
        static uint16_t canvas[GFX_PIXELS];
        for (auto &p : canvas) p = 0xF800;
        gfx_flip(canvas);
        EXPECT_EQ(((uint16_t *)(uintptr_t)DISPLAY_FRAMEBUFFER0)[0], 0);
        EXPECT_EQ(gfx_back_framebuffer(), DISPLAY_FRAMEBUFFER0);
      },
      default_config());
  EXPECT_EQ(run.result.outcome, SIM_RETURNED) << run.result.reason;
  // Several calls above fail, but one line is expected in total, so the other refusals are silent.
  // The ASSERT also guards the access to lines[0].
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_NE(run.lines[0].find("ERROR ["), std::string::npos);
  EXPECT_NE(run.lines[0].find("]  panel_info is NULL"), std::string::npos);
}

TEST(DisplayTest, BacklightLevelsAndTheNackPath) {
  expect_returned(run_boot([] {
    EXPECT_EQ(gfx_open(0), 1);
    EXPECT_EQ(gfx_set_backlight(0), 0);
    EXPECT_EQ(sim_led_register(0x27), 0x00) << "level 0 switches the LED driver off";
    EXPECT_FALSE(sim_backlight_lit());
    EXPECT_EQ(gfx_set_backlight(128), 0);
    EXPECT_EQ(sim_led_register(0x40), 128);
    EXPECT_TRUE(sim_backlight_lit());

    // A device that is not there: the address is not acknowledged, the call
    // fails, and a stop leaves the bus idle for the next transaction.
    uint8_t value = 0x55;
    uint32_t stops = sim_i2c_stops();
    // i2c_write_reg and i2c_read_reg return 1 on success and 0 on failure, the reverse of
    // gfx_set_backlight, where 0 is success.
    EXPECT_EQ(i2c_write_reg(0x37, 0x10, &value, 1), 0);
    EXPECT_EQ(sim_i2c_nacks(), 1u);
    EXPECT_EQ(sim_i2c_stops(), stops + 1);
    EXPECT_EQ(i2c_write_reg(0x36, 0x10, &value, 1), 1);
    EXPECT_EQ(sim_led_register(0x10), 0x55);

    // With its enable pin low the LED driver does not answer.
    gpio_config(GPIO_BACKLIGHT_ENABLE, 1, 0, 0);
    EXPECT_EQ(i2c_write_reg(0x36, 0x11, &value, 1), 0);
    EXPECT_EQ(sim_led_register(0x11), 0);
    EXPECT_EQ(gfx_set_backlight(200), 0) << "the LED driver sequence raises the enable pin again";
    EXPECT_EQ(sim_led_register(0x40), 200);

    uint8_t back = 0;
    EXPECT_EQ(i2c_read_reg(0x36, 0x40, &back, 1), 1);
    EXPECT_EQ(back, 200);
  }));
}

TEST(DisplayTest, FlushesAlternateTheFramebuffers) {
  expect_returned(run_boot([] {
    ASSERT_EQ(gfx_open(0), 1);
    size_t before = sim_display_frames().size();
    uint16_t *canvas = gfx_get_canvas();
    for (int n = 0; n < 3; ++n) {
      // The cast wraps at 65536: pixel 10000 of round 0 holds 70000 - 65536 = 4464. Adding n
      // shifts every pixel, so a frame that shows the contents of an earlier round fails at its
      // first pixel.
      for (uint32_t i = 0; i < GFX_PIXELS; ++i) canvas[i] = (uint16_t)(i * 7 + n);
      gfx_flush();
    }
    const auto &frames = sim_display_frames();
    ASSERT_EQ(frames.size(), before + 3);
    uint32_t expected[] = {DISPLAY_FRAMEBUFFER0, DISPLAY_FRAMEBUFFER1, DISPLAY_FRAMEBUFFER0};
    for (int n = 0; n < 3; ++n) {
      const sim_frame &f = frames[before + n];
      EXPECT_EQ(f.address, expected[n]);
      EXPECT_EQ(f.width, 320u);
      EXPECT_EQ(f.height, 480u);
      EXPECT_TRUE(f.panel_on);
      for (uint32_t i = 0; i < GFX_PIXELS; ++i)
        if (f.pixels[i] != (uint16_t)(i * 7 + n)) {
          ADD_FAILURE() << "frame " << n << " pixel " << i;
          break;
        }
    }
    EXPECT_EQ(gfx_back_framebuffer(), DISPLAY_FRAMEBUFFER1);
  }));
}

// Reads back a PNG of the simulator (8-bit RGB, one IDAT, no filters).
bool read_png_rgb(const std::string &path, uint32_t *width, uint32_t *height, std::vector<uint8_t> *rgb) {
  std::string data = ua_test::read_file(path);
  if (data.size() < 8 || data.compare(1, 3, "PNG") != 0) return false;
  size_t pos = 8;
  std::string idat;
  // PNG stores its numbers high byte first. The cast to uint8_t keeps a char above 0x7F from being
  // sign-extended into the upper bytes.
  auto u32 = [&](size_t at) {
    return (uint32_t)(uint8_t)data[at] << 24 | (uint32_t)(uint8_t)data[at + 1] << 16 |
           (uint32_t)(uint8_t)data[at + 2] << 8 | (uint8_t)data[at + 3];
  };
  // A chunk is length, type, data and CRC, so 12 bytes plus the data. A chunk whose data would run
  // past the end of the file is rejected before its CRC is read.
  while (pos + 12 <= data.size()) {
    uint32_t length = u32(pos);
    std::string type = data.substr(pos + 4, 4);
    if (pos + 12 + length > data.size()) return false;
    // The CRC covers the type and the data but not the length, hence the start at pos + 4 and
    // length + 4 bytes.
    uLong crc = crc32(0, (const Bytef *)data.data() + pos + 4, length + 4);
    if (crc != u32(pos + 8 + length)) return false;
    if (type == "IHDR") {
      *width = u32(pos + 8);
      *height = u32(pos + 12);
    }
    if (type == "IDAT") idat += data.substr(pos + 8, length);
    pos += 12 + length;
  }
  // Each row has a filter byte before its pixels: 320 * 3 + 1 = 961 bytes, so 480 rows take 461280
  // bytes.
  std::vector<uint8_t> raw((size_t)*height * (*width * 3 + 1));
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, (const Bytef *)idat.data(), idat.size()) != Z_OK) return false;
  rgb->clear();
  for (uint32_t y = 0; y < *height; ++y) {
    if (raw[y * (*width * 3 + 1)] != 0) return false;
    // For 320 pixels, row 1 is copied from bytes 962 to 1921, leaving out its filter byte at 961.
    rgb->insert(rgb->end(), raw.begin() + y * (*width * 3 + 1) + 1, raw.begin() + (y + 1) * (*width * 3 + 1));
  }
  return true;
}

TEST(DisplayTest, SavedPngEqualsTheCanvas) {
  std::string dir = ua_test::temp_path("frames");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  sim_config config = default_config();
  // The config keeps a bare pointer, so dir must stay unchanged until run_boot has returned.
  config.frame_dir = dir.c_str();
  sim_result result = run_boot(
      [] {
        ASSERT_EQ(gfx_open(0), 1);
        uint16_t *canvas = gfx_get_canvas();
        // Each colour field follows the position in its own way, so swapped fields, rows or
        // columns show up. Pixel 319,479 gives red 31, green 59 and blue 798 & 31 = 30, which is
        // 0xFF7E.
        for (uint32_t y = 0; y < 480; ++y)
          for (uint32_t x = 0; x < 320; ++x)
            canvas[y * 320 + x] = (uint16_t)((x / 10) << 11 | (y / 8) << 5 | ((x + y) & 31));
        gfx_flush();
      },
      config);
  EXPECT_EQ(result.outcome, SIM_RETURNED) << result.reason;
  // Frame 0 is the kick of the panel bring-up, frame 1 the flush.
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(read_png_rgb(dir + "/frame_0001.png", &width, &height, &rgb));
  EXPECT_EQ(width, 320u);
  EXPECT_EQ(height, 480u);
  std::string raw = ua_test::read_file(dir + "/frame_0001.rgb565");
  ASSERT_EQ(raw.size(), 320u * 480u * 2u);
  for (uint32_t y = 0; y < 480; ++y)
    for (uint32_t x = 0; x < 320; ++x) {
      uint16_t p = (uint16_t)((x / 10) << 11 | (y / 8) << 5 | ((x + y) & 31));
      uint16_t saved = (uint16_t)((uint8_t)raw[2 * (y * 320 + x)] | (uint8_t)raw[2 * (y * 320 + x) + 1] << 8);
      ASSERT_EQ(saved, p) << x << "," << y;
      const uint8_t *px = &rgb[3 * (y * 320 + x)];
      // RGB565 has fewer bits than the PNG's channels. Comparing the top 5, 6 and 5 bits leaves
      // open how the lower bits were filled.
      ASSERT_EQ(px[0] >> 3, p >> 11) << x << "," << y;
      ASSERT_EQ(px[1] >> 2, (p >> 5) & 63) << x << "," << y;
      ASSERT_EQ(px[2] >> 3, p & 31) << x << "," << y;
    }
  // rmdir removes a directory only when it is empty, so the files go first; the test for a leading
  // dot passes over "." and "..".
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(dir.c_str());
}

// With the DMA stuck the bring-up fails but does not stop at the first command. The state left
// behind is mixed: gfx_open returns -1 and lcd_state is 0, yet the canvas exists.
TEST(DisplayTest, DmaThatNeverCompletesIsCountedAndLogged) {
  sim_config config = default_config();
  config.dsi_dma_stuck = true;
  auto run = run_boot_with_log(
      [] {
        console_set_putc(console_null_putc);
        EXPECT_EQ(gfx_open(0), -1);
        EXPECT_NE(gfx_get_canvas(), nullptr) << "the display counts as open";
        EXPECT_EQ(lcd_state, 0u);
        EXPECT_EQ(sim_panel_commands().size(), 18u) << "every command is still sent";
        // Sends the list a second time on purpose: its 18 timeouts add to the 18 of gfx_open,
        // which gives the 36 log lines counted below.
        EXPECT_EQ(mipi_dsi_cmds_tx(panel_init_cmds, panel_init_cmd_count), 18);
      },
      config);
  EXPECT_EQ(run.result.outcome, SIM_RETURNED) << run.result.reason;
  int dma_failures = 0;
  for (const auto &line : run.lines)
    if (line.find("]  [DISPLAY]: This command mode dma test is failed") != std::string::npos) ++dma_failures;
  EXPECT_EQ(dma_failures, 36);
  bool init_failed = false, unable = false;
  for (const auto &line : run.lines) {
    if (line.find("]  mipi_dsi_panel_initialize failed") != std::string::npos) init_failed = true;
    if (line.find("]  Unable to turn lcd on") != std::string::npos) unable = true;
  }
  EXPECT_TRUE(init_failed);
  EXPECT_TRUE(unable);
}

TEST(DisplayTest, LcdOnTwiceInitialisesOnceAndOffSwitchesTheControllerOff) {
  expect_returned(run_boot([] {
    ASSERT_EQ(gfx_open(0), 1);
    size_t count = sim_panel_commands().size();
    // On a panel that is already on, gfx_lcd_on succeeds without sending anything; once
    // gfx_lcd_off has brought lcd_state to 0, the same call sends the 18 commands again.
    EXPECT_EQ(gfx_lcd_on(), 0);
    EXPECT_EQ(sim_panel_commands().size(), count);
    EXPECT_EQ(gfx_lcd_off(), 0);
    EXPECT_EQ(lcd_state, 0u);
    EXPECT_EQ(board_reg_read(MIPI_DSI_BASE), 0u);
    EXPECT_EQ(gfx_lcd_on(), 0);
    EXPECT_EQ(sim_panel_commands().size(), count + 18) << "the same 20-entry list again";
  }));
}

TEST(DisplayTest, VideoModeShowsFlipsThroughTheFramebufferAddress) {
  expect_returned(run_boot([] {
    panel_info.mode = MIPI_MODE_VIDEO;
    ASSERT_EQ(gfx_open(0), 1);
    EXPECT_EQ(sim_panel_commands().size(), 18u);
    EXPECT_EQ(board_reg_read(MIPI_DSI_BASE), 0x40000113u);
    size_t before = sim_display_frames().size();
    uint16_t *canvas = gfx_get_canvas();
    for (int n = 0; n < 2; ++n) {
      for (uint32_t i = 0; i < GFX_PIXELS; ++i) canvas[i] = (uint16_t)(i + n);
      gfx_flush();
    }
    const auto &frames = sim_display_frames();
    ASSERT_EQ(frames.size(), before + 2);
    EXPECT_EQ(frames[before].address, DISPLAY_FRAMEBUFFER0);
    EXPECT_EQ(frames[before + 1].address, DISPLAY_FRAMEBUFFER1);
    EXPECT_EQ(frames[before + 1].pixels[100], (uint16_t)101);
  }));
}

TEST(DisplayTest, UnknownModeIsRefused) {
  auto run = run_boot_with_log(
      [] {
        console_set_putc(console_null_putc);
        panel_info.mode = 3;
        EXPECT_EQ(mipi_lcd_init(&panel_info), -1);
        EXPECT_EQ(mipi_lcd_init(nullptr), -1);
      },
      default_config());
  EXPECT_EQ(run.result.outcome, SIM_RETURNED) << run.result.reason;
  EXPECT_NE(run.raw_log.find("]  Unknown mipi mode : 3\r\n"), std::string::npos);
  EXPECT_NE(run.raw_log.find("]  pinfo is NULL\r\n"), std::string::npos);
}

}  // namespace
