// GPIO banks of the SoC: output, output-enable, select/configuration and
// input registers per bank; pin levels with listeners; PS_HOLD.
#include <map>
#include <vector>

#include "board/drvkit/drvkit_record.h"
#include "board/memory_map.h"
#include "board/sim/sim_board.h"
#include "board/sim/sim_models.h"

namespace {

// A pin's bit in the bank's output, input and output-enable registers is pin minus bit_base: pin
// 20 in the 16..42 bank is bit 4, and pin 43 is bit 0 of its own bank.
struct bank {
  uint32_t first_pin, last_pin, bit_base;
  uint32_t output, input, output_enable, select, config;
};

// Five rows share one select/configuration pair and the 16..42 row has its own. Pins 0 to 3 are in
// no row, so no output, enable or input bit reaches them.
const bank banks[] = {
    {4, 15, 0, 0xA9000000, 0xA9000034, 0xA9000010, 0xA9000020, 0xA9000024},
    {16, 42, 16, 0xA9100400, 0xA9100420, 0xA9100408, 0xA9100410, 0xA9100414},
    {43, 67, 43, 0xA9000004, 0xA9000038, 0xA9000014, 0xA9000020, 0xA9000024},
    {68, 94, 68, 0xA9000008, 0xA900003C, 0xA9000018, 0xA9000020, 0xA9000024},
    {95, 106, 95, 0xA900000C, 0xA9000040, 0xA900001C, 0xA9000020, 0xA9000024},
    {107, 132, 107, 0xA9000050, 0xA9000044, 0xA9000054, 0xA9000020, 0xA9000024},
};

const uint32_t pin_count = 133;
const uint32_t ps_hold_pin = 25;

struct pin_state {
  int out;       // output register bit
  int oe;        // output enable
  int function;  // configuration code, 0 = plain GPIO
  int external;  // -1 released, else level driven by an outside device
  // Kept so that reevaluate can tell a real change from a write that leaves the level as it was.
  int level;     // level last reported
};

pin_state pins[pin_count];
// Raw values of registers with no per-pin meaning here, plus the bits of output and enable
// registers that belong to no pin of the bank.
std::map<uint32_t, uint32_t> other_regs;
uint32_t selected_pin[2];
struct listener {
  uint32_t pin;
  sim_gpio_listener fn;
  void *ctx;
};
std::vector<listener> listeners;

// The order of the tests is the priority: an enabled plain output beats an outside device, and the
// pull-up counts when nobody drives.
int compute_level(uint32_t pin) {
  const pin_state &p = pins[pin];
  if (p.function == 0 && p.oe) return p.out;
  if (pin == ps_hold_pin && p.function != 0) return 1;  // held by the power-hold function
  if (p.external >= 0) return p.external;
  return 1;  // pulled up
}

// The new level is stored before the listeners run, so a nested call for the same pin finds no
// change and stops. A listener must not add another one from its callback, as push_back may move
// the vector being walked.
void reevaluate(uint32_t pin) {
  int level = compute_level(pin);
  if (level == pins[pin].level) return;
  pins[pin].level = level;
  for (const listener &l : listeners)
    if (l.pin == pin) l.fn(l.ctx, pin, level);
}

// With detection on, the restart outcome stands because sim_end is expected not to return;
// otherwise the power-off call would follow.
void ps_hold_changed(void *, uint32_t, int level) {
  if (level) return;
  if (kit_watchdog_detect_on())
    sim_end(SIM_RESTART, "PS_HOLD dropped with watchdog reset detection on");
  sim_end(SIM_POWER_OFF, "PS_HOLD dropped");
}

// Finds the row whose given register sits at this address, or -1. Only fields that differ between
// rows are looked up this way.
int bank_index_of_reg(uint32_t address, uint32_t bank::*field) {
  for (int i = 0; i < 6; ++i)
    if (banks[i].*field == address) return i;
  return -1;
}

uint32_t gpio_read(void *, uint32_t address) {
  int b;
  if ((b = bank_index_of_reg(address, &bank::input)) >= 0) {
    uint32_t value = 0;
    for (uint32_t pin = banks[b].first_pin; pin <= banks[b].last_pin; ++pin)
      if (compute_level(pin)) value |= 1u << (pin - banks[b].bit_base);
    return value;
  }
  if ((b = bank_index_of_reg(address, &bank::output)) >= 0) {
    uint32_t value = 0;
    for (uint32_t pin = banks[b].first_pin; pin <= banks[b].last_pin; ++pin)
      if (pins[pin].out) value |= 1u << (pin - banks[b].bit_base);
    return value | other_regs[address];
  }
  if ((b = bank_index_of_reg(address, &bank::output_enable)) >= 0) {
    uint32_t value = 0;
    for (uint32_t pin = banks[b].first_pin; pin <= banks[b].last_pin; ++pin)
      if (pins[pin].oe) value |= 1u << (pin - banks[b].bit_base);
    return value | other_regs[address];
  }
  auto it = other_regs.find(address);
  return it == other_regs.end() ? 0 : it->second;
}

void gpio_write(void *, uint32_t address, uint32_t value) {
  int b;
  bool is_output = (b = bank_index_of_reg(address, &bank::output)) >= 0;
  bool is_oe = !is_output && (b = bank_index_of_reg(address, &bank::output_enable)) >= 0;
  if (is_output || is_oe) {
    uint32_t pin_mask = 0;
    for (uint32_t pin = banks[b].first_pin; pin <= banks[b].last_pin; ++pin) {
      uint32_t bit = 1u << (pin - banks[b].bit_base);
      pin_mask |= bit;
      int set = (value & bit) ? 1 : 0;
      if (is_output)
        pins[pin].out = set;
      else
        pins[pin].oe = set;
    }
    other_regs[address] = value & ~pin_mask;
    // A second pass, so listeners run once the whole register value is in place and never see half
    // a write.
    for (uint32_t pin = banks[b].first_pin; pin <= banks[b].last_pin; ++pin) reevaluate(pin);
    return;
  }
  int group = address >= GPIO2_BASE ? 1 : 0;
  uint32_t select = group ? 0xA9100410u : 0xA9000020u;
  uint32_t config = group ? 0xA9100414u : 0xA9000024u;
  if (address == select) {
    selected_pin[group] = value;
  } else if (address == config) {
    // The selected number is checked here, not when it is stored, so an out-of-range selection
    // makes the configuration write change no pin.
    uint32_t pin = selected_pin[group];
    if (pin < pin_count) {
      // Only bits 2, 3 and 5 count: 0x07 gives function 4, while 0x13 gives 0, a plain GPIO.
      pins[pin].function = (int)(value & 0x2C);
      reevaluate(pin);
    }
  }
  other_regs[address] = value;
}

}  // namespace

