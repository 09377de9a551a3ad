/* The byte-order helpers compiled as C: each call here runs the header's
   code as a C compiler built it, for the test to compare with C++. */
#include "byte_order.h"

uint32_t byte_order_c_load_u32_le(const uint8_t *p) { return ua_load_u32_le(p); }
uint32_t byte_order_c_load_u32_be(const uint8_t *p) { return ua_load_u32_be(p); }
int32_t byte_order_c_load_s16_le(const uint8_t *p) { return ua_load_s16_le(p); }
int32_t byte_order_c_load_s16_be(const uint8_t *p) { return ua_load_s16_be(p); }
void byte_order_c_store_u32_le(uint8_t *p, uint32_t v) { ua_store_u32_le(p, v); }
void byte_order_c_store_u16_be(uint8_t *p, uint32_t v) { ua_store_u16_be(p, v); }
