/*
 * Models the display hardware as register blocks and GPIO listeners that feed one shared model.
 * Writes to the DSI block store a value and, on the trigger bit, fetch a packet from display
 * memory and pass it to the panel as a DCS command. Writes to the display processor block capture
 * frames from the same memory, tagged with the panel state at that moment. Clock and data edges on
 * two GPIO pins run an I2C decoder that fills the LED driver's registers. sim_display_power_on
 * must run first: it resets the model and attaches the handlers. The accessors at the end read the
 * live model.
 */
#include "board/sim/sim_display.h"

#include <stdio.h>
#include <string.h>

#include <map>

#include "board/drvkit/drvkit_record.h"
#include "board/memory_map.h"
#include "byte_order.h"

namespace {

const uint32_t reset_pin = 34, scl_pin = 131, sda_pin = 132, led_enable_pin = 8;
const uint8_t led_address = 0x36;

// The settings follow DCS commands and are cleared when the reset line goes low. The two vectors
// are histories and survive such a reset.
struct panel_model {
  bool awake = false;
  bool display_on = false;
  uint8_t pixel_format = 0;
  uint8_t madctl = 0;
  uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  std::vector<sim_dcs_command> commands;
  std::vector<sim_reset_edge> reset_edges;
  uint8_t id_reply = 0x5A;
};

// Both lines start high, the idle level of the bus. The three counters run over the whole boot,
// not per transaction.
struct i2c_decoder {
  int scl = 1, sda = 1;
  bool active = false;       // between a start and a stop
  bool got_address = false;  // the address byte of this transaction was clocked
  bool addressed = false;    // the LED driver answered the address
  bool reading = false;
  bool got_pointer = false;
  uint32_t rises = 0;        // clock rises of the current byte (9 with the acknowledge)
  uint8_t byte = 0;
  bool holding_sda = false;
  uint8_t pointer = 0;
  uint8_t read_byte = 0;
  uint32_t starts = 0, stops = 0, nacks = 0;
};

struct display_model {
  sim_config config;
  // Registers are kept sparsely: an offset never written has no entry and reads as 0.
  std::map<uint32_t, uint32_t> dsi_regs;
  std::map<uint32_t, uint32_t> mdp_regs;
  uint32_t int_status = 0;  // DSI interrupt status bits (0 DMA done, 16 video done)
  panel_model panel;
  std::vector<sim_frame> frames;
  i2c_decoder i2c;
  uint8_t led_regs[256];
  std::vector<sim_i2c_write> led_writes;
};

display_model model;

uint32_t dsi_reg(uint32_t off) {
  auto it = model.dsi_regs.find(off);
  return it == model.dsi_regs.end() ? 0 : it->second;
}
uint32_t mdp_reg(uint32_t off) {
  auto it = model.mdp_regs.find(off);
  return it == model.mdp_regs.end() ? 0 : it->second;
}

// The panel works only with its rails, the display clocks and the reset line
// released.
bool panel_powered() {
  if (kit_vreg_level(5) != 2800 || kit_vreg_level(2) != 1800) return false;
  // Bits 5 and 23 must both be on; the comparison with the full mask rejects a single rail.
  if ((kit_rails_on() & 0x800020u) != 0x800020u) return false;
  if (!sim_gpio_is_output(reset_pin) || sim_gpio_level(reset_pin) != 1) return false;
  struct {
    uint32_t reg, bits;
  } clocks[] = {{CLK_CTL_BASE + 0x000, 0x200}, {CLK_CTL_BASE + 0x4F0, 0xA00}, {CLK_CTL_BASE + 0x494, 0x900},
                {CLK_CTL_BASE + 0x484, 0x400}, {CLK_CTL_BASE + 0x484, 0x100}, {CLK_CTL_BASE + 0x484, 0x200},
                {CLK_CTL_BASE + 0x49C, 0xB00}, {CLK_CTL_BASE + 0x494, 0xB00}};
  // Every bit of an entry must be set, so 0xA00 needs bits 11 and 9. The three entries for offset
  // 0x484 together demand 0x700.
  for (const auto &c : clocks)
    if ((sim_plain_reg(c.reg) & c.bits) != c.bits) return false;
  return true;
}

// The command is logged even when the panel has no power, with the flag telling so, but then it
// changes no panel state.
void panel_dcs(uint8_t data_type, const std::vector<uint8_t> &bytes) {
  bool powered = panel_powered();
  model.panel.commands.push_back({sim_time_ns(), data_type, bytes, powered});
  if (!powered || bytes.empty()) return;
  const uint8_t *p = bytes.data() + 1;
  size_t n = bytes.size() - 1;
  switch (bytes[0]) {
    case 0x10: model.panel.awake = false; break;
    case 0x11: model.panel.awake = true; break;
    case 0x28: model.panel.display_on = false; break;
    case 0x29: model.panel.display_on = true; break;
    case 0x36: if (n >= 1) model.panel.madctl = p[0]; break;
    case 0x3A: if (n >= 1) model.panel.pixel_format = p[0]; break;
    // Window bounds are big-endian pairs: parameters 00 00 01 3F give x0 = 0 and x1 = 319. A
    // shorter parameter list leaves the old window in place.
    case 0x2A: if (n >= 4) { model.panel.x0 = ua_load_u16_be(p); model.panel.x1 = ua_load_u16_be(p + 2); } break;
    case 0x2B: if (n >= 4) { model.panel.y0 = ua_load_u16_be(p); model.panel.y1 = ua_load_u16_be(p + 2); } break;
    default: break;
  }
}

// The DSI controller fetches one command from memory and sends it.
void dsi_command_dma() {
  uint32_t address = dsi_reg(0x044), length = dsi_reg(0x048);
  // A packet has a four-byte header, so less than that cannot be decoded. A rejected packet
  // returns before the done bit is raised.
  if (address < DISPLAY_AREA_START || address + length > DISPLAY_AREA_START + DISPLAY_AREA_SIZE || length < 4) return;
  // The register value is used directly as a pointer, so display memory must be mapped at its own
  // address in this process.
  const uint8_t *packet = (const uint8_t *)(uintptr_t)address;
  uint8_t data_type = packet[2];
  std::vector<uint8_t> bytes;
  if (data_type == 0x39) {
    uint32_t count = ua_load_u16_le(packet);
    // The header's count is cut to what was fetched: a count of 20 in a 12-byte packet yields 8
    // payload bytes.
    if (4 + count > length) count = length - 4;
    bytes.assign(packet + 4, packet + 4 + count);
  } else if (data_type == 0x15) {
    bytes = {packet[0], packet[1]};
  } else {
    bytes = {packet[0]};
  }
  panel_dcs(data_type, bytes);
  // A read request leaves its answer in a register: an id of 0x5A gives 0x005A001C.
  if (data_type == 0x06) model.dsi_regs[0x068] = (uint32_t)model.panel.id_reply << 16 | 0x1C;
  // With the stuck setting the command still reaches the panel, but the driver never sees the
  // completion bit.
  if (!model.config.dsi_dma_stuck) model.int_status |= 1u;
}

void save_frame(const sim_frame &frame, size_t index) {
  if (!model.config.frame_dir) return;
  char name[64];
  snprintf(name, sizeof name, "/frame_%04zu", index);
  std::string base = std::string(model.config.frame_dir) + name;
  if (FILE *raw = fopen((base + ".rgb565").c_str(), "wb")) {
    fwrite(frame.pixels.data(), 2, frame.pixels.size(), raw);
    fclose(raw);
  }
  sim_write_png(base + ".png", frame.pixels.data(), frame.width, frame.height);
}

// Command-mode kick: the display processor sends one frame from memory.
void mdp_kick() {
  // The size register holds the height in its upper half: 0x01E00140 means 320 wide and 480 high.
  uint32_t address = mdp_reg(0x90008), stride = mdp_reg(0x9000C), size = mdp_reg(0x90004);
  uint32_t width = size & 0xFFFF, height = size >> 16;
  if (!width || !height || address < DISPLAY_AREA_START ||
      (uint64_t)address + (uint64_t)stride * height > DISPLAY_AREA_START + DISPLAY_AREA_SIZE)
    return;
  sim_frame frame{sim_time_ns(), address, width, height, model.panel.awake && model.panel.display_on, {}};
  frame.pixels.resize((size_t)width * height);
  // Copying row by row drops the padding between width and stride, so the saved pixels are
  // contiguous.
  for (uint32_t y = 0; y < height; ++y)
    memcpy(&frame.pixels[(size_t)y * width], (const void *)(uintptr_t)(address + y * stride), width * 2);
  model.frames.push_back(std::move(frame));
  save_frame(model.frames.back(), model.frames.size() - 1);
}

uint32_t dsi_read(void *, uint32_t address) {
  uint32_t off = address - MIPI_DSI_BASE;
  // The two status bits come from int_status and the remaining bits from the last write.
  if (off == 0x10C) return (dsi_reg(off) & ~0x10001u) | model.int_status;
  return dsi_reg(off);
}

void dsi_write(void *, uint32_t address, uint32_t value) {
  uint32_t off = address - MIPI_DSI_BASE;
  if (off == 0x10C) {
    // With both bits pending, writing 0x1 clears DMA done and leaves 0x10000 set.
    model.int_status &= ~(value & 0x10001u);  // status bits clear when written with 1
    model.dsi_regs[off] = value & ~0x10001u;
    return;
  }
  model.dsi_regs[off] = value;
  // The trigger uses the address and length already stored, so the driver must write those first.
  if (off == 0x08C && (value & 1)) dsi_command_dma();
}

uint32_t mdp_read(void *, uint32_t address) { return mdp_reg(address - MDP_BASE); }

void mdp_write(void *, uint32_t address, uint32_t value) {
  uint32_t off = address - MDP_BASE;
  // Stored before the checks below, because mdp_kick reads its address, stride and size back from
  // this map.
  model.mdp_regs[off] = value;
  if (off == 0xF1004 && (value & 1)) mdp_kick();
  if (off == 0xF0000 && (value & 1)) {
    model.int_status |= 0x10000u;  // video timing running
    mdp_kick();
  }
  // In video mode the display processor scans out continuously: a new
  // framebuffer address shows as the next frame.
  if (off == 0x90008 && (mdp_reg(0xF0000) & 1)) mdp_kick();
}

void reset_changed(void *, uint32_t, int level) {
  model.panel.reset_edges.push_back({sim_time_ns(), level});
  if (level == 0) {
    // Reset puts the panel back to sleep with its settings cleared.
    panel_model &p = model.panel;
    p.awake = p.display_on = false;
    p.pixel_format = p.madctl = 0;
    p.x0 = p.x1 = p.y0 = p.y1 = 0;
  }
}

// --- I2C ----------------------------------------------------------------

bool led_enabled() { return sim_gpio_is_output(led_enable_pin) && sim_gpio_level(led_enable_pin) == 1; }

// Pulls the data line low or lets go of it. The flag tells scl_changed that an acknowledge must be
// released and keeps sda_changed from taking a rise for a stop.
void slave_drive(bool low) {
  model.i2c.holding_sda = low;
  sim_gpio_drive_input(sda_pin, low ? 0 : -1);
}

void slave_put_read_bit() {
  i2c_decoder &d = model.i2c;
  // Bits go out highest first, and a 1 is sent by releasing the line. For 0xA5, zero rises
  // releases it (bit 7) and one rise pulls it low (bit 6).
  slave_drive(((d.read_byte >> (7 - d.rises)) & 1) == 0);
}

// Bits are sampled on the rising edge, while the decoder changes the data line on the falling
// edge, so its own changes do not look like a start or stop.
void scl_changed(void *, uint32_t, int level) {
  i2c_decoder &d = model.i2c;
  d.scl = level;
  if (!d.active) return;
  bool slave_sends = d.addressed && d.reading;
  if (level) {
    ++d.rises;
    if (d.rises <= 8 && !slave_sends) d.byte = (uint8_t)(d.byte << 1 | (d.sda ? 1 : 0));
    return;
  }
  // Falling edge of the clock.
  if (d.rises == 8) {
    if (slave_sends) {
      slave_drive(false);  // the master acknowledges
      return;
    }
    bool ack;
    if (!d.got_address) {
      d.got_address = true;
      // The low bit is the direction: 0x6C addresses 0x36 for writing and 0x6D for reading.
      d.addressed = (d.byte >> 1) == led_address && led_enabled();
      d.reading = (d.byte & 1) != 0;
      ack = d.addressed;
    } else {
      ack = d.addressed && led_enabled();
      if (ack) {
        // The first byte after a write address sets the register pointer and later ones are data.
        // Bytes 0x27 0x01 store 1 in register 0x27 and leave the pointer at 0x28; after 0xFF it
        // wraps to 0.
        if (!d.got_pointer) {
          d.pointer = d.byte;
          d.got_pointer = true;
        } else {
          model.led_regs[d.pointer] = d.byte;
          model.led_writes.push_back({sim_time_ns(), d.pointer, d.byte});
          ++d.pointer;
        }
      }
    }
    if (ack)
      slave_drive(true);
    else
      ++d.nacks;
  } else if (d.rises == 9) {
    if (d.holding_sda) slave_drive(false);
    d.rises = 0;
    d.byte = 0;
    if (d.addressed && d.reading) {
      // The pointer outlives a repeated start, so a read returns the register chosen by the write
      // before it.
      d.read_byte = model.led_regs[d.pointer++];
      slave_put_read_bit();
    }
  } else if (slave_sends && d.rises < 8) {
    slave_put_read_bit();
  }
}

void sda_changed(void *, uint32_t, int level) {
  i2c_decoder &d = model.i2c;
  d.sda = level;
  // Data changes while the clock is low are ordinary bits; with the clock high they mark a start
  // or a stop.
  if (!d.scl) return;
  if (!level) {
    // Start (or repeated start).
    ++d.starts;
    d.active = true;
    d.got_address = false;
    d.addressed = false;
    d.reading = false;
    d.got_pointer = false;
    d.rises = 0;
    d.byte = 0;
  } else if (!d.holding_sda) {
    ++d.stops;
    d.active = false;
    d.addressed = false;
  }
}

}  // namespace