// Must run before any other model registers a listener, since the list is emptied here. The
// starting level 1 equals what compute_level gives for each pin, so power-on itself reports no
// change.
void sim_gpio_power_on(void) {
  for (uint32_t pin = 0; pin < pin_count; ++pin) pins[pin] = {0, 0, 0, -1, 1};
  pins[ps_hold_pin].function = 4;  // the power-hold function keeps the line high
  other_regs.clear();
  selected_pin[0] = selected_pin[1] = 0;
  listeners.clear();
  sim_bus_attach({"gpio bank 1", GPIO1_BASE, 0x200, gpio_read, gpio_write, nullptr});
  sim_bus_attach({"gpio bank 2", GPIO2_BASE, 0x100, gpio_read, gpio_write, nullptr});
  sim_gpio_listen(ps_hold_pin, ps_hold_changed, nullptr);
}

void sim_gpio_listen(uint32_t pin, sim_gpio_listener fn, void *ctx) {
  listeners.push_back({pin, fn, ctx});
}

int sim_gpio_level(uint32_t pin) { return pin < pin_count ? compute_level(pin) : 0; }
int sim_gpio_is_output(uint32_t pin) { return pin < pin_count && pins[pin].oe && pins[pin].function == 0; }
int sim_gpio_function(uint32_t pin) { return pin < pin_count ? pins[pin].function : -1; }

// A level of -1 releases the pin. The value is kept even while the pin drives its own output, and
// shows once the output enable is cleared.
void sim_gpio_drive_input(uint32_t pin, int level) {
  if (pin >= pin_count) return;
  pins[pin].external = level;
  reevaluate(pin);
}
