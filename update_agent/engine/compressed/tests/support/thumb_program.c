// A bare-metal program that the compressed-section tests build as Thumb
// code, without and with a function inserted after the first one: many
// small functions that call one another with small constants only, so that
// the code holds no literal pool, and a table of function pointers.
typedef unsigned int u32;
// The text is 29 characters plus the closing zero, 30 bytes, which is not a multiple of four, so
// word-aligned data placed after it may need padding. In C a const object at file scope keeps
// external linkage, unlike in C++, so the compiler has to emit these bytes as read-only data. A
// longer text changes the size of that data and leaves the code alone.
const char words[] = "the thumb build keeps no pool";
// Initialised with nonzero values and not const, so it lands in writable initialised data, 16
// bytes long. The functions below work only from x and immediate constants. Reading this array
// from one of them would need its 32-bit address, which Thumb code commonly loads from a literal
// pool.
u32 table[4] = {2, 7, 1, 8};
// The leaf of the call graph: it calls nothing, and every other function reaches it in the end. It
// mixes x + 3 with x shifted right by two, so f0(5) is 8 ^ 1 = 9. The noinline attribute, here and
// below, keeps a small body from being merged into its callers, which would remove the call
// instructions. Arithmetic is unsigned, so a sum or difference past the range wraps modulo 2^32
// and is well defined.
__attribute__((noinline)) u32 f0(u32 x) { return (x + 3u) ^ (x >> 2); }
#ifdef INSERTED
// Its place right after f0 is what matters. When the functions are laid out in source order, f0
// stays put and everything from f1 on moves by this body's size. A relative call from a later
// function to f0 then has to span a different distance, while a call between two later functions
// keeps its old one. External linkage makes the compiler emit it without any caller. For example,
// inserted(5) is 9 * 7 + 5 = 68.
__attribute__((noinline)) u32 inserted(u32 x) { return f0(x) * 7u + (x & 15u); }
#endif
// The guard lets the subtraction run only when x is above 220, so it cannot wrap; x = 220 itself
// takes the second arm. Either way bits 1 to 4 come out set: f1(5) is f0(31) | 30 = 37 | 30 = 63,
// and f1(221) is f0(1) | 30 = 30. The constants fit the eight-bit immediates of Thumb compare,
// add, subtract and move; a value above 255 may make the compiler fetch it from a literal pool.
__attribute__((noinline)) u32 f1(u32 x) { return (x > 220u ? f0(x - 220u) : f0(x | 30u)) | 30u; }
// C leaves the order of the two calls open. That is harmless because these functions read and
// write no global data, so their results depend on the argument alone. f2(5) is f0(5) + f1(25) = 9
// + 63 = 72.
__attribute__((noinline)) u32 f2(u32 x) { return f0(x) + f1(x + 20u); }
// Callees must be defined earlier in the file, since there are no prototypes. The call graph
// therefore has no cycles and the depth of the stack is bounded. Nothing is cached, so work
// multiplies up the graph: one call of f3 runs f0 three times, once through f1 and twice through
// f2. f3(5) is f1(5) & f2(34) = 63 & 139 = 11.
__attribute__((noinline)) u32 f3(u32 x) { return f1(x) & f2(x + 29u); }
// The mask keeps only bits 5 and 7, so f3 is called with 0, 32, 128 or 160 whatever x is. A value
// taken from x is still needed once the call returns, so it has to survive the call in a saved
// register or on the stack. f4(5) is f3(0) + 2 = 6 + 2 = 8.
__attribute__((noinline)) u32 f4(u32 x) { return f3(x & 160u) + (x >> 1); }
// The difference often drops below zero and wraps, because f1 returns at least 30 while f0 may be
// small. f5(5) is 9 - f1(6) = 9 - 62, which is stored as 4294967243. A signed type would change
// what later shifts and comparisons make of such values.
__attribute__((noinline)) u32 f5(u32 x) { return f0(x) - f1(x + 1u); }
// For x below 133 the argument wraps to a value near 2^32, and f4 then adds half of that very
// large number. The shift by zero leaves x as it is, so the OR guarantees that each bit set in x
// is set in the result.
__attribute__((noinline)) u32 f6(u32 x) { return f4(x - 133u) | (x >> 0); }
// Only one arm is called. The second sees x & 14, one of the eight even numbers from 0 to 14.
// f7(5) is f5(4) + 14, where f5(4) is 6 - 63 = -57 modulo 2^32, so the result is 4294967253.
__attribute__((noinline)) u32 f7(u32 x) { return (x > 72u ? f5(x - 72u) : f5(x & 14u)) + 14u; }
// The two arms meet at 132: f8(132) still goes through f3(142), while f8(133) drops to f4(1). A
// change from > to >= would send f4 a zero at that point and change the result of every caller
// that lands there.
__attribute__((noinline)) u32 f8(u32 x) { return (x > 132u ? f4(x - 132u) : f3(x + 10u)) + 10u; }
__attribute__((noinline)) u32 f9(u32 x) { return f1(x + 99u) + (x >> 3); }
__attribute__((noinline)) u32 f10(u32 x) { return f3(x) | f0(x + 16u); }
// There is no guard, so x below 200 hands f1 a huge wrapped value, which takes that function's
// first arm. Above it the numbers stay small: f11(300) is f1(100) - 4 = 158 - 4 = 154.
__attribute__((noinline)) u32 f11(u32 x) { return f1(x - 200u) - (x >> 6); }
__attribute__((noinline)) u32 f12(u32 x) { return f4(x + 195u) ^ (x >> 6); }
// The XOR comes after the choice of arm, so bits 1, 3 and 4 are flipped on both paths. f13(5) is
// f0(31) ^ 26 = 37 ^ 26 = 63, and f13(420) is f11(300) ^ 26 = 154 ^ 26 = 128.
__attribute__((noinline)) u32 f13(u32 x) { return (x > 120u ? f11(x - 120u) : f0(x | 26u)) ^ 26u; }
// Both arms end in f8 and differ only in the argument, so f14(49) calls f8(41) and f14(50) calls
// f8(1). The final OR leaves bits 3 and 4 set in every result, which f28 then masks with its own
// argument.
__attribute__((noinline)) u32 f14(u32 x) { return (x > 49u ? f8(x - 49u) : f8(x ^ 24u)) | 24u; }
__attribute__((noinline)) u32 f15(u32 x) { return f6(x) & f6(x + 1u); }
// The mask 219 drops bits 2 and 5 and everything above bit 7, which keeps the argument of f0 at
// 219 or less, while the shifted term still uses the whole of x. f16(5) is f0(1) + 0 = 4.
__attribute__((noinline)) u32 f16(u32 x) { return f0(x & 219u) + (x >> 4); }
__attribute__((noinline)) u32 f17(u32 x) { return f4(x) - f8(x + 25u); }
__attribute__((noinline)) u32 f18(u32 x) { return (x > 54u ? f12(x - 54u) : f2(x ^ 19u)) + 19u; }
// The AND with x >> 3 bounds the result: it can never exceed x / 8 and is 0 for x below 8. The
// single & does not short-circuit, so the source still calls f11 when the shifted operand is zero.
// f22 inherits the zero for x below 8.
__attribute__((noinline)) u32 f19(u32 x) { return f11(x | 33u) & (x >> 3); }
// The shift by six makes the result 0 for every x below 64. Several later functions rest on this;
// for instance f21 reduces to f6(x) when x + 18 stays below 64, and f44 reduces to f30(x) when x +
// 27 does.
__attribute__((noinline)) u32 f20(u32 x) { return f12(x ^ 80u) & (x >> 6); }
__attribute__((noinline)) u32 f21(u32 x) { return f6(x) | f20(x + 18u); }
__attribute__((noinline)) u32 f22(u32 x) { return f19(x) & f1(x + 4u); }
__attribute__((noinline)) u32 f23(u32 x) { return f7(x) & f0(x + 9u); }
__attribute__((noinline)) u32 f24(u32 x) { return (x > 18u ? f9(x - 18u) : f23(x ^ 5u)) | 5u; }
__attribute__((noinline)) u32 f25(u32 x) { return f20(x - 158u) ^ (x >> 3); }
__attribute__((noinline)) u32 f26(u32 x) { return f23(x ^ 106u) + (x >> 7); }
__attribute__((noinline)) u32 f27(u32 x) { return f5(x + 147u) - (x >> 5); }
// ANDing with the unshifted x means the result has no bit that x lacks, so f28(0) is 0. Bits 3 and
// 4 of x always pass through, because f14 returns them set.
__attribute__((noinline)) u32 f28(u32 x) { return f14(x & 169u) & (x >> 0); }
__attribute__((noinline)) u32 f29(u32 x) { return f18(x - 122u) - (x >> 6); }
// The result wraps whenever the shifted term is the larger one. f30(130) is f0(6) - 16 = 8 - 16,
// stored as 4294967288. At x = 124 the argument of f0 is 0, and below that it wraps before the
// call is made.
__attribute__((noinline)) u32 f30(u32 x) { return f0(x - 124u) - (x >> 3); }
__attribute__((noinline)) u32 f31(u32 x) { return f3(x) ^ f17(x + 24u); }
__attribute__((noinline)) u32 f32(u32 x) { return f13(x) + f30(x + 3u); }
__attribute__((noinline)) u32 f33(u32 x) { return f21(x + 98u) & (x >> 3); }
__attribute__((noinline)) u32 f34(u32 x) { return f6(x) - f7(x + 29u); }
__attribute__((noinline)) u32 f35(u32 x) { return (x > 149u ? f34(x - 149u) : f0(x | 15u)) | 15u; }
__attribute__((noinline)) u32 f36(u32 x) { return f8(x) + f32(x + 10u); }
__attribute__((noinline)) u32 f37(u32 x) { return f7(x) | f7(x + 25u); }
__attribute__((noinline)) u32 f38(u32 x) { return (x > 37u ? f36(x - 37u) : f19(x & 22u)) ^ 22u; }
__attribute__((noinline)) u32 f39(u32 x) { return f14(x | 88u) | (x >> 6); }
// For x below 64, x | 51 also stays below 64, so f20 gives 0 and only x >> 5 is left. The result
// is then 0 up to x = 31 and 1 from 32 to 63. From 64 on the term from f20 can contribute.
__attribute__((noinline)) u32 f40(u32 x) { return f20(x | 51u) ^ (x >> 5); }
__attribute__((noinline)) u32 f41(u32 x) { return f23(x) | f20(x + 5u); }
__attribute__((noinline)) u32 f42(u32 x) { return f38(x + 11u) - (x >> 7); }
__attribute__((noinline)) u32 f43(u32 x) { return (x > 237u ? f16(x - 237u) : f17(x | 7u)) | 7u; }
__attribute__((noinline)) u32 f44(u32 x) { return f30(x) | f20(x + 27u); }
__attribute__((noinline)) u32 f45(u32 x) { return (x > 72u ? f17(x - 72u) : f0(x & 28u)) + 28u; }
__attribute__((noinline)) u32 f46(u32 x) { return (x > 80u ? f38(x - 80u) : f22(x & 21u)) + 21u; }
__attribute__((noinline)) u32 f47(u32 x) { return f21(x - 7u) ^ (x >> 1); }
// In the second arm f40 receives 15 to 45, where it is just a shift by five, so f48 is 0 for x up
// to 16 and 1 for x from 17 to 30. f48(17), for example, is f40(32) & 15 = 1. Above 30 the mask
// still holds the result to 0 to 15.
__attribute__((noinline)) u32 f48(u32 x) { return (x > 30u ? f43(x - 30u) : f40(x + 15u)) & 15u; }
__attribute__((noinline)) u32 f49(u32 x) { return f39(x) ^ f0(x + 3u); }
// f28 returns only bits found in its argument, here bits 1, 6 and 7, so the amount added to x is
// between 0 and 194. When x has none of those bits the function returns x itself, as in f50(5) =
// f28(0) + 5 = 5.
__attribute__((noinline)) u32 f50(u32 x) { return f28(x & 194u) + (x >> 0); }
__attribute__((noinline)) u32 f51(u32 x) { return (x > 139u ? f28(x - 139u) : f22(x & 23u)) & 23u; }
__attribute__((noinline)) u32 f52(u32 x) { return f46(x) + f50(x + 29u); }
__attribute__((noinline)) u32 f53(u32 x) { return f52(x | 100u) | (x >> 5); }
// The second arm covers just three inputs. x = 0 and x = 2 both mask to 0 and give 3 & 13 = 1,
// while x = 1 gives f0(1) & 13 = 4. The subtraction in the first arm starts at f44(1) for x = 3.
__attribute__((noinline)) u32 f54(u32 x) { return (x > 2u ? f44(x - 2u) : f0(x & 13u)) & 13u; }
__attribute__((noinline)) u32 f55(u32 x) { return (x > 242u ? f53(x - 242u) : f52(x | 11u)) - 11u; }
__attribute__((noinline)) u32 f56(u32 x) { return f32(x + 210u) ^ (x >> 2); }
__attribute__((noinline)) u32 f57(u32 x) { return (x > 80u ? f55(x - 80u) : f5(x - 18u)) - 18u; }
__attribute__((noinline)) u32 f58(u32 x) { return (x > 22u ? f55(x - 22u) : f32(x | 2u)) - 2u; }
__attribute__((noinline)) u32 f59(u32 x) { return f42(x + 125u) ^ (x >> 6); }
__attribute__((noinline)) u32 f60(u32 x) { return f43(x) ^ f0(x + 18u); }
__attribute__((noinline)) u32 f61(u32 x) { return f35(x) | f0(x + 24u); }
__attribute__((noinline)) u32 f62(u32 x) { return (x > 23u ? f50(x - 23u) : f0(x ^ 25u)) | 25u; }
__attribute__((noinline)) u32 f63(u32 x) { return (x > 144u ? f50(x - 144u) : f46(x ^ 21u)) & 21u; }
__attribute__((noinline)) u32 f64(u32 x) { return f60(x | 66u) & (x >> 2); }
__attribute__((noinline)) u32 f65(u32 x) { return (x > 248u ? f44(x - 248u) : f0(x & 18u)) - 18u; }
// The mask lets only 0, 1, 128 or 129 through, all below the limit of 140 at which f51 switches
// arms. f51 then asks f22 for 0 or 1, which gives 0. The result is thus x >> 1 for every x, for
// example f66(8) = 4. A wider mask or a lower limit in f51 would end that.
__attribute__((noinline)) u32 f66(u32 x) { return f51(x & 129u) | (x >> 1); }
// Setting bits 1 to 4 before the call collapses many inputs: any x up to 31 reaches f0 as 30 or
// 31. f67(5) is f0(31) & 30 = 37 & 30 = 4, and f67(0) is f0(30) & 30 = 38 & 30 = 6.
__attribute__((noinline)) u32 f67(u32 x) { return (x > 133u ? f54(x - 133u) : f0(x | 30u)) & 30u; }
__attribute__((noinline)) u32 f68(u32 x) { return f41(x) | f21(x + 30u); }
__attribute__((noinline)) u32 f69(u32 x) { return f68(x) ^ f0(x + 13u); }
__attribute__((noinline)) u32 f70(u32 x) { return f55(x) & f55(x + 27u); }
__attribute__((noinline)) u32 f71(u32 x) { return f44(x ^ 237u) + (x >> 1); }
// Inputs from 176 to 206 reach f48 as 0 to 30, where it returns only 0 or 1, so the subtraction
// wraps. f72(180) is f48(4) - 45 = 0 - 45, stored as 4294967251. Below 176 the argument itself
// wraps first.
__attribute__((noinline)) u32 f72(u32 x) { return f48(x - 176u) - (x >> 2); }
// In the first arm the masks interact. f62 returns at least the bits of 25, and 25 & 19 is 17, so
// the result is 17 or 19, with only bit 1 left open. f73(216) is f62(28) & 19 = 29 & 19 = 17.
__attribute__((noinline)) u32 f73(u32 x) { return (x > 188u ? f62(x - 188u) : f63(x + 19u)) & 19u; }
__attribute__((noinline)) u32 f74(u32 x) { return f52(x) + f0(x + 17u); }
// Every x up to 158 gives 0. x & 6 has no bit outside 30, so f67 always evaluates f0(30) & 30 = 6,
// and the XOR with 6 cancels it. f105, f431 and f587 build on this zero, so a change to either
// constant 6 reaches all three.
__attribute__((noinline)) u32 f75(u32 x) { return (x > 158u ? f65(x - 158u) : f67(x & 6u)) ^ 6u; }
// For x up to 56 the masked argument adds no bit to the 30 that f67 sets, so f67 returns 6 and the
// result is 6 & 28 = 4. Above 56 the bits of f63 lie within 21, which leaves 0, 4, 16 or 20.
__attribute__((noinline)) u32 f76(u32 x) { return (x > 56u ? f63(x - 56u) : f67(x & 28u)) & 28u; }
__attribute__((noinline)) u32 f77(u32 x) { return f74(x) & f44(x + 6u); }
// The XOR sends inputs 0 to 63 back into 0 to 63 in another order, so a larger x may take the
// other arm of f76. f78(56) becomes f76(0) + 28 = 4 + 28 = 32, while f78(5) passes 61 and goes
// through f63.
__attribute__((noinline)) u32 f78(u32 x) { return f76(x ^ 56u) + (x >> 1); }
__attribute__((noinline)) u32 f79(u32 x) { return f77(x) | f11(x + 13u); }
__attribute__((noinline)) u32 f80(u32 x) { return f67(x | 33u) + (x >> 7); }
__attribute__((noinline)) u32 f81(u32 x) { return (x > 234u ? f57(x - 234u) : f45(x - 27u)) + 27u; }
__attribute__((noinline)) u32 f82(u32 x) { return f68(x) + f43(x + 22u); }
__attribute__((noinline)) u32 f83(u32 x) { return f56(x & 158u) | (x >> 1); }
__attribute__((noinline)) u32 f84(u32 x) { return (x > 45u ? f60(x - 45u) : f26(x ^ 27u)) - 27u; }
__attribute__((noinline)) u32 f85(u32 x) { return f58(x | 244u) + (x >> 6); }
// Past 132 the value is half of x - 132 with bits 2 and 3 flipped, because f66 is a plain shift by
// one. f86(140) is f66(8) ^ 12 = 4 ^ 12 = 8. At 132 and below, the result comes from f54 and is
// then flipped the same way.
__attribute__((noinline)) u32 f86(u32 x) { return (x > 132u ? f66(x - 132u) : f54(x | 12u)) ^ 12u; }
__attribute__((noinline)) u32 f87(u32 x) { return f68(x) | f5(x + 7u); }
// Zero for every x below 64, whatever f69 returns. Callers that subtract an offset first therefore
// have a flat stretch: f100 is 21 for x from 27 to 89, and f117 is 3 for x from 73 to 135.
__attribute__((noinline)) u32 f88(u32 x) { return f69(x ^ 104u) & (x >> 6); }
__attribute__((noinline)) u32 f89(u32 x) { return (x > 83u ? f62(x - 83u) : f1(x + 29u)) | 29u; }
__attribute__((noinline)) u32 f90(u32 x) { return f79(x - 88u) - (x >> 2); }
__attribute__((noinline)) u32 f91(u32 x) { return f84(x) ^ f0(x + 27u); }
__attribute__((noinline)) u32 f92(u32 x) { return f90(x ^ 197u) | (x >> 6); }
__attribute__((noinline)) u32 f93(u32 x) { return f86(x) + f43(x + 16u); }
__attribute__((noinline)) u32 f94(u32 x) { return f84(x) - f0(x + 8u); }
__attribute__((noinline)) u32 f95(u32 x) { return (x > 47u ? f71(x - 47u) : f72(x + 18u)) | 18u; }
__attribute__((noinline)) u32 f96(u32 x) { return f81(x | 31u) & (x >> 1); }
__attribute__((noinline)) u32 f97(u32 x) { return (x > 61u ? f70(x - 61u) : f94(x | 9u)) | 9u; }
__attribute__((noinline)) u32 f98(u32 x) { return f69(x) + f0(x + 13u); }
__attribute__((noinline)) u32 f99(u32 x) { return (x > 141u ? f77(x - 141u) : f43(x & 18u)) | 18u; }
__attribute__((noinline)) u32 f100(u32 x) { return (x > 26u ? f88(x - 26u) : f0(x | 21u)) + 21u; }
__attribute__((noinline)) u32 f101(u32 x) { return f90(x) | f5(x + 30u); }
__attribute__((noinline)) u32 f102(u32 x) { return f77(x) + f0(x + 20u); }
// The value taken from f67 never exceeds 30, so subtracting 20 can go either way. f103(25) is
// f67(5) - 20 = 4 - 20, stored as 4294967280. For x from 104 to 166 f88 gives 0 and the result is
// fixed at 4294967276.
__attribute__((noinline)) u32 f103(u32 x) { return (x > 103u ? f88(x - 103u) : f67(x - 20u)) - 20u; }
__attribute__((noinline)) u32 f104(u32 x) { return f83(x - 144u) - (x >> 6); }
// From 151 to 308 the argument of f75 lies between 1 and 158, where that function is 0, so the
// result is 2. f105(200) is f75(50) | 2 = 2. Below that range f0 decides: f105(5) is f0(7) | 2 =
// 11.
__attribute__((noinline)) u32 f105(u32 x) { return (x > 150u ? f75(x - 150u) : f0(x ^ 2u)) | 2u; }
// For x up to 50 the argument of f40 stays below 64 and the result is a single bit: 0 up to x = 18
// and 1 from 19 to 50. For x from 193 to 255 f88 supplies a zero instead.
__attribute__((noinline)) u32 f106(u32 x) { return (x > 192u ? f88(x - 192u) : f40(x + 13u)) & 13u; }
__attribute__((noinline)) u32 f107(u32 x) { return f87(x | 110u) - (x >> 0); }
__attribute__((noinline)) u32 f108(u32 x) { return f79(x | 186u) ^ (x >> 6); }
__attribute__((noinline)) u32 f109(u32 x) { return f98(x | 13u) | (x >> 4); }
// f110(140) shows both halves at work: f86(140) is 8 and f0(157) is 160 ^ 39 = 135, so the sum is
// 143. f261 uses this function for the smaller part of its range and keeps only the two lowest
// bits.
__attribute__((noinline)) u32 f110(u32 x) { return f86(x) + f0(x + 17u); }
__attribute__((noinline)) u32 f111(u32 x) { return (x > 117u ? f95(x - 117u) : f53(x - 20u)) & 20u; }
__attribute__((noinline)) u32 f112(u32 x) { return (x > 136u ? f95(x - 136u) : f95(x ^ 27u)) - 27u; }
__attribute__((noinline)) u32 f113(u32 x) { return (x > 129u ? f87(x - 129u) : f14(x - 29u)) & 29u; }
// f111 returns 0, 4, 16 or 20, and the AND can only clear bits, so the result is one of those
// four. It is 0 for x below 64, which makes f144(x) equal to f9(x + 4) over that range.
__attribute__((noinline)) u32 f114(u32 x) { return f111(x & 157u) & (x >> 6); }
// For x from 200 to 357 f105 is given 151 to 308 and answers 2, so the result is 2 ^ 8 = 10. For x
// up to 49 the mask leaves f30 just two possible arguments, 0 and 8.
__attribute__((noinline)) u32 f115(u32 x) { return (x > 49u ? f105(x - 49u) : f30(x & 8u)) ^ 8u; }
__attribute__((noinline)) u32 f116(u32 x) { return (x > 70u ? f87(x - 70u) : f1(x | 9u)) + 9u; }
__attribute__((noinline)) u32 f117(u32 x) { return (x > 72u ? f88(x - 72u) : f69(x + 3u)) ^ 3u; }
__attribute__((noinline)) u32 f118(u32 x) { return f95(x) ^ f47(x + 16u); }
__attribute__((noinline)) u32 f119(u32 x) { return f99(x) + f17(x + 28u); }
__attribute__((noinline)) u32 f120(u32 x) { return f115(x) | f0(x + 25u); }
// The zero that f114 gives below 64 wins over anything f103 returns. With that, f133(x) equals
// f21(x + 3) for x below 64, and f254(x) is 6 for x from 6 to 69, where its subtraction lands in
// this range.
__attribute__((noinline)) u32 f121(u32 x) { return f114(x) & f103(x + 12u); }
__attribute__((noinline)) u32 f122(u32 x) { return (x > 212u ? f101(x - 212u) : f95(x ^ 30u)) | 30u; }
__attribute__((noinline)) u32 f123(u32 x) { return f104(x + 225u) & (x >> 3); }
__attribute__((noinline)) u32 f124(u32 x) { return f107(x | 209u) - (x >> 6); }
__attribute__((noinline)) u32 f125(u32 x) { return f97(x) - f116(x + 20u); }
__attribute__((noinline)) u32 f126(u32 x) { return f119(x) ^ f0(x + 10u); }
__attribute__((noinline)) u32 f127(u32 x) { return (x > 94u ? f118(x - 94u) : f0(x + 30u)) - 30u; }
__attribute__((noinline)) u32 f128(u32 x) { return f112(x) | f71(x + 17u); }
__attribute__((noinline)) u32 f129(u32 x) { return f106(x) + f63(x + 12u); }
__attribute__((noinline)) u32 f130(u32 x) { return f121(x) - f99(x + 7u); }
__attribute__((noinline)) u32 f131(u32 x) { return f118(x | 46u) - (x >> 3); }
__attribute__((noinline)) u32 f132(u32 x) { return f109(x + 146u) | (x >> 2); }
__attribute__((noinline)) u32 f133(u32 x) { return f121(x) + f21(x + 3u); }
__attribute__((noinline)) u32 f134(u32 x) { return (x > 25u ? f106(x - 25u) : f36(x | 24u)) ^ 24u; }
__attribute__((noinline)) u32 f135(u32 x) { return f112(x) | f133(x + 25u); }
__attribute__((noinline)) u32 f136(u32 x) { return f116(x) | f0(x + 22u); }
__attribute__((noinline)) u32 f137(u32 x) { return f124(x) + f0(x + 23u); }
__attribute__((noinline)) u32 f138(u32 x) { return f132(x + 171u) | (x >> 4); }
__attribute__((noinline)) u32 f139(u32 x) { return (x > 164u ? f137(x - 164u) : f138(x & 1u)) - 1u; }
__attribute__((noinline)) u32 f140(u32 x) { return f110(x | 108u) ^ (x >> 6); }
__attribute__((noinline)) u32 f141(u32 x) { return f134(x) ^ f96(x + 6u); }
__attribute__((noinline)) u32 f142(u32 x) { return f125(x) | f70(x + 29u); }
__attribute__((noinline)) u32 f143(u32 x) { return f136(x) + f39(x + 30u); }
// A full trace: f144(5) has f114(5) = 0, and f9(9) is f1(108) + 1 = 158 + 1, so the result is 159.
// f146(239) subtracts 234, arrives here with 5 and keeps 159 & 25 = 25.
__attribute__((noinline)) u32 f144(u32 x) { return f114(x) ^ f9(x + 4u); }
__attribute__((noinline)) u32 f145(u32 x) { return f121(x ^ 153u) | (x >> 1); }
__attribute__((noinline)) u32 f146(u32 x) { return (x > 234u ? f144(x - 234u) : f44(x - 25u)) & 25u; }
__attribute__((noinline)) u32 f147(u32 x) { return (x > 125u ? f132(x - 125u) : f0(x | 29u)) - 29u; }
__attribute__((noinline)) u32 f148(u32 x) { return f135(x ^ 24u) | (x >> 0); }
// Setting the bits of 26 before f0 and masking with 26 after it are separate steps, and the second
// can clear what the first set: f149(5) is f0(31) & 26 = 37 & 26 = 0. Results are confined to
// combinations of 16, 8 and 2.
__attribute__((noinline)) u32 f149(u32 x) { return (x > 206u ? f125(x - 206u) : f0(x | 26u)) & 26u; }
__attribute__((noinline)) u32 f150(u32 x) { return f144(x) + f14(x + 30u); }
__attribute__((noinline)) u32 f151(u32 x) { return f149(x) ^ f63(x + 14u); }
__attribute__((noinline)) u32 f152(u32 x) { return (x > 38u ? f127(x - 38u) : f0(x & 9u)) ^ 9u; }
__attribute__((noinline)) u32 f153(u32 x) { return f146(x & 69u) + (x >> 1); }
__attribute__((noinline)) u32 f154(u32 x) { return f142(x ^ 1u) ^ (x >> 7); }
__attribute__((noinline)) u32 f155(u32 x) { return f136(x | 25u) | (x >> 5); }
// f156(5) passes 5 ^ 78 = 75 to f149, which takes f0(91) & 26 = 72 & 26 = 8. ORing in 5 >> 1 = 2
// gives 10. f249(0) reaches the same call through its x + 5 and returns 15.
__attribute__((noinline)) u32 f156(u32 x) { return f149(x ^ 78u) | (x >> 1); }
// The OR has no effect when bit 1 is already there, as in f157(59) = f156(5) | 2 = 10. In the
// second arm the mask reduces x to 0 or 2 before f112 is called.
__attribute__((noinline)) u32 f157(u32 x) { return (x > 54u ? f156(x - 54u) : f112(x & 2u)) | 2u; }
__attribute__((noinline)) u32 f158(u32 x) { return (x > 81u ? f143(x - 81u) : f79(x | 10u)) + 10u; }
__attribute__((noinline)) u32 f159(u32 x) { return f138(x + 171u) - (x >> 7); }
__attribute__((noinline)) u32 f160(u32 x) { return f151(x + 174u) | (x >> 7); }
__attribute__((noinline)) u32 f161(u32 x) { return f158(x) + f121(x + 10u); }
__attribute__((noinline)) u32 f162(u32 x) { return (x > 231u ? f156(x - 231u) : f52(x ^ 20u)) - 20u; }
__attribute__((noinline)) u32 f163(u32 x) { return (x > 192u ? f145(x - 192u) : f0(x - 10u)) | 10u; }
__attribute__((noinline)) u32 f164(u32 x) { return f155(x) - f48(x + 13u); }
__attribute__((noinline)) u32 f165(u32 x) { return f143(x | 85u) + (x >> 7); }
__attribute__((noinline)) u32 f166(u32 x) { return f140(x ^ 174u) ^ (x >> 5); }
__attribute__((noinline)) u32 f167(u32 x) { return f149(x + 152u) + (x >> 7); }
__attribute__((noinline)) u32 f168(u32 x) { return f139(x) - f31(x + 14u); }
__attribute__((noinline)) u32 f169(u32 x) { return f168(x) | f165(x + 25u); }
__attribute__((noinline)) u32 f170(u32 x) { return (x > 160u ? f150(x - 160u) : f0(x | 1u)) & 1u; }
// The result is a subset of the bits of x, because the other operand of the AND is x unchanged.
// f171(0) is therefore 0. Masking the argument with 203 does not loosen this, since the final AND
// is what sets the limit.
__attribute__((noinline)) u32 f171(u32 x) { return f151(x & 203u) & (x >> 0); }
__attribute__((noinline)) u32 f172(u32 x) { return (x > 79u ? f150(x - 79u) : f87(x | 21u)) + 21u; }
__attribute__((noinline)) u32 f173(u32 x) { return (x > 202u ? f155(x - 202u) : f85(x + 10u)) & 10u; }
__attribute__((noinline)) u32 f174(u32 x) { return f149(x) ^ f137(x + 10u); }
__attribute__((noinline)) u32 f175(u32 x) { return (x > 147u ? f164(x - 147u) : f36(x ^ 23u)) & 23u; }
__attribute__((noinline)) u32 f176(u32 x) { return f168(x + 51u) ^ (x >> 3); }
__attribute__((noinline)) u32 f177(u32 x) { return f151(x - 107u) - (x >> 7); }
__attribute__((noinline)) u32 f178(u32 x) { return (x > 69u ? f177(x - 69u) : f0(x + 15u)) | 15u; }
__attribute__((noinline)) u32 f179(u32 x) { return (x > 140u ? f153(x - 140u) : f145(x & 18u)) + 18u; }
__attribute__((noinline)) u32 f180(u32 x) { return f179(x) + f85(x + 5u); }
__attribute__((noinline)) u32 f181(u32 x) { return f172(x & 62u) - (x >> 1); }
// The XOR with 2 undoes a bit that f157 always sets, so bit 1 is clear in every result of the
// first arm. f182(176) is f157(59) ^ 2 = 10 ^ 2 = 8.
__attribute__((noinline)) u32 f182(u32 x) { return (x > 117u ? f157(x - 117u) : f19(x | 2u)) ^ 2u; }
__attribute__((noinline)) u32 f183(u32 x) { return (x > 217u ? f157(x - 217u) : f171(x | 24u)) & 24u; }
__attribute__((noinline)) u32 f184(u32 x) { return f174(x) | f0(x + 6u); }
__attribute__((noinline)) u32 f185(u32 x) { return f156(x) ^ f98(x + 19u); }
__attribute__((noinline)) u32 f186(u32 x) { return (x > 146u ? f172(x - 146u) : f62(x - 30u)) + 30u; }
// Continuing the chain through f182, f157 and f156, f187(378) is f182(176) | 5 = 8 | 5 = 13. Each
// step takes off its own offset: 378 becomes 176, then 59, then 5. Moving one offset moves the
// input that reaches the same leaf.
__attribute__((noinline)) u32 f187(u32 x) { return (x > 202u ? f182(x - 202u) : f171(x | 5u)) | 5u; }
__attribute__((noinline)) u32 f188(u32 x) { return f161(x) | f105(x + 20u); }
__attribute__((noinline)) u32 f189(u32 x) { return f174(x | 119u) | (x >> 3); }
__attribute__((noinline)) u32 f190(u32 x) { return f178(x) | f134(x + 17u); }
__attribute__((noinline)) u32 f191(u32 x) { return (x > 76u ? f189(x - 76u) : f13(x & 24u)) | 24u; }
__attribute__((noinline)) u32 f192(u32 x) { return f174(x + 226u) ^ (x >> 3); }
__attribute__((noinline)) u32 f193(u32 x) { return (x > 224u ? f190(x - 224u) : f128(x + 13u)) | 13u; }
__attribute__((noinline)) u32 f194(u32 x) { return f167(x | 140u) ^ (x >> 2); }
__attribute__((noinline)) u32 f195(u32 x) { return f194(x) & f0(x + 22u); }
__attribute__((noinline)) u32 f196(u32 x) { return f184(x | 57u) & (x >> 5); }
__attribute__((noinline)) u32 f197(u32 x) { return (x > 203u ? f195(x - 203u) : f133(x + 5u)) & 5u; }
__attribute__((noinline)) u32 f198(u32 x) { return f182(x + 187u) - (x >> 2); }
__attribute__((noinline)) u32 f199(u32 x) { return f171(x) ^ f115(x + 17u); }
__attribute__((noinline)) u32 f200(u32 x) { return f192(x) - f11(x + 1u); }
__attribute__((noinline)) u32 f201(u32 x) { return f181(x) ^ f198(x + 16u); }
__attribute__((noinline)) u32 f202(u32 x) { return f199(x) - f0(x + 2u); }
__attribute__((noinline)) u32 f203(u32 x) { return (x > 163u ? f201(x - 163u) : f44(x & 29u)) ^ 29u; }
__attribute__((noinline)) u32 f204(u32 x) { return f194(x) - f12(x + 4u); }
__attribute__((noinline)) u32 f205(u32 x) { return f202(x | 86u) | (x >> 7); }
__attribute__((noinline)) u32 f206(u32 x) { return f181(x ^ 31u) - (x >> 7); }
__attribute__((noinline)) u32 f207(u32 x) { return (x > 76u ? f200(x - 76u) : f170(x - 26u)) - 26u; }
__attribute__((noinline)) u32 f208(u32 x) { return f194(x ^ 152u) - (x >> 1); }
__attribute__((noinline)) u32 f209(u32 x) { return f200(x + 164u) | (x >> 6); }
__attribute__((noinline)) u32 f210(u32 x) { return (x > 19u ? f194(x - 19u) : f0(x + 17u)) + 17u; }
__attribute__((noinline)) u32 f211(u32 x) { return f199(x & 109u) + (x >> 2); }
__attribute__((noinline)) u32 f212(u32 x) { return (x > 49u ? f191(x - 49u) : f0(x ^ 8u)) - 8u; }
__attribute__((noinline)) u32 f213(u32 x) { return f200(x) & f202(x + 5u); }
__attribute__((noinline)) u32 f214(u32 x) { return f213(x | 99u) + (x >> 1); }
// Subtracting 233 without a guard means that x below 233 arrives at f187 as a huge value and takes
// its first arm. With no wrap, f215(611) is f187(378) | 38 = 13 | 38 = 47.
__attribute__((noinline)) u32 f215(u32 x) { return f187(x - 233u) | (x >> 4); }
__attribute__((noinline)) u32 f216(u32 x) { return f202(x & 217u) & (x >> 5); }
__attribute__((noinline)) u32 f217(u32 x) { return f206(x & 43u) | (x >> 4); }
__attribute__((noinline)) u32 f218(u32 x) { return f209(x) - f197(x + 26u); }
__attribute__((noinline)) u32 f219(u32 x) { return f206(x - 155u) + (x >> 0); }
__attribute__((noinline)) u32 f220(u32 x) { return f209(x) ^ f0(x + 19u); }
__attribute__((noinline)) u32 f221(u32 x) { return f195(x) & f155(x + 26u); }
__attribute__((noinline)) u32 f222(u32 x) { return (x > 8u ? f215(x - 8u) : f204(x + 3u)) ^ 3u; }
__attribute__((noinline)) u32 f223(u32 x) { return f213(x & 185u) ^ (x >> 0); }
__attribute__((noinline)) u32 f224(u32 x) { return f203(x) & f178(x + 27u); }
__attribute__((noinline)) u32 f225(u32 x) { return f219(x) ^ f22(x + 27u); }
__attribute__((noinline)) u32 f226(u32 x) { return f204(x & 177u) | (x >> 6); }
__attribute__((noinline)) u32 f227(u32 x) { return f207(x) ^ f93(x + 7u); }
__attribute__((noinline)) u32 f228(u32 x) { return (x > 35u ? f222(x - 35u) : f0(x | 5u)) & 5u; }
__attribute__((noinline)) u32 f229(u32 x) { return f200(x) + f104(x + 17u); }
__attribute__((noinline)) u32 f230(u32 x) { return f217(x + 240u) & (x >> 3); }
__attribute__((noinline)) u32 f231(u32 x) { return f210(x | 219u) | (x >> 0); }
__attribute__((noinline)) u32 f232(u32 x) { return f231(x & 87u) ^ (x >> 6); }
__attribute__((noinline)) u32 f233(u32 x) { return (x > 15u ? f208(x - 15u) : f166(x - 24u)) & 24u; }
__attribute__((noinline)) u32 f234(u32 x) { return f233(x) | f0(x + 30u); }
__attribute__((noinline)) u32 f235(u32 x) { return f234(x) ^ f0(x + 13u); }
__attribute__((noinline)) u32 f236(u32 x) { return f217(x ^ 141u) | (x >> 2); }
__attribute__((noinline)) u32 f237(u32 x) { return f219(x) | f119(x + 10u); }
__attribute__((noinline)) u32 f238(u32 x) { return f228(x) | f220(x + 7u); }
__attribute__((noinline)) u32 f239(u32 x) { return (x > 93u ? f211(x - 93u) : f70(x & 9u)) + 9u; }
__attribute__((noinline)) u32 f240(u32 x) { return f215(x) ^ f0(x + 13u); }
__attribute__((noinline)) u32 f241(u32 x) { return f214(x - 187u) ^ (x >> 6); }
__attribute__((noinline)) u32 f242(u32 x) { return f235(x) | f0(x + 1u); }
// The second arm wraps for x below 11, and the result is still well defined. For x = 5, f0 gets
// 4294967290, computes 0xFFFFFFFD ^ 0x3FFFFFFE = 0xC0000003, and the mask with 11 leaves 3. The
// mask hides the wrapped high bits from callers.
__attribute__((noinline)) u32 f243(u32 x) { return (x > 98u ? f215(x - 98u) : f0(x - 11u)) & 11u; }
__attribute__((noinline)) u32 f244(u32 x) { return f215(x + 62u) ^ (x >> 0); }
__attribute__((noinline)) u32 f245(u32 x) { return f231(x) | f8(x + 10u); }
__attribute__((noinline)) u32 f246(u32 x) { return (x > 181u ? f233(x - 181u) : f132(x - 18u)) - 18u; }
__attribute__((noinline)) u32 f247(u32 x) { return (x > 226u ? f231(x - 226u) : f37(x - 7u)) & 7u; }
__attribute__((noinline)) u32 f248(u32 x) { return f232(x - 133u) ^ (x >> 4); }
__attribute__((noinline)) u32 f249(u32 x) { return (x > 56u ? f228(x - 56u) : f156(x + 5u)) + 5u; }
__attribute__((noinline)) u32 f250(u32 x) { return f240(x - 208u) + (x >> 1); }
__attribute__((noinline)) u32 f251(u32 x) { return (x > 32u ? f238(x - 32u) : f170(x - 25u)) ^ 25u; }
__attribute__((noinline)) u32 f252(u32 x) { return f230(x) + f109(x + 13u); }
__attribute__((noinline)) u32 f253(u32 x) { return f235(x - 73u) ^ (x >> 0); }
__attribute__((noinline)) u32 f254(u32 x) { return (x > 197u ? f253(x - 197u) : f121(x - 6u)) ^ 6u; }
__attribute__((noinline)) u32 f255(u32 x) { return (x > 233u ? f227(x - 233u) : f0(x ^ 14u)) | 14u; }
__attribute__((noinline)) u32 f256(u32 x) { return f234(x + 142u) | (x >> 2); }
__attribute__((noinline)) u32 f257(u32 x) { return f238(x) + f0(x + 13u); }
__attribute__((noinline)) u32 f258(u32 x) { return f243(x - 77u) - (x >> 0); }
__attribute__((noinline)) u32 f259(u32 x) { return f229(x) - f165(x + 12u); }
__attribute__((noinline)) u32 f260(u32 x) { return f256(x) & f95(x + 16u); }
// Only the two lowest bits survive, so the result is 0 to 3. f261(137) is f110(140) & 3 = 143 & 3
// = 3. This narrow range is what makes the subtractions in f269 and f270 predictable.
__attribute__((noinline)) u32 f261(u32 x) { return (x > 198u ? f259(x - 198u) : f110(x + 3u)) & 3u; }
__attribute__((noinline)) u32 f262(u32 x) { return f245(x) | f32(x + 3u); }
__attribute__((noinline)) u32 f263(u32 x) { return f262(x) - f69(x + 17u); }
__attribute__((noinline)) u32 f264(u32 x) { return f245(x ^ 39u) - (x >> 4); }
__attribute__((noinline)) u32 f265(u32 x) { return f243(x & 134u) | (x >> 1); }
// f243(5) is 3 and f40(32) is 1, so f266(5) is 2. Since f243 never exceeds 11, a larger value from
// f40 makes the difference wrap.
__attribute__((noinline)) u32 f266(u32 x) { return f243(x) - f40(x + 27u); }
__attribute__((noinline)) u32 f267(u32 x) { return (x > 81u ? f248(x - 81u) : f9(x ^ 26u)) | 26u; }
__attribute__((noinline)) u32 f268(u32 x) { return (x > 212u ? f243(x - 212u) : f0(x ^ 6u)) - 6u; }
// In the first arm f261 returns at most 3, so taking off 14 always wraps, to 4294967282 through
// 4294967285. f269(232) is f261(137) - 14 = 3 - 14 = 4294967285. Callers see either this narrow
// band or whatever f150 yields.
__attribute__((noinline)) u32 f269(u32 x) { return (x > 95u ? f261(x - 95u) : f150(x - 14u)) - 14u; }
// As with any value of 0 to 3 less 8, the first arm always lands between 4294967288 and
// 4294967291. f270(303) is 3 - 8, the top of that band. The low five bits there run from 24 to 27.
__attribute__((noinline)) u32 f270(u32 x) { return (x > 166u ? f261(x - 166u) : f121(x - 8u)) - 8u; }
__attribute__((noinline)) u32 f271(u32 x) { return f246(x + 189u) + (x >> 5); }
// For x above 195 f270 is in its wrapped band, whose bits 3 and 4 are set and bit 2 clear, so the
// mask gives exactly 24. f272(332) is 4294967291 & 28 = 24. Lower inputs take other paths and need
// not agree.
__attribute__((noinline)) u32 f272(u32 x) { return (x > 29u ? f270(x - 29u) : f0(x | 28u)) & 28u; }
__attribute__((noinline)) u32 f273(u32 x) { return f258(x) - f211(x + 16u); }
__attribute__((noinline)) u32 f274(u32 x) { return (x > 65u ? f256(x - 65u) : f200(x - 23u)) - 23u; }
__attribute__((noinline)) u32 f275(u32 x) { return f266(x ^ 220u) & (x >> 1); }
__attribute__((noinline)) u32 f276(u32 x) { return (x > 165u ? f264(x - 165u) : f0(x ^ 23u)) & 23u; }
__attribute__((noinline)) u32 f277(u32 x) { return (x > 33u ? f273(x - 33u) : f82(x | 7u)) & 7u; }
__attribute__((noinline)) u32 f278(u32 x) { return f257(x) ^ f94(x + 16u); }
__attribute__((noinline)) u32 f279(u32 x) { return (x > 162u ? f271(x - 162u) : f129(x | 22u)) | 22u; }
__attribute__((noinline)) u32 f280(u32 x) { return f254(x) - f60(x + 2u); }
__attribute__((noinline)) u32 f281(u32 x) { return f274(x) & f61(x + 11u); }
__attribute__((noinline)) u32 f282(u32 x) { return f257(x) ^ f158(x + 26u); }
__attribute__((noinline)) u32 f283(u32 x) { return f276(x) & f72(x + 13u); }
__attribute__((noinline)) u32 f284(u32 x) { return f279(x) & f0(x + 6u); }
__attribute__((noinline)) u32 f285(u32 x) { return (x > 39u ? f283(x - 39u) : f61(x + 11u)) - 11u; }
__attribute__((noinline)) u32 f286(u32 x) { return f274(x) + f204(x + 11u); }
__attribute__((noinline)) u32 f287(u32 x) { return f263(x ^ 144u) + (x >> 2); }
__attribute__((noinline)) u32 f288(u32 x) { return f286(x) ^ f0(x + 3u); }
__attribute__((noinline)) u32 f289(u32 x) { return f274(x) + f103(x + 14u); }
__attribute__((noinline)) u32 f290(u32 x) { return (x > 102u ? f271(x - 102u) : f0(x + 18u)) ^ 18u; }
__attribute__((noinline)) u32 f291(u32 x) { return f280(x) ^ f129(x + 7u); }
__attribute__((noinline)) u32 f292(u32 x) { return f280(x ^ 186u) + (x >> 2); }
__attribute__((noinline)) u32 f293(u32 x) { return f280(x) & f38(x + 12u); }
__attribute__((noinline)) u32 f294(u32 x) { return f266(x + 227u) - (x >> 7); }
__attribute__((noinline)) u32 f295(u32 x) { return f289(x) | f125(x + 30u); }
__attribute__((noinline)) u32 f296(u32 x) { return f291(x) | f51(x + 16u); }
__attribute__((noinline)) u32 f297(u32 x) { return f295(x & 7u) ^ (x >> 1); }
__attribute__((noinline)) u32 f298(u32 x) { return (x > 130u ? f278(x - 130u) : f189(x - 22u)) - 22u; }
__attribute__((noinline)) u32 f299(u32 x) { return f289(x - 72u) & (x >> 3); }
__attribute__((noinline)) u32 f300(u32 x) { return f278(x) & f92(x + 2u); }
__attribute__((noinline)) u32 f301(u32 x) { return f292(x) - f177(x + 5u); }
__attribute__((noinline)) u32 f302(u32 x) { return f277(x + 103u) | (x >> 1); }
__attribute__((noinline)) u32 f303(u32 x) { return f283(x ^ 216u) + (x >> 1); }
__attribute__((noinline)) u32 f304(u32 x) { return f284(x) | f301(x + 19u); }
__attribute__((noinline)) u32 f305(u32 x) { return f282(x) | f91(x + 9u); }
// Bit 0 is set in every result. f334 masks with 12 and f316 combines the value with x >> 7, so
// neither can treat that bit as a sign of which arm ran.
__attribute__((noinline)) u32 f306(u32 x) { return (x > 135u ? f304(x - 135u) : f182(x ^ 1u)) | 1u; }
__attribute__((noinline)) u32 f307(u32 x) { return (x > 228u ? f278(x - 228u) : f176(x | 15u)) & 15u; }
__attribute__((noinline)) u32 f308(u32 x) { return f307(x) | f232(x + 22u); }
__attribute__((noinline)) u32 f309(u32 x) { return f295(x + 139u) & (x >> 3); }
__attribute__((noinline)) u32 f310(u32 x) { return f296(x + 73u) & (x >> 3); }
__attribute__((noinline)) u32 f311(u32 x) { return f310(x) & f274(x + 11u); }
__attribute__((noinline)) u32 f312(u32 x) { return f288(x) ^ f0(x + 13u); }
__attribute__((noinline)) u32 f313(u32 x) { return f286(x) & f72(x + 4u); }
__attribute__((noinline)) u32 f314(u32 x) { return f292(x) & f19(x + 11u); }
__attribute__((noinline)) u32 f315(u32 x) { return f299(x) | f7(x + 14u); }
// x | 143 is at least 143, above the limit of 135 in f306, so the call always takes that
// function's first arm, which passes f304 an argument of 8 or more. Lowering the constant under
// 136 would open the other arm.
__attribute__((noinline)) u32 f316(u32 x) { return f306(x | 143u) ^ (x >> 7); }
__attribute__((noinline)) u32 f317(u32 x) { return f312(x & 198u) + (x >> 4); }
__attribute__((noinline)) u32 f318(u32 x) { return f313(x) ^ f51(x + 2u); }
__attribute__((noinline)) u32 f319(u32 x) { return f292(x) | f314(x + 1u); }
__attribute__((noinline)) u32 f320(u32 x) { return (x > 137u ? f292(x - 137u) : f105(x - 21u)) ^ 21u; }
__attribute__((noinline)) u32 f321(u32 x) { return (x > 97u ? f312(x - 97u) : f0(x - 1u)) - 1u; }
__attribute__((noinline)) u32 f322(u32 x) { return f300(x ^ 178u) ^ (x >> 7); }
__attribute__((noinline)) u32 f323(u32 x) { return f315(x) - f21(x + 9u); }
__attribute__((noinline)) u32 f324(u32 x) { return (x > 51u ? f313(x - 51u) : f157(x + 1u)) ^ 1u; }
__attribute__((noinline)) u32 f325(u32 x) { return f317(x ^ 198u) ^ (x >> 6); }
__attribute__((noinline)) u32 f326(u32 x) { return f316(x) - f191(x + 20u); }
__attribute__((noinline)) u32 f327(u32 x) { return f301(x) ^ f48(x + 17u); }
__attribute__((noinline)) u32 f328(u32 x) { return (x > 224u ? f316(x - 224u) : f63(x - 29u)) + 29u; }
// Zero for x below 128. f356 subtracts 16 before it calls, so it is a constant 6 for x from 17 to
// 143. f353 relies on the same zero whenever bit 7 and the higher bits of its argument are clear.
__attribute__((noinline)) u32 f329(u32 x) { return f319(x | 100u) & (x >> 7); }
__attribute__((noinline)) u32 f330(u32 x) { return f314(x) & f187(x + 11u); }
__attribute__((noinline)) u32 f331(u32 x) { return f322(x + 75u) & (x >> 6); }
__attribute__((noinline)) u32 f332(u32 x) { return f302(x) | f67(x + 29u); }
__attribute__((noinline)) u32 f333(u32 x) { return f311(x + 27u) | (x >> 2); }
__attribute__((noinline)) u32 f334(u32 x) { return (x > 5u ? f306(x - 5u) : f0(x + 12u)) & 12u; }
__attribute__((noinline)) u32 f335(u32 x) { return f327(x ^ 172u) | (x >> 5); }
__attribute__((noinline)) u32 f336(u32 x) { return f317(x & 81u) + (x >> 0); }
// Bit 0 is masked away, so results are even and at most 14. f337(5) is f0(11) & 14 = 12. From this
// follow f366(147) = 12 + 5 = 17 and f360(183) = 12 ^ 12 = 0.
__attribute__((noinline)) u32 f337(u32 x) { return (x > 102u ? f307(x - 102u) : f0(x ^ 14u)) & 14u; }
__attribute__((noinline)) u32 f338(u32 x) { return (x > 18u ? f311(x - 18u) : f0(x | 15u)) ^ 15u; }
__attribute__((noinline)) u32 f339(u32 x) { return f327(x & 213u) | (x >> 5); }
// The second arm serves only 0 and 1, and both mask to 0, giving f0(0) - 6 = 3 - 6, stored as
// 4294967293. The wrap is undone later: f816 adds 11 to this value and gets 8.
__attribute__((noinline)) u32 f340(u32 x) { return (x > 1u ? f333(x - 1u) : f0(x & 6u)) - 6u; }
__attribute__((noinline)) u32 f341(u32 x) { return f336(x) | f0(x + 25u); }
__attribute__((noinline)) u32 f342(u32 x) { return f316(x) + f187(x + 27u); }
__attribute__((noinline)) u32 f343(u32 x) { return (x > 29u ? f326(x - 29u) : f273(x + 25u)) - 25u; }
__attribute__((noinline)) u32 f344(u32 x) { return (x > 61u ? f332(x - 61u) : f290(x + 5u)) & 5u; }
__attribute__((noinline)) u32 f345(u32 x) { return f324(x | 64u) | (x >> 3); }
__attribute__((noinline)) u32 f346(u32 x) { return f322(x | 143u) ^ (x >> 4); }
__attribute__((noinline)) u32 f347(u32 x) { return f342(x & 40u) & (x >> 5); }
__attribute__((noinline)) u32 f348(u32 x) { return f331(x + 106u) ^ (x >> 3); }
__attribute__((noinline)) u32 f349(u32 x) { return f344(x) ^ f0(x + 24u); }
__attribute__((noinline)) u32 f350(u32 x) { return (x > 29u ? f336(x - 29u) : f207(x - 16u)) & 16u; }
__attribute__((noinline)) u32 f351(u32 x) { return f345(x | 12u) - (x >> 5); }
__attribute__((noinline)) u32 f352(u32 x) { return f328(x) - f57(x + 30u); }
// For x below 128 the mask cannot raise the argument, so f329 returns 0 and so does this function.
// The shift by five alone would give zero only below 32; the wider range comes from the callee.
__attribute__((noinline)) u32 f353(u32 x) { return f329(x & 243u) & (x >> 5); }
__attribute__((noinline)) u32 f354(u32 x) { return f336(x) ^ f136(x + 20u); }
__attribute__((noinline)) u32 f355(u32 x) { return f327(x) - f244(x + 12u); }
__attribute__((noinline)) u32 f356(u32 x) { return (x > 16u ? f329(x - 16u) : f271(x & 6u)) | 6u; }
// The sum is at most 14 + 20 = 34, since each term is already masked to a few bits. While x + 4 is
// below 64 the second term is 0, as in f357(5) = 12. f382(5) then ORs in f0(22) = 28 and returns
// 28.
__attribute__((noinline)) u32 f357(u32 x) { return f337(x) + f114(x + 4u); }
__attribute__((noinline)) u32 f358(u32 x) { return (x > 134u ? f339(x - 134u) : f117(x & 24u)) | 24u; }
__attribute__((noinline)) u32 f359(u32 x) { return f329(x) & f303(x + 4u); }
__attribute__((noinline)) u32 f360(u32 x) { return (x > 178u ? f337(x - 178u) : f306(x - 12u)) ^ 12u; }
__attribute__((noinline)) u32 f361(u32 x) { return f355(x) & f161(x + 16u); }
__attribute__((noinline)) u32 f362(u32 x) { return f333(x) - f0(x + 9u); }
__attribute__((noinline)) u32 f363(u32 x) { return (x > 103u ? f353(x - 103u) : f0(x - 3u)) & 3u; }
__attribute__((noinline)) u32 f364(u32 x) { return f337(x) + f115(x + 9u); }
__attribute__((noinline)) u32 f365(u32 x) { return f339(x) + f0(x + 10u); }
__attribute__((noinline)) u32 f366(u32 x) { return (x > 142u ? f337(x - 142u) : f42(x - 5u)) + 5u; }
__attribute__((noinline)) u32 f367(u32 x) { return f366(x) | f108(x + 18u); }
__attribute__((noinline)) u32 f368(u32 x) { return (x > 45u ? f348(x - 45u) : f38(x + 26u)) | 26u; }
__attribute__((noinline)) u32 f369(u32 x) { return f363(x) | f229(x + 14u); }
__attribute__((noinline)) u32 f370(u32 x) { return (x > 19u ? f368(x - 19u) : f0(x + 27u)) - 27u; }
__attribute__((noinline)) u32 f371(u32 x) { return (x > 180u ? f367(x - 180u) : f57(x | 4u)) - 4u; }
__attribute__((noinline)) u32 f372(u32 x) { return f362(x - 25u) & (x >> 6); }
__attribute__((noinline)) u32 f373(u32 x) { return f369(x) | f0(x + 28u); }
__attribute__((noinline)) u32 f374(u32 x) { return f345(x) | f0(x + 13u); }
__attribute__((noinline)) u32 f375(u32 x) { return (x > 131u ? f358(x - 131u) : f198(x | 25u)) + 25u; }
__attribute__((noinline)) u32 f376(u32 x) { return f369(x - 198u) ^ (x >> 3); }
// When x is above 167, f358 has bits 3 and 4 set, and the mask keeps bit 3 of them. The first arm
// can thus return only 8 or 12, never 0.
__attribute__((noinline)) u32 f377(u32 x) { return (x > 167u ? f358(x - 167u) : f0(x | 12u)) & 12u; }
__attribute__((noinline)) u32 f378(u32 x) { return (x > 151u ? f369(x - 151u) : f294(x | 27u)) - 27u; }
// For x from 85 to 211 f353 is asked for 1 to 127 and returns 0, so the result is 3. f398(84) uses
// this: f379(100) ^ 1 = 3 ^ 1 = 2. f424(84) then takes off f0(113) = 104 and wraps to 4294967194.
__attribute__((noinline)) u32 f379(u32 x) { return (x > 84u ? f353(x - 84u) : f202(x | 3u)) ^ 3u; }
__attribute__((noinline)) u32 f380(u32 x) { return f358(x) + f210(x + 2u); }
__attribute__((noinline)) u32 f381(u32 x) { return (x > 111u ? f363(x - 111u) : f109(x & 30u)) + 30u; }
__attribute__((noinline)) u32 f382(u32 x) { return f357(x) | f0(x + 17u); }
// Two effects meet here. The shift gives 0 for x below 64, and from 64 to 127 it leaves just bit
// 0. f383(64) is f356(37) & 1 = 6 & 1 = 0, and f383(128) is f356(101) & 2 = 2.
__attribute__((noinline)) u32 f383(u32 x) { return f356(x - 27u) & (x >> 6); }
__attribute__((noinline)) u32 f384(u32 x) { return f355(x) & f0(x + 19u); }
__attribute__((noinline)) u32 f385(u32 x) { return f365(x - 244u) - (x >> 1); }
__attribute__((noinline)) u32 f386(u32 x) { return f363(x) & f0(x + 7u); }
__attribute__((noinline)) u32 f387(u32 x) { return f360(x) - f97(x + 6u); }
__attribute__((noinline)) u32 f388(u32 x) { return (x > 184u ? f361(x - 184u) : f0(x - 26u)) & 26u; }
__attribute__((noinline)) u32 f389(u32 x) { return (x > 6u ? f367(x - 6u) : f183(x & 6u)) - 6u; }
__attribute__((noinline)) u32 f390(u32 x) { return f369(x) + f287(x + 9u); }
__attribute__((noinline)) u32 f391(u32 x) { return f361(x ^ 242u) | (x >> 1); }
__attribute__((noinline)) u32 f392(u32 x) { return (x > 219u ? f388(x - 219u) : f0(x & 5u)) + 5u; }
__attribute__((noinline)) u32 f393(u32 x) { return f388(x) - f0(x + 25u); }
__attribute__((noinline)) u32 f394(u32 x) { return f365(x) ^ f185(x + 26u); }
// The constant stretch of f379 shows through the subtraction: for x from 272 to 398 the result is
// 3 - 7, stored as 4294967292. In the second arm f176 receives only 0 to 7.
__attribute__((noinline)) u32 f395(u32 x) { return (x > 187u ? f379(x - 187u) : f176(x & 7u)) - 7u; }
__attribute__((noinline)) u32 f396(u32 x) { return (x > 20u ? f389(x - 20u) : f118(x + 18u)) & 18u; }
__attribute__((noinline)) u32 f397(u32 x) { return f390(x & 27u) + (x >> 6); }
__attribute__((noinline)) u32 f398(u32 x) { return f379(x + 16u) ^ (x >> 6); }
__attribute__((noinline)) u32 f399(u32 x) { return f382(x & 219u) & (x >> 2); }
// Below 64 the zero from f383 makes this function 0 regardless of f94. f401, f405 and f428 pass it
// masked, flipped or shifted arguments, and each has its own range of x in which that zero
// applies.
__attribute__((noinline)) u32 f400(u32 x) { return f383(x) & f94(x + 17u); }
// 27 touches only the low five bits, so an x below 64 stays below 64 after the XOR and f400
// returns 0; x >> 6 is 0 there too. f404 is 0 on the same range, and f403 is 23 for x from 58 to
// 120.
__attribute__((noinline)) u32 f401(u32 x) { return f400(x ^ 27u) | (x >> 6); }
__attribute__((noinline)) u32 f402(u32 x) { return f374(x & 143u) + (x >> 5); }
__attribute__((noinline)) u32 f403(u32 x) { return (x > 57u ? f401(x - 57u) : f171(x - 23u)) ^ 23u; }
__attribute__((noinline)) u32 f404(u32 x) { return f401(x) & f0(x + 14u); }
// 147 keeps bits 0, 1, 4 and 7. If bit 7 of x is clear, f400 sees a value below 64 and returns 0,
// so the result is minus x >> 4. f405(100) is 0 - 6, stored as 4294967290.
__attribute__((noinline)) u32 f405(u32 x) { return f400(x & 147u) - (x >> 4); }
__attribute__((noinline)) u32 f406(u32 x) { return f378(x + 41u) + (x >> 6); }
__attribute__((noinline)) u32 f407(u32 x) { return f386(x | 246u) + (x >> 1); }
__attribute__((noinline)) u32 f408(u32 x) { return f404(x & 134u) + (x >> 4); }
__attribute__((noinline)) u32 f409(u32 x) { return f390(x) | f406(x + 13u); }
__attribute__((noinline)) u32 f410(u32 x) { return f390(x ^ 4u) - (x >> 5); }
__attribute__((noinline)) u32 f411(u32 x) { return (x > 86u ? f399(x - 86u) : f370(x - 17u)) | 17u; }
__attribute__((noinline)) u32 f412(u32 x) { return f389(x ^ 107u) ^ (x >> 6); }
__attribute__((noinline)) u32 f413(u32 x) { return f391(x - 201u) ^ (x >> 6); }
__attribute__((noinline)) u32 f414(u32 x) { return (x > 153u ? f405(x - 153u) : f133(x & 17u)) - 17u; }
__attribute__((noinline)) u32 f415(u32 x) { return f413(x) & f159(x + 3u); }
__attribute__((noinline)) u32 f416(u32 x) { return f409(x ^ 173u) & (x >> 2); }
__attribute__((noinline)) u32 f417(u32 x) { return f389(x) + f257(x + 15u); }
// Adding the shift to an already wrapped value can bring it closer to zero or past it. f418(195)
// is f405(100) + 3 = -6 + 3, stored as 4294967293. For x below 95 the argument wraps before f405
// masks it.
__attribute__((noinline)) u32 f418(u32 x) { return f405(x - 95u) + (x >> 6); }
__attribute__((noinline)) u32 f419(u32 x) { return f415(x ^ 108u) - (x >> 2); }
__attribute__((noinline)) u32 f420(u32 x) { return f402(x + 144u) | (x >> 3); }
__attribute__((noinline)) u32 f421(u32 x) { return f392(x | 245u) ^ (x >> 3); }
__attribute__((noinline)) u32 f422(u32 x) { return f394(x - 246u) - (x >> 0); }
__attribute__((noinline)) u32 f423(u32 x) { return f422(x + 183u) ^ (x >> 3); }
__attribute__((noinline)) u32 f424(u32 x) { return f398(x) - f0(x + 29u); }
// XOR on a wrapped value changes just the named bits. f425(233) is f418(195) ^ 28, that is
// 0xFFFFFFFD ^ 0x1C = 0xFFFFFFE1. f430(233) ANDs it with f0(248) = 197 and gets back to a small
// number, 193.
__attribute__((noinline)) u32 f425(u32 x) { return (x > 38u ? f418(x - 38u) : f139(x + 28u)) ^ 28u; }
__attribute__((noinline)) u32 f426(u32 x) { return f407(x ^ 79u) & (x >> 3); }
__attribute__((noinline)) u32 f427(u32 x) { return f405(x) & f276(x + 19u); }
__attribute__((noinline)) u32 f428(u32 x) { return f400(x - 5u) & (x >> 3); }
// With f404 at 0 for x below 64, the result is the negated f0(x + 19). f429(5) is 0 - f0(24) =
// -29, stored as 4294967267, and f433(12) sets bit 3 of that to give 4294967275.
__attribute__((noinline)) u32 f429(u32 x) { return f404(x) - f0(x + 19u); }
__attribute__((noinline)) u32 f430(u32 x) { return f425(x) & f0(x + 15u); }
__attribute__((noinline)) u32 f431(u32 x) { return (x > 242u ? f415(x - 242u) : f75(x + 16u)) | 16u; }
__attribute__((noinline)) u32 f432(u32 x) { return (x > 42u ? f414(x - 42u) : f144(x ^ 2u)) | 2u; }
__attribute__((noinline)) u32 f433(u32 x) { return (x > 7u ? f429(x - 7u) : f10(x | 8u)) | 8u; }
__attribute__((noinline)) u32 f434(u32 x) { return f424(x) ^ f12(x + 11u); }
__attribute__((noinline)) u32 f435(u32 x) { return f406(x) | f434(x + 18u); }
__attribute__((noinline)) u32 f436(u32 x) { return (x > 43u ? f425(x - 43u) : f0(x ^ 12u)) & 12u; }
__attribute__((noinline)) u32 f437(u32 x) { return f426(x) - f276(x + 15u); }
__attribute__((noinline)) u32 f438(u32 x) { return (x > 219u ? f415(x - 219u) : f318(x ^ 29u)) | 29u; }
__attribute__((noinline)) u32 f439(u32 x) { return f426(x ^ 74u) - (x >> 1); }
__attribute__((noinline)) u32 f440(u32 x) { return (x > 180u ? f427(x - 180u) : f80(x - 11u)) + 11u; }
__attribute__((noinline)) u32 f441(u32 x) { return (x > 144u ? f432(x - 144u) : f245(x | 4u)) & 4u; }
__attribute__((noinline)) u32 f442(u32 x) { return (x > 128u ? f424(x - 128u) : f339(x - 13u)) | 13u; }
__attribute__((noinline)) u32 f443(u32 x) { return (x > 15u ? f440(x - 15u) : f236(x - 3u)) | 3u; }
__attribute__((noinline)) u32 f444(u32 x) { return f429(x) & f73(x + 1u); }
// The argument of f416 is at most 13, and that function ANDs with its argument shifted by two, so
// it can add only bits 0 and 1 to x. When bits 2 and 3 of x are clear it adds nothing, as in
// f445(2) = 2.
__attribute__((noinline)) u32 f445(u32 x) { return f416(x & 13u) | (x >> 0); }
__attribute__((noinline)) u32 f446(u32 x) { return (x > 130u ? f424(x - 130u) : f324(x | 4u)) - 4u; }
__attribute__((noinline)) u32 f447(u32 x) { return f418(x) ^ f0(x + 28u); }
// From 130 to 197 the argument of f428 is 1 to 68, where it is 0: either its shift by three gives
// 0, or f400 gets a value below 64. The result is then 17. f463(285) turns it into 17 ^ 8 = 25.
__attribute__((noinline)) u32 f448(u32 x) { return (x > 129u ? f428(x - 129u) : f0(x - 17u)) ^ 17u; }
__attribute__((noinline)) u32 f449(u32 x) { return (x > 206u ? f425(x - 206u) : f228(x ^ 10u)) ^ 10u; }
__attribute__((noinline)) u32 f450(u32 x) { return f442(x) + f152(x + 29u); }
__attribute__((noinline)) u32 f451(u32 x) { return (x > 12u ? f430(x - 12u) : f0(x + 30u)) & 30u; }
__attribute__((noinline)) u32 f452(u32 x) { return (x > 157u ? f432(x - 157u) : f329(x | 22u)) + 22u; }
__attribute__((noinline)) u32 f453(u32 x) { return f428(x - 224u) - (x >> 5); }
__attribute__((noinline)) u32 f454(u32 x) { return (x > 67u ? f443(x - 67u) : f388(x & 23u)) ^ 23u; }
// f455(373) is f448(150) + 14 = 17 + 14 = 31. The addition carries through all low bits, unlike
// the OR and XOR used by neighbours, so a change of one bit in f448 may change several bits here.
__attribute__((noinline)) u32 f455(u32 x) { return (x > 223u ? f448(x - 223u) : f223(x | 14u)) + 14u; }
__attribute__((noinline)) u32 f456(u32 x) { return f434(x) ^ f0(x + 30u); }
__attribute__((noinline)) u32 f457(u32 x) { return f449(x | 227u) ^ (x >> 6); }
__attribute__((noinline)) u32 f458(u32 x) { return f448(x) | f60(x + 5u); }
__attribute__((noinline)) u32 f459(u32 x) { return f443(x) + f95(x + 21u); }
// The parity of the chosen value, so 0 or 1. f460(6) is f0(5) & 1 = 9 & 1 = 1, and f460(5) is
// f0(4) & 1 = 6 & 1 = 0. At x = 0 the subtraction wraps, with no effect beyond the parity it
// yields.
__attribute__((noinline)) u32 f460(u32 x) { return (x > 234u ? f440(x - 234u) : f0(x - 1u)) & 1u; }
__attribute__((noinline)) u32 f461(u32 x) { return f450(x) + f237(x + 2u); }
__attribute__((noinline)) u32 f462(u32 x) { return f438(x + 17u) & (x >> 2); }
__attribute__((noinline)) u32 f463(u32 x) { return (x > 135u ? f448(x - 135u) : f0(x - 8u)) ^ 8u; }
__attribute__((noinline)) u32 f464(u32 x) { return f445(x) + f167(x + 3u); }
__attribute__((noinline)) u32 f465(u32 x) { return f444(x) ^ f438(x + 18u); }
__attribute__((noinline)) u32 f466(u32 x) { return f465(x) | f242(x + 3u); }
__attribute__((noinline)) u32 f467(u32 x) { return (x > 162u ? f452(x - 162u) : f390(x & 18u)) - 18u; }
__attribute__((noinline)) u32 f468(u32 x) { return f455(x ^ 136u) ^ (x >> 3); }
__attribute__((noinline)) u32 f469(u32 x) { return f458(x) - f282(x + 9u); }
__attribute__((noinline)) u32 f470(u32 x) { return f464(x + 11u) | (x >> 7); }
__attribute__((noinline)) u32 f471(u32 x) { return f454(x ^ 244u) - (x >> 0); }
__attribute__((noinline)) u32 f472(u32 x) { return f459(x & 119u) | (x >> 7); }
__attribute__((noinline)) u32 f473(u32 x) { return (x > 191u ? f456(x - 191u) : f401(x | 8u)) ^ 8u; }
__attribute__((noinline)) u32 f474(u32 x) { return f471(x & 23u) ^ (x >> 7); }
__attribute__((noinline)) u32 f475(u32 x) { return (x > 5u ? f446(x - 5u) : f206(x + 13u)) | 13u; }
// ANDing with a parity bit limits the result to 0 or 1. f476(14) is f460(14) & f106(22), where
// both are 1, so it is 1. From it follow f477(45) = 1 + 5 = 6 and f487(104) = 1 | 26 = 27.
__attribute__((noinline)) u32 f476(u32 x) { return f460(x) & f106(x + 8u); }
__attribute__((noinline)) u32 f477(u32 x) { return f476(x - 31u) + (x >> 3); }
__attribute__((noinline)) u32 f478(u32 x) { return f474(x | 131u) | (x >> 3); }
__attribute__((noinline)) u32 f479(u32 x) { return f457(x) ^ f47(x + 9u); }
__attribute__((noinline)) u32 f480(u32 x) { return f471(x ^ 112u) & (x >> 3); }
__attribute__((noinline)) u32 f481(u32 x) { return (x > 160u ? f464(x - 160u) : f0(x + 25u)) | 25u; }
__attribute__((noinline)) u32 f482(u32 x) { return f467(x) & f281(x + 22u); }
__attribute__((noinline)) u32 f483(u32 x) { return (x > 59u ? f481(x - 59u) : f379(x ^ 10u)) & 10u; }
__attribute__((noinline)) u32 f484(u32 x) { return f474(x ^ 117u) - (x >> 6); }
__attribute__((noinline)) u32 f485(u32 x) { return (x > 139u ? f474(x - 139u) : f0(x - 19u)) & 19u; }
__attribute__((noinline)) u32 f486(u32 x) { return f468(x | 89u) - (x >> 1); }
__attribute__((noinline)) u32 f487(u32 x) { return f476(x ^ 102u) | (x >> 2); }
__attribute__((noinline)) u32 f488(u32 x) { return (x > 56u ? f473(x - 56u) : f420(x | 27u)) + 27u; }
__attribute__((noinline)) u32 f489(u32 x) { return f481(x) & f0(x + 24u); }
__attribute__((noinline)) u32 f490(u32 x) { return f468(x & 144u) ^ (x >> 6); }
__attribute__((noinline)) u32 f491(u32 x) { return f465(x) + f0(x + 11u); }
__attribute__((noinline)) u32 f492(u32 x) { return (x > 245u ? f486(x - 245u) : f270(x - 16u)) ^ 16u; }
__attribute__((noinline)) u32 f493(u32 x) { return (x > 170u ? f488(x - 170u) : f0(x - 16u)) | 16u; }
__attribute__((noinline)) u32 f494(u32 x) { return f468(x) & f24(x + 15u); }
__attribute__((noinline)) u32 f495(u32 x) { return f483(x + 91u) + (x >> 6); }
__attribute__((noinline)) u32 f496(u32 x) { return (x > 177u ? f475(x - 177u) : f86(x ^ 12u)) | 12u; }
__attribute__((noinline)) u32 f497(u32 x) { return f475(x) & f296(x + 17u); }
__attribute__((noinline)) u32 f498(u32 x) { return f480(x & 202u) ^ (x >> 2); }
__attribute__((noinline)) u32 f499(u32 x) { return f474(x) ^ f466(x + 21u); }
__attribute__((noinline)) u32 f500(u32 x) { return f470(x - 150u) - (x >> 1); }
__attribute__((noinline)) u32 f501(u32 x) { return f490(x) ^ f0(x + 11u); }
__attribute__((noinline)) u32 f502(u32 x) { return (x > 235u ? f494(x - 235u) : f226(x & 26u)) - 26u; }
__attribute__((noinline)) u32 f503(u32 x) { return (x > 58u ? f489(x - 58u) : f0(x ^ 18u)) & 18u; }
__attribute__((noinline)) u32 f504(u32 x) { return f484(x | 236u) | (x >> 3); }
__attribute__((noinline)) u32 f505(u32 x) { return f501(x) | f303(x + 25u); }
__attribute__((noinline)) u32 f506(u32 x) { return f495(x) ^ f0(x + 25u); }
__attribute__((noinline)) u32 f507(u32 x) { return (x > 184u ? f488(x - 184u) : f252(x + 22u)) + 22u; }
__attribute__((noinline)) u32 f508(u32 x) { return (x > 7u ? f495(x - 7u) : f0(x - 4u)) + 4u; }
__attribute__((noinline)) u32 f509(u32 x) { return f490(x & 126u) | (x >> 4); }
__attribute__((noinline)) u32 f510(u32 x) { return (x > 233u ? f505(x - 233u) : f10(x & 23u)) ^ 23u; }
__attribute__((noinline)) u32 f511(u32 x) { return f489(x) + f78(x + 22u); }
__attribute__((noinline)) u32 f512(u32 x) { return f506(x - 92u) + (x >> 0); }
__attribute__((noinline)) u32 f513(u32 x) { return f512(x) - f267(x + 1u); }
__attribute__((noinline)) u32 f514(u32 x) { return (x > 29u ? f502(x - 29u) : f177(x + 6u)) | 6u; }
__attribute__((noinline)) u32 f515(u32 x) { return f501(x) ^ f454(x + 23u); }
__attribute__((noinline)) u32 f516(u32 x) { return (x > 120u ? f512(x - 120u) : f271(x & 15u)) & 15u; }
__attribute__((noinline)) u32 f517(u32 x) { return f512(x) + f0(x + 8u); }
__attribute__((noinline)) u32 f518(u32 x) { return f497(x - 159u) & (x >> 7); }
__attribute__((noinline)) u32 f519(u32 x) { return (x > 215u ? f500(x - 215u) : f0(x | 18u)) - 18u; }
__attribute__((noinline)) u32 f520(u32 x) { return f504(x & 142u) ^ (x >> 0); }
__attribute__((noinline)) u32 f521(u32 x) { return f494(x) & f343(x + 14u); }
__attribute__((noinline)) u32 f522(u32 x) { return f493(x + 133u) & (x >> 4); }
__attribute__((noinline)) u32 f523(u32 x) { return (x > 205u ? f493(x - 205u) : f0(x + 13u)) | 13u; }
// For x below 16 f522 returns 0 and f57 alone decides. f524(5) is then f57(28), which is f5(10) -
// 18 = (15 - 63) - 18, stored as 4294967230, so the second arm of f57 can wrap twice in a row.
__attribute__((noinline)) u32 f524(u32 x) { return f522(x) + f57(x + 23u); }
// f518 is 0 for arguments below 128, so the result is a flat 16 for x from 174 to 300. Beyond 300
// bits from f497 can join in, and at 173 or lower f0 takes over.
__attribute__((noinline)) u32 f525(u32 x) { return (x > 173u ? f518(x - 173u) : f0(x ^ 16u)) | 16u; }
__attribute__((noinline)) u32 f526(u32 x) { return f513(x & 148u) + (x >> 6); }
__attribute__((noinline)) u32 f527(u32 x) { return f504(x & 237u) + (x >> 7); }
__attribute__((noinline)) u32 f528(u32 x) { return f522(x & 246u) & (x >> 5); }
__attribute__((noinline)) u32 f529(u32 x) { return f519(x ^ 209u) ^ (x >> 2); }
__attribute__((noinline)) u32 f530(u32 x) { return f511(x) ^ f143(x + 7u); }
__attribute__((noinline)) u32 f531(u32 x) { return f521(x) ^ f0(x + 26u); }
__attribute__((noinline)) u32 f532(u32 x) { return f522(x) & f6(x + 22u); }
__attribute__((noinline)) u32 f533(u32 x) { return f515(x) ^ f0(x + 9u); }
__attribute__((noinline)) u32 f534(u32 x) { return f519(x - 62u) - (x >> 3); }
__attribute__((noinline)) u32 f535(u32 x) { return f526(x) | f257(x + 23u); }
__attribute__((noinline)) u32 f536(u32 x) { return f535(x) - f0(x + 4u); }
__attribute__((noinline)) u32 f537(u32 x) { return f507(x) & f503(x + 13u); }
__attribute__((noinline)) u32 f538(u32 x) { return f509(x) - f368(x + 12u); }
__attribute__((noinline)) u32 f539(u32 x) { return f513(x & 165u) ^ (x >> 6); }
__attribute__((noinline)) u32 f540(u32 x) { return f526(x | 115u) + (x >> 7); }
// While x is below 32 the shift in f528 makes that term 0, leaving f0(x + 5). f541(0) is 9 and
// f541(5) is 15. f543 reaches these by flipping bits: f543(38) is f541(0) & 19 = 9 & 19 = 1.
__attribute__((noinline)) u32 f541(u32 x) { return f528(x) | f0(x + 5u); }
__attribute__((noinline)) u32 f542(u32 x) { return (x > 159u ? f519(x - 159u) : f0(x ^ 13u)) - 13u; }
__attribute__((noinline)) u32 f543(u32 x) { return f541(x ^ 38u) & (x >> 1); }
__attribute__((noinline)) u32 f544(u32 x) { return f542(x) ^ f390(x + 3u); }
__attribute__((noinline)) u32 f545(u32 x) { return f534(x & 206u) + (x >> 2); }
// f546(229) is f525(200) + 14 = 16 + 14 = 30. f555 masks before it calls, and 228 passes its mask
// unchanged, so f555(228) is f546(228) - 7 = 30 - 7 = 23.
__attribute__((noinline)) u32 f546(u32 x) { return (x > 29u ? f525(x - 29u) : f461(x ^ 14u)) + 14u; }
__attribute__((noinline)) u32 f547(u32 x) { return f533(x | 212u) | (x >> 2); }
__attribute__((noinline)) u32 f548(u32 x) { return f530(x) | f520(x + 13u); }
__attribute__((noinline)) u32 f549(u32 x) { return f520(x) + f0(x + 7u); }
__attribute__((noinline)) u32 f550(u32 x) { return f548(x) & f0(x + 13u); }
__attribute__((noinline)) u32 f551(u32 x) { return (x > 205u ? f542(x - 205u) : f392(x - 23u)) + 23u; }
__attribute__((noinline)) u32 f552(u32 x) { return (x > 75u ? f523(x - 75u) : f304(x + 8u)) ^ 8u; }
__attribute__((noinline)) u32 f553(u32 x) { return (x > 88u ? f535(x - 88u) : f0(x - 25u)) + 25u; }
__attribute__((noinline)) u32 f554(u32 x) { return (x > 222u ? f527(x - 222u) : f0(x - 22u)) & 22u; }
__attribute__((noinline)) u32 f555(u32 x) { return f546(x & 230u) - (x >> 5); }
__attribute__((noinline)) u32 f556(u32 x) { return f552(x) - f276(x + 19u); }
__attribute__((noinline)) u32 f557(u32 x) { return (x > 199u ? f542(x - 199u) : f134(x + 25u)) | 25u; }
__attribute__((noinline)) u32 f558(u32 x) { return f546(x) ^ f330(x + 20u); }
__attribute__((noinline)) u32 f559(u32 x) { return (x > 68u ? f543(x - 68u) : f30(x - 6u)) & 6u; }
__attribute__((noinline)) u32 f560(u32 x) { return f549(x) & f269(x + 13u); }
__attribute__((noinline)) u32 f561(u32 x) { return f554(x) - f1(x + 1u); }
__attribute__((noinline)) u32 f562(u32 x) { return f548(x ^ 111u) | (x >> 7); }
__attribute__((noinline)) u32 f563(u32 x) { return f556(x) - f485(x + 22u); }
__attribute__((noinline)) u32 f564(u32 x) { return (x > 186u ? f551(x - 186u) : f320(x | 24u)) & 24u; }
__attribute__((noinline)) u32 f565(u32 x) { return (x > 33u ? f554(x - 33u) : f207(x & 20u)) ^ 20u; }
__attribute__((noinline)) u32 f566(u32 x) { return (x > 140u ? f537(x - 140u) : f187(x ^ 24u)) & 24u; }
__attribute__((noinline)) u32 f567(u32 x) { return f558(x) ^ f59(x + 4u); }
__attribute__((noinline)) u32 f568(u32 x) { return f559(x) | f0(x + 9u); }
__attribute__((noinline)) u32 f569(u32 x) { return (x > 122u ? f542(x - 122u) : f26(x + 8u)) + 8u; }
__attribute__((noinline)) u32 f570(u32 x) { return f545(x - 42u) ^ (x >> 2); }
__attribute__((noinline)) u32 f571(u32 x) { return (x > 221u ? f560(x - 221u) : f0(x + 12u)) - 12u; }
__attribute__((noinline)) u32 f572(u32 x) { return f562(x & 227u) & (x >> 6); }
__attribute__((noinline)) u32 f573(u32 x) { return (x > 84u ? f570(x - 84u) : f552(x | 10u)) - 10u; }
__attribute__((noinline)) u32 f574(u32 x) { return (x > 113u ? f557(x - 113u) : f11(x - 16u)) | 16u; }
__attribute__((noinline)) u32 f575(u32 x) { return f574(x) ^ f522(x + 2u); }
__attribute__((noinline)) u32 f576(u32 x) { return f565(x) + f99(x + 26u); }
__attribute__((noinline)) u32 f577(u32 x) { return (x > 101u ? f566(x - 101u) : f286(x | 30u)) | 30u; }
__attribute__((noinline)) u32 f578(u32 x) { return (x > 21u ? f563(x - 21u) : f0(x + 4u)) | 4u; }
__attribute__((noinline)) u32 f579(u32 x) { return (x > 245u ? f551(x - 245u) : f0(x | 5u)) ^ 5u; }
__attribute__((noinline)) u32 f580(u32 x) { return f563(x) - f235(x + 5u); }
__attribute__((noinline)) u32 f581(u32 x) { return f562(x) ^ f218(x + 1u); }
__attribute__((noinline)) u32 f582(u32 x) { return (x > 30u ? f556(x - 30u) : f139(x + 29u)) & 29u; }
__attribute__((noinline)) u32 f583(u32 x) { return f557(x + 47u) - (x >> 4); }
__attribute__((noinline)) u32 f584(u32 x) { return (x > 109u ? f564(x - 109u) : f0(x + 25u)) + 25u; }
__attribute__((noinline)) u32 f585(u32 x) { return f556(x | 86u) ^ (x >> 0); }
__attribute__((noinline)) u32 f586(u32 x) { return f585(x - 127u) | (x >> 2); }
// In the second arm x is at most 108, so x ^ 30 cannot exceed 127 and f75 returns 0. The result is
// 30 for every such x. The bound matters: f75 is 0 only up to 158.
__attribute__((noinline)) u32 f587(u32 x) { return (x > 108u ? f581(x - 108u) : f75(x ^ 30u)) | 30u; }
__attribute__((noinline)) u32 f588(u32 x) { return f563(x + 232u) & (x >> 6); }
__attribute__((noinline)) u32 f589(u32 x) { return f563(x - 132u) ^ (x >> 2); }
__attribute__((noinline)) u32 f590(u32 x) { return f577(x) ^ f172(x + 24u); }
__attribute__((noinline)) u32 f591(u32 x) { return f582(x + 119u) & (x >> 3); }
__attribute__((noinline)) u32 f592(u32 x) { return f569(x | 128u) - (x >> 4); }
__attribute__((noinline)) u32 f593(u32 x) { return f574(x ^ 156u) ^ (x >> 4); }
__attribute__((noinline)) u32 f594(u32 x) { return f586(x) | f531(x + 25u); }
// Both arms have a stretch where the callee is 0 and 14 is left: x from 14 to 77 through f383, and
// from 235 to 297 through f572. Below 14 the subtraction wraps, so that stretch does not reach
// down to 0.
__attribute__((noinline)) u32 f595(u32 x) { return (x > 234u ? f572(x - 234u) : f383(x - 14u)) + 14u; }
__attribute__((noinline)) u32 f596(u32 x) { return f574(x) ^ f360(x + 28u); }
__attribute__((noinline)) u32 f597(u32 x) { return f579(x - 65u) & (x >> 5); }
__attribute__((noinline)) u32 f598(u32 x) { return (x > 152u ? f593(x - 152u) : f309(x + 13u)) ^ 13u; }
__attribute__((noinline)) u32 f599(u32 x) { return f585(x - 22u) | (x >> 2); }
__attribute__((noinline)) u32 f600(u32 x) { return f573(x) ^ f0(x + 23u); }
__attribute__((noinline)) u32 f601(u32 x) { return f600(x | 79u) + (x >> 0); }
__attribute__((noinline)) u32 f602(u32 x) { return f592(x) + f333(x + 7u); }
__attribute__((noinline)) u32 f603(u32 x) { return (x > 4u ? f575(x - 4u) : f567(x | 8u)) | 8u; }
__attribute__((noinline)) u32 f604(u32 x) { return f589(x) - f35(x + 14u); }
__attribute__((noinline)) u32 f605(u32 x) { return f579(x - 32u) + (x >> 5); }
__attribute__((noinline)) u32 f606(u32 x) { return f593(x | 24u) & (x >> 6); }
__attribute__((noinline)) u32 f607(u32 x) { return f586(x) + f0(x + 10u); }
__attribute__((noinline)) u32 f608(u32 x) { return (x > 200u ? f598(x - 200u) : f135(x + 11u)) ^ 11u; }
// f609(50) is f595(50) & f0(67) = 14 & 86 = 6. On the stretch where f595 is 14, results are
// limited to its three bits, whatever f0 adds. f613(68) reads the same f595(50) and masks it to
// 12.
__attribute__((noinline)) u32 f609(u32 x) { return f595(x) & f0(x + 17u); }
__attribute__((noinline)) u32 f610(u32 x) { return f582(x ^ 191u) - (x >> 2); }
__attribute__((noinline)) u32 f611(u32 x) { return f595(x) & f172(x + 19u); }
__attribute__((noinline)) u32 f612(u32 x) { return (x > 206u ? f585(x - 206u) : f0(x + 14u)) | 14u; }
__attribute__((noinline)) u32 f613(u32 x) { return (x > 18u ? f595(x - 18u) : f216(x - 12u)) & 12u; }
__attribute__((noinline)) u32 f614(u32 x) { return f589(x | 168u) | (x >> 7); }
__attribute__((noinline)) u32 f615(u32 x) { return f593(x ^ 28u) & (x >> 2); }
__attribute__((noinline)) u32 f616(u32 x) { return (x > 126u ? f604(x - 126u) : f595(x ^ 1u)) | 1u; }
__attribute__((noinline)) u32 f617(u32 x) { return f592(x | 46u) & (x >> 7); }
__attribute__((noinline)) u32 f618(u32 x) { return f608(x) + f168(x + 8u); }
__attribute__((noinline)) u32 f619(u32 x) { return f615(x) & f361(x + 8u); }
__attribute__((noinline)) u32 f620(u32 x) { return (x > 7u ? f603(x - 7u) : f0(x - 15u)) | 15u; }
__attribute__((noinline)) u32 f621(u32 x) { return f612(x & 225u) ^ (x >> 3); }
__attribute__((noinline)) u32 f622(u32 x) { return f593(x + 92u) & (x >> 6); }
__attribute__((noinline)) u32 f623(u32 x) { return f621(x) + f229(x + 12u); }
__attribute__((noinline)) u32 f624(u32 x) { return (x > 202u ? f601(x - 202u) : f318(x + 5u)) & 5u; }
__attribute__((noinline)) u32 f625(u32 x) { return f621(x + 46u) - (x >> 6); }
__attribute__((noinline)) u32 f626(u32 x) { return f610(x + 60u) ^ (x >> 6); }
__attribute__((noinline)) u32 f627(u32 x) { return f609(x) + f92(x + 27u); }
__attribute__((noinline)) u32 f628(u32 x) { return f613(x) + f483(x + 26u); }
__attribute__((noinline)) u32 f629(u32 x) { return f618(x ^ 241u) - (x >> 4); }
__attribute__((noinline)) u32 f630(u32 x) { return f629(x - 32u) | (x >> 7); }
__attribute__((noinline)) u32 f631(u32 x) { return f627(x | 53u) & (x >> 3); }
__attribute__((noinline)) u32 f632(u32 x) { return (x > 207u ? f603(x - 207u) : f299(x | 14u)) + 14u; }
__attribute__((noinline)) u32 f633(u32 x) { return (x > 19u ? f630(x - 19u) : f0(x ^ 14u)) | 14u; }
__attribute__((noinline)) u32 f634(u32 x) { return f623(x) - f232(x + 3u); }
__attribute__((noinline)) u32 f635(u32 x) { return f613(x) - f409(x + 19u); }
__attribute__((noinline)) u32 f636(u32 x) { return f606(x | 86u) | (x >> 3); }
__attribute__((noinline)) u32 f637(u32 x) { return f615(x - 76u) ^ (x >> 1); }
__attribute__((noinline)) u32 f638(u32 x) { return f615(x + 153u) - (x >> 1); }
__attribute__((noinline)) u32 f639(u32 x) { return (x > 7u ? f623(x - 7u) : f166(x + 14u)) | 14u; }
__attribute__((noinline)) u32 f640(u32 x) { return f630(x) & f352(x + 25u); }
__attribute__((noinline)) u32 f641(u32 x) { return f636(x) - f0(x + 29u); }
__attribute__((noinline)) u32 f642(u32 x) { return (x > 215u ? f629(x - 215u) : f0(x & 17u)) + 17u; }
__attribute__((noinline)) u32 f643(u32 x) { return f630(x ^ 154u) | (x >> 0); }
__attribute__((noinline)) u32 f644(u32 x) { return (x > 70u ? f632(x - 70u) : f576(x | 5u)) + 5u; }
__attribute__((noinline)) u32 f645(u32 x) { return (x > 2u ? f635(x - 2u) : f441(x ^ 11u)) | 11u; }
// Both arms return with bits 0 and 1 set. Up to 246 the same bits also go into the argument, so
// four neighbouring inputs, such as 20 to 23, all reach f0 as 23 and give 31.
__attribute__((noinline)) u32 f646(u32 x) { return (x > 246u ? f640(x - 246u) : f0(x | 3u)) | 3u; }
// The OR with 20 happens before the call, so f646 never sees less than 20. f647(5) becomes
// f646(21) | 1 = 31 | 1 = 31. f664(157) adds 30 to that and returns 61.
__attribute__((noinline)) u32 f647(u32 x) { return f646(x | 20u) | (x >> 2); }
__attribute__((noinline)) u32 f648(u32 x) { return f628(x) + f593(x + 13u); }
__attribute__((noinline)) u32 f649(u32 x) { return f623(x) | f513(x + 6u); }
__attribute__((noinline)) u32 f650(u32 x) { return (x > 35u ? f636(x - 35u) : f445(x - 20u)) + 20u; }
__attribute__((noinline)) u32 f651(u32 x) { return f650(x) ^ f0(x + 8u); }
__attribute__((noinline)) u32 f652(u32 x) { return (x > 181u ? f651(x - 181u) : f620(x - 12u)) - 12u; }
__attribute__((noinline)) u32 f653(u32 x) { return f623(x + 188u) ^ (x >> 3); }
__attribute__((noinline)) u32 f654(u32 x) { return f631(x - 230u) & (x >> 4); }
// 249 clears bits 1 and 2 along with everything above bit 7. The only masked values at or below
// the limit of 7 in f639 are 0 and 1, so its second arm is entered from here with just those two.
__attribute__((noinline)) u32 f655(u32 x) { return f639(x & 249u) | (x >> 6); }
__attribute__((noinline)) u32 f656(u32 x) { return (x > 196u ? f649(x - 196u) : f521(x & 9u)) & 9u; }
__attribute__((noinline)) u32 f657(u32 x) { return f649(x - 35u) ^ (x >> 5); }
__attribute__((noinline)) u32 f658(u32 x) { return (x > 30u ? f635(x - 30u) : f0(x | 2u)) - 2u; }
__attribute__((noinline)) u32 f659(u32 x) { return (x > 12u ? f650(x - 12u) : f60(x + 13u)) & 13u; }
__attribute__((noinline)) u32 f660(u32 x) { return (x > 176u ? f654(x - 176u) : f598(x ^ 15u)) - 15u; }
__attribute__((noinline)) u32 f661(u32 x) { return f644(x) | f654(x + 25u); }
__attribute__((noinline)) u32 f662(u32 x) { return f638(x & 175u) + (x >> 3); }
__attribute__((noinline)) u32 f663(u32 x) { return f633(x ^ 236u) ^ (x >> 0); }
__attribute__((noinline)) u32 f664(u32 x) { return (x > 152u ? f647(x - 152u) : f0(x ^ 30u)) + 30u; }
__attribute__((noinline)) u32 f665(u32 x) { return f662(x - 45u) & (x >> 0); }
__attribute__((noinline)) u32 f666(u32 x) { return f647(x + 19u) & (x >> 4); }
__attribute__((noinline)) u32 f667(u32 x) { return f658(x | 207u) | (x >> 3); }
__attribute__((noinline)) u32 f668(u32 x) { return f657(x) - f653(x + 28u); }
__attribute__((noinline)) u32 f669(u32 x) { return f640(x | 160u) & (x >> 0); }
__attribute__((noinline)) u32 f670(u32 x) { return (x > 54u ? f667(x - 54u) : f614(x | 15u)) + 15u; }
__attribute__((noinline)) u32 f671(u32 x) { return f651(x) - f0(x + 19u); }
__attribute__((noinline)) u32 f672(u32 x) { return f644(x | 148u) + (x >> 2); }
__attribute__((noinline)) u32 f673(u32 x) { return (x > 206u ? f662(x - 206u) : f365(x - 2u)) & 2u; }
__attribute__((noinline)) u32 f674(u32 x) { return f650(x) & f308(x + 11u); }
__attribute__((noinline)) u32 f675(u32 x) { return (x > 75u ? f658(x - 75u) : f0(x | 11u)) & 11u; }
__attribute__((noinline)) u32 f676(u32 x) { return (x > 17u ? f654(x - 17u) : f366(x - 14u)) - 14u; }
__attribute__((noinline)) u32 f677(u32 x) { return f666(x + 190u) - (x >> 5); }
__attribute__((noinline)) u32 f678(u32 x) { return f655(x & 216u) & (x >> 3); }
__attribute__((noinline)) u32 f679(u32 x) { return f675(x) ^ f639(x + 20u); }
__attribute__((noinline)) u32 f680(u32 x) { return (x > 16u ? f660(x - 16u) : f275(x | 15u)) + 15u; }
__attribute__((noinline)) u32 f681(u32 x) { return (x > 56u ? f672(x - 56u) : f97(x - 6u)) | 6u; }
__attribute__((noinline)) u32 f682(u32 x) { return f665(x) - f680(x + 18u); }
__attribute__((noinline)) u32 f683(u32 x) { return f655(x & 124u) ^ (x >> 4); }
__attribute__((noinline)) u32 f684(u32 x) { return (x > 150u ? f676(x - 150u) : f0(x ^ 1u)) + 1u; }
__attribute__((noinline)) u32 f685(u32 x) { return f670(x | 127u) - (x >> 1); }
__attribute__((noinline)) u32 f686(u32 x) { return (x > 174u ? f676(x - 174u) : f478(x - 4u)) ^ 4u; }
__attribute__((noinline)) u32 f687(u32 x) { return f670(x) & f592(x + 14u); }
__attribute__((noinline)) u32 f688(u32 x) { return f685(x | 90u) - (x >> 3); }
__attribute__((noinline)) u32 f689(u32 x) { return f665(x & 26u) | (x >> 3); }
__attribute__((noinline)) u32 f690(u32 x) { return f675(x) & f50(x + 20u); }
__attribute__((noinline)) u32 f691(u32 x) { return f670(x ^ 57u) + (x >> 1); }
__attribute__((noinline)) u32 f692(u32 x) { return f677(x - 95u) - (x >> 2); }
__attribute__((noinline)) u32 f693(u32 x) { return (x > 8u ? f680(x - 8u) : f474(x & 12u)) & 12u; }
__attribute__((noinline)) u32 f694(u32 x) { return f665(x) ^ f128(x + 11u); }
__attribute__((noinline)) u32 f695(u32 x) { return f669(x) & f508(x + 4u); }
__attribute__((noinline)) u32 f696(u32 x) { return f667(x ^ 218u) + (x >> 6); }
__attribute__((noinline)) u32 f697(u32 x) { return f676(x) + f2(x + 30u); }
__attribute__((noinline)) u32 f698(u32 x) { return f669(x) + f443(x + 20u); }
__attribute__((noinline)) u32 f699(u32 x) { return f686(x - 114u) | (x >> 4); }
__attribute__((noinline)) u32 f700(u32 x) { return (x > 1u ? f677(x - 1u) : f271(x & 18u)) | 18u; }
__attribute__((noinline)) u32 f701(u32 x) { return f678(x | 243u) ^ (x >> 5); }
// Two masks in series leave little: in the first arm f675 returns bits of 11 and this one keeps
// bits of 18, which share only bit 1. The result is 0 or 2 there; f702(63) is f675(5) & 18 = 1 &
// 18 = 0.
__attribute__((noinline)) u32 f702(u32 x) { return (x > 58u ? f675(x - 58u) : f288(x + 18u)) & 18u; }
__attribute__((noinline)) u32 f703(u32 x) { return (x > 136u ? f684(x - 136u) : f51(x + 4u)) | 4u; }
__attribute__((noinline)) u32 f704(u32 x) { return (x > 61u ? f686(x - 61u) : f0(x + 6u)) | 6u; }
__attribute__((noinline)) u32 f705(u32 x) { return f681(x) + f0(x + 5u); }
__attribute__((noinline)) u32 f706(u32 x) { return (x > 213u ? f701(x - 213u) : f0(x | 16u)) + 16u; }
__attribute__((noinline)) u32 f707(u32 x) { return f677(x - 7u) & (x >> 4); }
__attribute__((noinline)) u32 f708(u32 x) { return (x > 103u ? f696(x - 103u) : f147(x & 16u)) + 16u; }
__attribute__((noinline)) u32 f709(u32 x) { return (x > 126u ? f706(x - 126u) : f678(x ^ 29u)) | 29u; }
__attribute__((noinline)) u32 f710(u32 x) { return f705(x) + f0(x + 12u); }
__attribute__((noinline)) u32 f711(u32 x) { return f705(x) | f449(x + 10u); }
__attribute__((noinline)) u32 f712(u32 x) { return (x > 78u ? f706(x - 78u) : f278(x & 20u)) + 20u; }
__attribute__((noinline)) u32 f713(u32 x) { return (x > 130u ? f711(x - 130u) : f0(x ^ 20u)) & 20u; }
__attribute__((noinline)) u32 f714(u32 x) { return f701(x | 21u) | (x >> 1); }
__attribute__((noinline)) u32 f715(u32 x) { return f708(x | 118u) + (x >> 1); }
__attribute__((noinline)) u32 f716(u32 x) { return f704(x + 175u) ^ (x >> 7); }
__attribute__((noinline)) u32 f717(u32 x) { return (x > 28u ? f703(x - 28u) : f435(x + 5u)) + 5u; }
__attribute__((noinline)) u32 f718(u32 x) { return (x > 142u ? f690(x - 142u) : f0(x ^ 22u)) - 22u; }
__attribute__((noinline)) u32 f719(u32 x) { return f707(x & 147u) + (x >> 5); }
__attribute__((noinline)) u32 f720(u32 x) { return f696(x ^ 217u) & (x >> 0); }
__attribute__((noinline)) u32 f721(u32 x) { return f699(x | 144u) & (x >> 4); }
__attribute__((noinline)) u32 f722(u32 x) { return f707(x + 106u) | (x >> 1); }
// The result holds only bits set both in x and in 20, so it is 0, 4, 16 or 20. f723(5) calls
// f713(93), which takes f0(73) & 20 = 94 & 20 = 20, and the AND with 5 leaves 4.
__attribute__((noinline)) u32 f723(u32 x) { return f713(x ^ 88u) & (x >> 0); }
__attribute__((noinline)) u32 f724(u32 x) { return f723(x) & f0(x + 9u); }
__attribute__((noinline)) u32 f725(u32 x) { return f703(x) & f0(x + 24u); }
__attribute__((noinline)) u32 f726(u32 x) { return f701(x) + f0(x + 1u); }
__attribute__((noinline)) u32 f727(u32 x) { return f720(x ^ 150u) ^ (x >> 4); }
__attribute__((noinline)) u32 f728(u32 x) { return f701(x | 37u) - (x >> 5); }
__attribute__((noinline)) u32 f729(u32 x) { return (x > 1u ? f710(x - 1u) : f0(x ^ 27u)) & 27u; }
__attribute__((noinline)) u32 f730(u32 x) { return f729(x) + f237(x + 20u); }
__attribute__((noinline)) u32 f731(u32 x) { return (x > 165u ? f720(x - 165u) : f253(x ^ 13u)) ^ 13u; }
__attribute__((noinline)) u32 f732(u32 x) { return (x > 112u ? f702(x - 112u) : f120(x & 5u)) - 5u; }
__attribute__((noinline)) u32 f733(u32 x) { return (x > 10u ? f731(x - 10u) : f566(x ^ 22u)) & 22u; }
__attribute__((noinline)) u32 f734(u32 x) { return f723(x) + f126(x + 15u); }
__attribute__((noinline)) u32 f735(u32 x) { return (x > 238u ? f705(x - 238u) : f530(x | 15u)) ^ 15u; }
__attribute__((noinline)) u32 f736(u32 x) { return f708(x ^ 72u) + (x >> 3); }
__attribute__((noinline)) u32 f737(u32 x) { return (x > 184u ? f728(x - 184u) : f536(x & 6u)) & 6u; }
__attribute__((noinline)) u32 f738(u32 x) { return (x > 37u ? f733(x - 37u) : f627(x & 10u)) | 10u; }
__attribute__((noinline)) u32 f739(u32 x) { return (x > 188u ? f731(x - 188u) : f282(x & 4u)) - 4u; }
__attribute__((noinline)) u32 f740(u32 x) { return f718(x) | f213(x + 10u); }
__attribute__((noinline)) u32 f741(u32 x) { return (x > 141u ? f734(x - 141u) : f0(x - 6u)) ^ 6u; }
__attribute__((noinline)) u32 f742(u32 x) { return f727(x | 160u) | (x >> 6); }
__attribute__((noinline)) u32 f743(u32 x) { return f716(x) ^ f605(x + 23u); }
// f737 allows only bits 1 and 2, so the result is 0, 2, 4 or 6 whatever f649 returns. That leaves
// the first arm of f758 with four outcomes after its XOR with 18: 18, 16, 22 and 20.
__attribute__((noinline)) u32 f744(u32 x) { return f737(x) & f649(x + 18u); }
__attribute__((noinline)) u32 f745(u32 x) { return f717(x) | f0(x + 23u); }
__attribute__((noinline)) u32 f746(u32 x) { return f739(x) - f170(x + 17u); }
__attribute__((noinline)) u32 f747(u32 x) { return (x > 46u ? f722(x - 46u) : f157(x ^ 26u)) ^ 26u; }
__attribute__((noinline)) u32 f748(u32 x) { return (x > 23u ? f734(x - 23u) : f299(x | 21u)) + 21u; }
__attribute__((noinline)) u32 f749(u32 x) { return f725(x) ^ f0(x + 3u); }
__attribute__((noinline)) u32 f750(u32 x) { return f731(x | 158u) & (x >> 2); }
__attribute__((noinline)) u32 f751(u32 x) { return f746(x) - f434(x + 7u); }
__attribute__((noinline)) u32 f752(u32 x) { return f739(x) | f603(x + 30u); }
__attribute__((noinline)) u32 f753(u32 x) { return f732(x) ^ f453(x + 7u); }
__attribute__((noinline)) u32 f754(u32 x) { return f735(x | 120u) ^ (x >> 4); }
__attribute__((noinline)) u32 f755(u32 x) { return f744(x) - f0(x + 23u); }
__attribute__((noinline)) u32 f756(u32 x) { return (x > 112u ? f739(x - 112u) : f0(x - 16u)) & 16u; }
__attribute__((noinline)) u32 f757(u32 x) { return f735(x | 101u) & (x >> 5); }
__attribute__((noinline)) u32 f758(u32 x) { return (x > 112u ? f744(x - 112u) : f0(x ^ 18u)) ^ 18u; }
__attribute__((noinline)) u32 f759(u32 x) { return f735(x + 4u) - (x >> 1); }
__attribute__((noinline)) u32 f760(u32 x) { return f755(x | 27u) + (x >> 3); }
__attribute__((noinline)) u32 f761(u32 x) { return (x > 101u ? f741(x - 101u) : f54(x | 11u)) | 11u; }
__attribute__((noinline)) u32 f762(u32 x) { return (x > 62u ? f752(x - 62u) : f0(x + 19u)) + 19u; }
__attribute__((noinline)) u32 f763(u32 x) { return f752(x) | f381(x + 16u); }
__attribute__((noinline)) u32 f764(u32 x) { return f749(x | 126u) - (x >> 1); }
__attribute__((noinline)) u32 f765(u32 x) { return (x > 62u ? f753(x - 62u) : f628(x ^ 2u)) - 2u; }
// x & 3 keeps f748 in its second arm, where f299 is called with 21 or 23 and can return only 0 or
// 2. The term is thus 21 or 23 for every x, and the subtraction begins to wrap once x >> 7 exceeds
// it.
__attribute__((noinline)) u32 f766(u32 x) { return f748(x & 3u) - (x >> 7); }
__attribute__((noinline)) u32 f767(u32 x) { return f747(x) ^ f493(x + 7u); }
__attribute__((noinline)) u32 f768(u32 x) { return f740(x + 27u) + (x >> 4); }
__attribute__((noinline)) u32 f769(u32 x) { return f740(x) | f200(x + 9u); }
__attribute__((noinline)) u32 f770(u32 x) { return f744(x | 160u) & (x >> 0); }
__attribute__((noinline)) u32 f771(u32 x) { return f763(x & 111u) ^ (x >> 2); }
__attribute__((noinline)) u32 f772(u32 x) { return f766(x + 220u) & (x >> 5); }
__attribute__((noinline)) u32 f773(u32 x) { return (x > 73u ? f748(x - 73u) : f259(x - 1u)) | 1u; }
__attribute__((noinline)) u32 f774(u32 x) { return f765(x) + f10(x + 13u); }
__attribute__((noinline)) u32 f775(u32 x) { return f766(x | 84u) - (x >> 7); }
__attribute__((noinline)) u32 f776(u32 x) { return f762(x ^ 217u) - (x >> 5); }
__attribute__((noinline)) u32 f777(u32 x) { return f772(x) & f524(x + 5u); }
__attribute__((noinline)) u32 f778(u32 x) { return (x > 82u ? f776(x - 82u) : f253(x & 20u)) | 20u; }
__attribute__((noinline)) u32 f779(u32 x) { return f770(x) + f532(x + 12u); }
__attribute__((noinline)) u32 f780(u32 x) { return f765(x & 77u) | (x >> 6); }
__attribute__((noinline)) u32 f781(u32 x) { return f774(x + 162u) | (x >> 5); }
__attribute__((noinline)) u32 f782(u32 x) { return f779(x) - f25(x + 30u); }
__attribute__((noinline)) u32 f783(u32 x) { return (x > 127u ? f776(x - 127u) : f751(x ^ 22u)) + 22u; }
__attribute__((noinline)) u32 f784(u32 x) { return f778(x) ^ f461(x + 1u); }
__attribute__((noinline)) u32 f785(u32 x) { return f771(x & 155u) & (x >> 6); }
__attribute__((noinline)) u32 f786(u32 x) { return f763(x) | f192(x + 17u); }
__attribute__((noinline)) u32 f787(u32 x) { return f770(x) | f577(x + 21u); }
__attribute__((noinline)) u32 f788(u32 x) { return (x > 94u ? f784(x - 94u) : f0(x ^ 29u)) + 29u; }
__attribute__((noinline)) u32 f789(u32 x) { return f787(x + 150u) - (x >> 4); }
__attribute__((noinline)) u32 f790(u32 x) { return f780(x - 112u) | (x >> 4); }
__attribute__((noinline)) u32 f791(u32 x) { return f766(x) - f713(x + 29u); }
__attribute__((noinline)) u32 f792(u32 x) { return (x > 110u ? f772(x - 110u) : f68(x + 19u)) & 19u; }
__attribute__((noinline)) u32 f793(u32 x) { return (x > 115u ? f781(x - 115u) : f0(x | 22u)) & 22u; }
__attribute__((noinline)) u32 f794(u32 x) { return f773(x) & f274(x + 8u); }
__attribute__((noinline)) u32 f795(u32 x) { return f776(x & 168u) ^ (x >> 0); }
// For x up to 20 the subtraction of 26 always wraps. f796(20) takes f0(4294967290) = 0xC0000003
// and adds 26, giving 0xC000001D. A guard limit of 26 or more would let some inputs through
// unwrapped and alter those results.
__attribute__((noinline)) u32 f796(u32 x) { return (x > 20u ? f794(x - 20u) : f0(x - 26u)) + 26u; }
__attribute__((noinline)) u32 f797(u32 x) { return f795(x & 89u) & (x >> 5); }
__attribute__((noinline)) u32 f798(u32 x) { return f796(x) | f96(x + 13u); }
__attribute__((noinline)) u32 f799(u32 x) { return f795(x) | f0(x + 22u); }
__attribute__((noinline)) u32 f800(u32 x) { return f794(x) | f594(x + 19u); }
__attribute__((noinline)) u32 f801(u32 x) { return f800(x) & f70(x + 19u); }
__attribute__((noinline)) u32 f802(u32 x) { return f795(x) + f613(x + 12u); }
__attribute__((noinline)) u32 f803(u32 x) { return (x > 133u ? f787(x - 133u) : f780(x ^ 21u)) & 21u; }
__attribute__((noinline)) u32 f804(u32 x) { return (x > 62u ? f782(x - 62u) : f481(x + 15u)) - 15u; }
__attribute__((noinline)) u32 f805(u32 x) { return f793(x + 65u) | (x >> 7); }
__attribute__((noinline)) u32 f806(u32 x) { return f796(x) & f755(x + 13u); }
__attribute__((noinline)) u32 f807(u32 x) { return f798(x) ^ f697(x + 12u); }
__attribute__((noinline)) u32 f808(u32 x) { return f799(x) - f91(x + 4u); }
__attribute__((noinline)) u32 f809(u32 x) { return f790(x ^ 78u) ^ (x >> 4); }
__attribute__((noinline)) u32 f810(u32 x) { return (x > 204u ? f792(x - 204u) : f297(x - 26u)) - 26u; }
__attribute__((noinline)) u32 f811(u32 x) { return f786(x) - f211(x + 4u); }
__attribute__((noinline)) u32 f812(u32 x) { return f811(x) + f172(x + 15u); }
__attribute__((noinline)) u32 f813(u32 x) { return f801(x) + f637(x + 1u); }
__attribute__((noinline)) u32 f814(u32 x) { return f784(x ^ 162u) - (x >> 3); }
__attribute__((noinline)) u32 f815(u32 x) { return f806(x) ^ f423(x + 24u); }
// Adding 11 can carry a wrapped value back across zero. For x = 10 and x = 11 the XOR gives 1 and
// 0, f340 returns 4294967293 for both, and the sum is 8. f829(235) then ORs in 4 and returns 12.
__attribute__((noinline)) u32 f816(u32 x) { return (x > 90u ? f802(x - 90u) : f340(x ^ 11u)) + 11u; }
__attribute__((noinline)) u32 f817(u32 x) { return (x > 211u ? f810(x - 211u) : f81(x | 11u)) + 11u; }
__attribute__((noinline)) u32 f818(u32 x) { return f789(x) | f385(x + 8u); }
__attribute__((noinline)) u32 f819(u32 x) { return (x > 174u ? f811(x - 174u) : f26(x ^ 17u)) + 17u; }
__attribute__((noinline)) u32 f820(u32 x) { return f805(x) - f143(x + 16u); }
__attribute__((noinline)) u32 f821(u32 x) { return f816(x - 134u) - (x >> 2); }
__attribute__((noinline)) u32 f822(u32 x) { return (x > 100u ? f814(x - 100u) : f0(x + 7u)) | 7u; }
__attribute__((noinline)) u32 f823(u32 x) { return f810(x) - f0(x + 3u); }
__attribute__((noinline)) u32 f824(u32 x) { return f811(x | 154u) + (x >> 5); }
__attribute__((noinline)) u32 f825(u32 x) { return (x > 137u ? f815(x - 137u) : f694(x + 2u)) - 2u; }
__attribute__((noinline)) u32 f826(u32 x) { return f799(x - 100u) - (x >> 0); }
__attribute__((noinline)) u32 f827(u32 x) { return f822(x | 75u) | (x >> 3); }
__attribute__((noinline)) u32 f828(u32 x) { return f809(x - 99u) & (x >> 2); }
__attribute__((noinline)) u32 f829(u32 x) { return (x > 225u ? f816(x - 225u) : f0(x & 4u)) | 4u; }
__attribute__((noinline)) u32 f830(u32 x) { return f820(x) ^ f668(x + 11u); }
__attribute__((noinline)) u32 f831(u32 x) { return f816(x ^ 215u) & (x >> 2); }
__attribute__((noinline)) u32 f832(u32 x) { return (x > 197u ? f817(x - 197u) : f0(x - 20u)) & 20u; }
__attribute__((noinline)) u32 f833(u32 x) { return (x > 194u ? f826(x - 194u) : f405(x | 25u)) + 25u; }
__attribute__((noinline)) u32 f834(u32 x) { return (x > 180u ? f818(x - 180u) : f570(x ^ 24u)) + 24u; }
__attribute__((noinline)) u32 f835(u32 x) { return f824(x) & f81(x + 22u); }
__attribute__((noinline)) u32 f836(u32 x) { return f815(x) ^ f421(x + 6u); }
__attribute__((noinline)) u32 f837(u32 x) { return f823(x) ^ f0(x + 20u); }
__attribute__((noinline)) u32 f838(u32 x) { return f811(x) ^ f520(x + 15u); }
__attribute__((noinline)) u32 f839(u32 x) { return f817(x) ^ f171(x + 2u); }
__attribute__((noinline)) u32 f840(u32 x) { return f833(x | 109u) ^ (x >> 6); }
__attribute__((noinline)) u32 f841(u32 x) { return f831(x) + f764(x + 24u); }
__attribute__((noinline)) u32 f842(u32 x) { return (x > 154u ? f835(x - 154u) : f702(x + 2u)) ^ 2u; }
__attribute__((noinline)) u32 f843(u32 x) { return f822(x) + f816(x + 20u); }
__attribute__((noinline)) u32 f844(u32 x) { return f837(x) | f0(x + 21u); }
__attribute__((noinline)) u32 f845(u32 x) { return f818(x ^ 162u) - (x >> 7); }
__attribute__((noinline)) u32 f846(u32 x) { return f840(x) | f0(x + 13u); }
__attribute__((noinline)) u32 f847(u32 x) { return f817(x) ^ f0(x + 11u); }
__attribute__((noinline)) u32 f848(u32 x) { return f841(x + 69u) | (x >> 6); }
// f849(5) is f0(32) & 27 = 43 & 27 = 11. The mask has a gap at bit 2, so results are combinations
// of 16, 8, 2 and 1, never a value with 4 in it.
__attribute__((noinline)) u32 f849(u32 x) { return (x > 145u ? f827(x - 145u) : f0(x + 27u)) & 27u; }
__attribute__((noinline)) u32 f850(u32 x) { return f843(x) + f777(x + 17u); }
__attribute__((noinline)) u32 f851(u32 x) { return f834(x & 202u) | (x >> 3); }
__attribute__((noinline)) u32 f852(u32 x) { return f830(x) + f507(x + 28u); }
__attribute__((noinline)) u32 f853(u32 x) { return f842(x & 143u) ^ (x >> 0); }
__attribute__((noinline)) u32 f854(u32 x) { return (x > 245u ? f845(x - 245u) : f0(x - 7u)) - 7u; }
__attribute__((noinline)) u32 f855(u32 x) { return (x > 243u ? f834(x - 243u) : f328(x ^ 2u)) + 2u; }
__attribute__((noinline)) u32 f856(u32 x) { return (x > 7u ? f834(x - 7u) : f0(x | 10u)) ^ 10u; }
__attribute__((noinline)) u32 f857(u32 x) { return (x > 13u ? f827(x - 13u) : f446(x + 7u)) & 7u; }
__attribute__((noinline)) u32 f858(u32 x) { return f847(x | 126u) & (x >> 2); }
__attribute__((noinline)) u32 f859(u32 x) { return f838(x) - f569(x + 19u); }
__attribute__((noinline)) u32 f860(u32 x) { return f845(x) | f690(x + 7u); }
__attribute__((noinline)) u32 f861(u32 x) { return (x > 53u ? f842(x - 53u) : f0(x & 20u)) | 20u; }
__attribute__((noinline)) u32 f862(u32 x) { return f848(x - 77u) - (x >> 2); }
__attribute__((noinline)) u32 f863(u32 x) { return (x > 33u ? f841(x - 33u) : f141(x + 6u)) | 6u; }
__attribute__((noinline)) u32 f864(u32 x) { return f859(x - 126u) - (x >> 3); }
__attribute__((noinline)) u32 f865(u32 x) { return f842(x) | f330(x + 19u); }
__attribute__((noinline)) u32 f866(u32 x) { return f848(x) - f216(x + 28u); }
__attribute__((noinline)) u32 f867(u32 x) { return (x > 244u ? f838(x - 244u) : f25(x - 30u)) + 30u; }
// f868(5) goes through f80(7), which is f67(39) + 0 = 12, and the XOR with 3 makes it 15. ORing 3
// into the argument first means that inputs 4 to 7 all give this same result.
__attribute__((noinline)) u32 f868(u32 x) { return (x > 189u ? f857(x - 189u) : f80(x | 3u)) ^ 3u; }
// Above 92 the offset is removed before f868 applies its own limit of 189, so the first arm of
// f868 is reached only from x = 282 on. f869(97) is f868(5) + 3 = 15 + 3 = 18.
__attribute__((noinline)) u32 f869(u32 x) { return (x > 92u ? f868(x - 92u) : f0(x - 3u)) + 3u; }
__attribute__((noinline)) u32 f870(u32 x) { return (x > 163u ? f842(x - 163u) : f0(x & 16u)) ^ 16u; }
__attribute__((noinline)) u32 f871(u32 x) { return f845(x - 111u) & (x >> 5); }
__attribute__((noinline)) u32 f872(u32 x) { return f854(x) | f0(x + 3u); }
__attribute__((noinline)) u32 f873(u32 x) { return f850(x) ^ f589(x + 7u); }
__attribute__((noinline)) u32 f874(u32 x) { return f869(x) & f712(x + 12u); }
// From 23 to 53 the argument of f871 is below 32 and gives 0, so the result is 14. For x up to 13
// the second arm wraps before f0 is called.
__attribute__((noinline)) u32 f875(u32 x) { return (x > 22u ? f871(x - 22u) : f0(x - 14u)) + 14u; }
__attribute__((noinline)) u32 f876(u32 x) { return f865(x) & f395(x + 5u); }
// The mask lets through 0 to 3 and 128 to 131, all at or below the limit of 145 in f849, so f827
// is not reached this way. f877(130) is f849(130) & 1 = 3 & 1 = 1, and any x below 128 gives 0.
__attribute__((noinline)) u32 f877(u32 x) { return f849(x & 131u) & (x >> 7); }
__attribute__((noinline)) u32 f878(u32 x) { return (x > 101u ? f863(x - 101u) : f319(x + 23u)) | 23u; }
__attribute__((noinline)) u32 f879(u32 x) { return (x > 75u ? f863(x - 75u) : f409(x + 21u)) + 21u; }
__attribute__((noinline)) u32 f880(u32 x) { return (x > 106u ? f879(x - 106u) : f713(x | 3u)) ^ 3u; }
__attribute__((noinline)) u32 f881(u32 x) { return f856(x ^ 66u) & (x >> 5); }
__attribute__((noinline)) u32 f882(u32 x) { return f852(x) ^ f245(x + 1u); }
// For x above 55 the value from f878 has the bits of 23 set, and 23 & 26 is 18, so the result is
// 18 or 26 with only bit 3 undecided. At 55 and below f0 decides, with a wrapped argument for x
// under 26.
__attribute__((noinline)) u32 f883(u32 x) { return (x > 55u ? f878(x - 55u) : f0(x - 26u)) & 26u; }
__attribute__((noinline)) u32 f884(u32 x) { return f873(x) ^ f272(x + 8u); }
__attribute__((noinline)) u32 f885(u32 x) { return f857(x) ^ f291(x + 15u); }
__attribute__((noinline)) u32 f886(u32 x) { return f860(x) | f515(x + 19u); }
__attribute__((noinline)) u32 f887(u32 x) { return f870(x ^ 197u) | (x >> 3); }
__attribute__((noinline)) u32 f888(u32 x) { return f858(x) ^ f493(x + 8u); }
__attribute__((noinline)) u32 f889(u32 x) { return f884(x + 88u) - (x >> 1); }
__attribute__((noinline)) u32 f890(u32 x) { return f883(x | 45u) | (x >> 3); }
__attribute__((noinline)) u32 f891(u32 x) { return (x > 65u ? f870(x - 65u) : f0(x | 16u)) + 16u; }
__attribute__((noinline)) u32 f892(u32 x) { return (x > 186u ? f878(x - 186u) : f0(x | 12u)) + 12u; }
__attribute__((noinline)) u32 f893(u32 x) { return (x > 153u ? f878(x - 153u) : f0(x & 26u)) | 26u; }
// The flat stretch of f875 is carried on: x from 100 to 130 gives 14 + 8 = 22. f894(110), for
// example, reaches f871(11), which is 0.
__attribute__((noinline)) u32 f894(u32 x) { return (x > 77u ? f875(x - 77u) : f0(x ^ 8u)) + 8u; }
__attribute__((noinline)) u32 f895(u32 x) { return f883(x) + f731(x + 21u); }
// The OR raises the argument to at least 102, and the subtraction uses x as it came in. f896(102)
// is f872(102) - 102 = (110 | 118) - 102 = 126 - 102 = 24, while f896(2) has the same argument and
// gives 124.
__attribute__((noinline)) u32 f896(u32 x) { return f872(x | 102u) - (x >> 0); }
// f897(126) is f896(102) | 18 = 24 | 18 = 26. x = 24 still belongs to the second arm, where the
// mask leaves f336 with 16.
__attribute__((noinline)) u32 f897(u32 x) { return (x > 24u ? f896(x - 24u) : f336(x & 18u)) | 18u; }
__attribute__((noinline)) u32 f898(u32 x) { return f894(x) | f517(x + 17u); }
// The top of the call graph: no other function calls it, and its chain runs down through f895,
// f883 and f731. f899(5) is f895(126) ^ 1, and f895(126) is f883(126) + f731(147), where f883(126)
// is 18 or 26.
__attribute__((noinline)) u32 f899(u32 x) { return f895(x + 121u) ^ (x >> 2); }
// The size and the list must agree: a 25th name would not compile, and a shorter list would leave
// null entries. Each entry is the address of a function, with bit 0 set for Thumb code. None of
// them is f0, so when the code from f1 on moves, every stored address moves with it while the
// table keeps its length. It stands after the functions because they have no prototypes.
u32 (*handlers[24])(u32) = {f237, f386, f838, f606, f796, f231, f608, f497, f166, f739, f226, f600, f896, f672, f640, f93, f68, f58, f298, f133, f629, f26, f771, f498};
// Enters the graph at its top with a constant argument and drops the result. Everything reached
// from here works on registers and stack only, so the call leaves no trace in the global data.
void start(void) { f899(5u); }