void sim_display_power_on(const sim_config *config) {
  model = display_model();
  model.config = *config;
  memset(model.led_regs, 0, sizeof model.led_regs);
  sim_bus_attach({"mipi dsi", MIPI_DSI_BASE, 0x400, dsi_read, dsi_write, nullptr});
  sim_bus_attach({"display processor", MDP_BASE, 0x100000, mdp_read, mdp_write, nullptr});
  // The pad registers accept writes and read as 0, since the bus is decoded from the pin edges
  // instead.
  sim_bus_attach({"i2c pads", 0xA9900000u, 0x10, [](void *, uint32_t) -> uint32_t { return 0; },
                  [](void *, uint32_t, uint32_t) {}, nullptr});
  // The decoder takes over the present pin levels, so the first edge is judged against the real
  // state of the other line.
  model.i2c.scl = sim_gpio_level(scl_pin);
  model.i2c.sda = sim_gpio_level(sda_pin);
  sim_gpio_listen(reset_pin, reset_changed, nullptr);
  sim_gpio_listen(scl_pin, scl_changed, nullptr);
  sim_gpio_listen(sda_pin, sda_changed, nullptr);
}

// These references show the live logs: they grow as the simulation runs and are emptied by the
// next power-on.
const std::vector<sim_dcs_command> &sim_panel_commands(void) { return model.panel.commands; }
const std::vector<sim_reset_edge> &sim_panel_reset_edges(void) { return model.panel.reset_edges; }
const std::vector<sim_frame> &sim_display_frames(void) { return model.frames; }
bool sim_panel_awake(void) { return model.panel.awake; }
bool sim_panel_display_on(void) { return model.panel.display_on; }
uint8_t sim_panel_pixel_format(void) { return model.panel.pixel_format; }
void sim_panel_window(uint32_t *x0, uint32_t *x1, uint32_t *y0, uint32_t *y1) {
  *x0 = model.panel.x0;
  *x1 = model.panel.x1;
  *y0 = model.panel.y0;
  *y1 = model.panel.y1;
}
uint8_t sim_led_register(uint8_t reg) { return model.led_regs[reg]; }
const std::vector<sim_i2c_write> &sim_led_writes(void) { return model.led_writes; }
uint32_t sim_i2c_starts(void) { return model.i2c.starts; }
uint32_t sim_i2c_stops(void) { return model.i2c.stops; }
uint32_t sim_i2c_nacks(void) { return model.i2c.nacks; }
// Needs the enable pin driven high as well as bit 0 of register 0x27.
bool sim_backlight_lit(void) { return led_enabled() && (model.led_regs[0x27] & 1); }
