// A small bare-metal ARM program built twice by the tests, the second time
// with a function inserted after the first one.
typedef unsigned int u32;
static const char greeting[] = "hello from the old build";
static u32 table[4] = {1, 2, 3, 4};
u32 (*handlers[3])(u32);
__attribute__((noinline)) u32 add3(u32 x) { return x + 3 + greeting[x & 7]; }
#ifdef INSERTED
__attribute__((noinline)) u32 inserted(u32 x) { return add3(x) * 7u + table[x & 3]; }
#endif
__attribute__((noinline)) u32 twice(u32 x) { return add3(x) * 2u; }
__attribute__((noinline)) u32 mix(u32 x) {
  u32 s = 0;
  for (u32 i = 0; i < x; ++i) s += twice(i) ^ table[i & 3];
  return s;
}
__attribute__((noinline)) u32 chain(u32 x) { return mix(x) + twice(x) + add3(x); }
void start(void) {
  handlers[0] = add3;
  handlers[1] = twice;
  handlers[2] = mix;
  u32 v = chain(5);
  table[0] = v + handlers[v % 3 == 0 ? 0 : 1](v);
}
