// A bare-metal program that the compressed-section tests build as ARM code,
// without and with a function inserted after the first one: many small
// functions that call one another, load the addresses of
// data and of functions through literal pools, and a table of function
// pointers, so that its deflated image spans several sectors.
typedef unsigned int u32;
// 57 characters and a terminating zero. Indexes are masked with 15, or with 31 in f0, so reads
// stay within the first 32 characters; a text shorter than that would let f0 read past its end.
// Index 0 is 't' (116) and index 31 is the space after "compressed" (32).
static const char words[] = "the old build of the compressed program carries this text";
// Sixteen words to match the mask of 15 on its indexes; a shorter table would be read past its
// end. The values lie between 1 and 9, so adding, subtracting, or-ing or xor-ing an entry moves a
// result by at most 9.
static u32 table[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
// Eight words to match the mask of 7 on the stores. The array has external linkage, so the stores
// must be carried out although the numbered functions never read an element back; they only write
// elements and use their addresses. Their return values therefore do not depend on which of two
// calls in one expression runs first, an order that C leaves open; only the contents left here
// can. The casts to u32 keep the whole address where pointers are 32 bits wide.
u32 scratch[8];
// The bottom of the call graph: the only numbered function that calls nothing. Each later one
// calls functions defined above it, so no prototypes are needed and no recursion can arise.
// noinline keeps small bodies like this one from being merged into their callers. f0(0) is 0 + 3 +
// 116 = 119 and f0(31) is 31 + 3 + 32 = 66.
__attribute__((noinline)) u32 f0(u32 x) { return x + 3u + (u32)words[x & 31u]; }
#ifdef INSERTED
// Stands between f0 and f1, so with functions laid out in source order f0 keeps its address and
// all later ones move up by this body's size. Calls from later functions to f0 then span a longer
// distance, while calls among the later functions keep theirs. Not being static, it is emitted
// even without a caller in this source.
__attribute__((noinline)) u32 inserted(u32 x) { return f0(x) * 7u + table[x & 15u] + scratch[x & 7u]; }
#endif
// The first of the wrappers that change x by a constant, call one function and mix in a table
// entry chosen by the original x. f1(0) calls f0(25876), which is 25876 + 3 + 32 = 25911 because
// 25876 & 31 is 20, a space; table[0] adds 3 for 25914. The constant is 0x6514, too wide for one
// rotated 8-bit ARM immediate.
__attribute__((noinline)) u32 f1(u32 x) { return f0(x + 25876u) + table[(x >> 5) & 15u]; }
// The xor replaces the argument, yet the table index still comes from the x passed in. f2(0) calls
// f1(59619); that is f0(85495) = 85607 plus table[7] = 6, so 85613, and table[0] makes it 85616.
__attribute__((noinline)) u32 f2(u32 x) { return f1(x ^ 59619u) + table[(x >> 1) & 15u]; }
// Or-ing only sets bits, so an entry whose bits are already set changes nothing. f3(0) gets 30570
// from f1(4579), and 30570 | 3 is 30571.
__attribute__((noinline)) u32 f3(u32 x) { return f1(x + 4579u) | table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f4(u32 x) { return f0(x + 41329u) | table[(x >> 5) & 15u]; }
// The nested form: the inner result, changed a little, becomes the outer argument, so the inner
// call has to finish first. f5(0) takes f0(36482) = 36586, subtracts 28 and passes 36558 to f1,
// which gives 62540; 't' brings the sum to 62656.
__attribute__((noinline)) u32 f5(u32 x) { return f1(f0(x ^ 36482u) - 28u) + (u32)words[x & 15u]; }
// Unsigned arithmetic wraps modulo 2^32, which C defines, so a subtraction below zero is no
// special case. f6(0) passes 4294959576 to f1, whose + 25876 wraps it back to 18156 for f0. f1
// returns 18268, and the xor with 3 gives 18271.
__attribute__((noinline)) u32 f6(u32 x) { return f1(x - 7720u) ^ table[(x >> 3) & 15u]; }
// The constants of two levels combine: this subtracts 41872 and f4 adds 41329, so f0 sees x - 543.
// For x = 0 that stays below zero modulo 2^32, and f7(0) is 4294966864.
__attribute__((noinline)) u32 f7(u32 x) { return f4(x - 41872u) + table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f8(u32 x) { return f0(f3(x | 32534u) - 22u) + (u32)words[x & 15u]; }
// Wraps on the way down and back: f9(0) calls f7(19646), which passes 4294945070 to f4, and f0
// then receives 19103. f7 returns 19142, and the xor with table[0] = 3 gives 19141.
__attribute__((noinline)) u32 f9(u32 x) { return f7(x ^ 19646u) ^ table[(x >> 0) & 15u]; }
// The first of the branching functions. The threshold is subtracted only when x exceeds it, so the
// first arm gets at least 1 and cannot wrap. The other arm has no such guard: f10(0) hands
// 4294967280 to f4, whose + 41329 brings it back to 41313. The address or-ed in makes the result
// depend on where scratch is linked.
__attribute__((noinline)) u32 f10(u32 x) { return (x > 34420u ? f9(x - 34420u) : f4(x - 16u)) | (u32)&scratch[0]; }
// A value equal to the threshold takes the second arm: f11(7738) calls f1(7738 | 17) = f1(7739),
// while f11(7739) calls f9(1).
__attribute__((noinline)) u32 f11(u32 x) { return (x > 7738u ? f9(x - 7738u) : f1(x | 17u)) ^ (u32)&scratch[1]; }
// The address is subtracted modulo 2^32, so the result shifts by the same amount whenever scratch
// moves. The arms meet at 27637: that value still goes to f7 as 27639, and 27638 is the first to
// reach f2, as 1.
__attribute__((noinline)) u32 f12(u32 x) { return (x > 27637u ? f2(x - 27637u) : f7(x + 2u)) - (u32)&scratch[2]; }
// Or-ing with a constant never gives less than the constant. The argument is thus at least 38953,
// above the 7738 at which f11 branches, so calls through here always take its f9 arm. f13(0)
// reaches f9(31215).
__attribute__((noinline)) u32 f13(u32 x) { return f11(x | 38953u) + table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f14(u32 x) { return (x > 45682u ? f4(x - 45682u) : f7(x + 22u)) + (u32)&scratch[6]; }
__attribute__((noinline)) u32 f15(u32 x) { return f10(f9(x | 65084u) - 22u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f16(u32 x) { return f11(x - 61647u) ^ table[(x >> 7) & 15u]; }
// The first of the functions that store before they call. The slot is x mod 8 and the value may
// wrap: f17(9) writes 4294953004, which is 9 - 14301 modulo 2^32, to scratch[1]. The functions it
// calls may store to the same slot later.
__attribute__((noinline)) u32 f17(u32 x) { scratch[x & 7u] = x - 14301u; return f15(x) ^ f1(x + 25u); }
// Both calls go to f12, but 28 apart, so they can part ways at its threshold of 27637. For x from
// 27610 to 27637 the first takes the f7 arm and the second the f2 arm; otherwise, as long as x +
// 28 does not wrap, they agree.
__attribute__((noinline)) u32 f18(u32 x) { scratch[x & 7u] = x | 60085u; return f12(x) + f12(x + 28u); }
__attribute__((noinline)) u32 f19(u32 x) { return (x > 36009u ? f14(x - 36009u) : f12(x ^ 9u)) | (u32)&scratch[1]; }
// f13 reaches f11 only through the f9 arm, whereas the second call here enters f11 directly and
// uses the f1 arm for x up to 7709, since 7709 + 29 = 7738. Both arms are thus used within one
// call.
__attribute__((noinline)) u32 f20(u32 x) { scratch[x & 7u] = x | 44743u; return f13(x) ^ f11(x + 29u); }
__attribute__((noinline)) u32 f21(u32 x) { return f2(f5(x ^ 9916u) + 8u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f22(u32 x) { return f18(f5(x + 17220u) ^ 10u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f23(u32 x) { return f17(x - 39965u) ^ table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f24(u32 x) { return f14(f21(x | 52290u) | 18u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f25(u32 x) { scratch[x & 7u] = x | 31558u; return f12(x) + f3(x + 21u); }
// f26(0) calls f2(28877), where 28877 ^ 59619 is 38958. f1(38958) gives 64939, f2 adds table[6] =
// 2 for 64941, and table[0] = 3 comes off here, leaving 64938.
__attribute__((noinline)) u32 f26(u32 x) { return f2(x + 28877u) - table[(x >> 6) & 15u]; }
// f27(0) calls f3(37145), which calls f1(41724) = 67641 and ors in table[9] = 3, giving 67643;
// subtracting table[0] leaves 67640.
__attribute__((noinline)) u32 f27(u32 x) { return f3(x + 37145u) - table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f28(u32 x) { return (x > 13629u ? f2(x - 13629u) : f27(x | 20u)) ^ (u32)&scratch[4]; }
__attribute__((noinline)) u32 f29(u32 x) { return f11(f19(x + 23866u) + 16u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f30(u32 x) { return f14(x + 31709u) ^ table[(x >> 2) & 15u]; }
// The argument is at least 48520, so the 39965 that f23 subtracts next cannot take it below zero:
// f17 receives 8555 or more.
__attribute__((noinline)) u32 f31(u32 x) { return f23(x | 48520u) ^ table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f32(u32 x) { return f13(x + 9608u) - table[(x >> 7) & 15u]; }
// Small values wrap twice in the second arm. f33(0) calls f23(4294967290), and f23 passes
// 4294927325 on to f17, which stores 4294913024 in scratch[5].
__attribute__((noinline)) u32 f33(u32 x) { return (x > 59524u ? f16(x - 59524u) : f23(x - 6u)) ^ (u32)&scratch[6]; }
__attribute__((noinline)) u32 f34(u32 x) { scratch[x & 7u] = x | 52828u; return f14(x) ^ f12(x + 8u); }
__attribute__((noinline)) u32 f35(u32 x) { return (x > 23303u ? f33(x - 23303u) : f31(x + 24u)) + (u32)&scratch[0]; }
__attribute__((noinline)) u32 f36(u32 x) { return (x > 12691u ? f30(x - 12691u) : f16(x - 23u)) | (u32)&scratch[7]; }
__attribute__((noinline)) u32 f37(u32 x) { scratch[x & 7u] = x ^ 14449u; return f23(x) | f5(x + 4u); }
__attribute__((noinline)) u32 f38(u32 x) { return (x > 31632u ? f21(x - 31632u) : f13(x + 20u)) | (u32)&scratch[4]; }
// The stored value is zero when x equals the constant: f39(59624) writes 0 to scratch[0], because
// 59624 is also a multiple of 8.
__attribute__((noinline)) u32 f39(u32 x) { scratch[x & 7u] = x ^ 59624u; return f5(x) | f7(x + 13u); }
__attribute__((noinline)) u32 f40(u32 x) { return f27(f21(x | 5686u) | 26u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f41(u32 x) { return f6(f10(x + 11142u) ^ 5u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f42(u32 x) { scratch[x & 7u] = x | 54167u; return f11(x) - f39(x + 20u); }
__attribute__((noinline)) u32 f43(u32 x) { scratch[x & 7u] = x + 8585u; return f38(x) + f35(x + 1u); }
__attribute__((noinline)) u32 f44(u32 x) { return (x > 54143u ? f31(x - 54143u) : f12(x ^ 28u)) + (u32)&scratch[4]; }
// The same function at both levels. The inner f18 result, less 8, is the outer argument, so here
// the order of the calls is fixed, unlike in the functions that join two calls with an operator.
__attribute__((noinline)) u32 f45(u32 x) { return f18(f18(x - 32845u) - 8u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f46(u32 x) { return f14(f3(x - 59639u) | 24u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f47(u32 x) { scratch[x & 7u] = x + 34854u; return f39(x) | f8(x + 5u); }
__attribute__((noinline)) u32 f48(u32 x) { scratch[x & 7u] = x ^ 50859u; return f46(x) ^ f0(x + 26u); }
__attribute__((noinline)) u32 f49(u32 x) { return f39(f39(x + 47527u) - 4u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f50(u32 x) { return f16(x ^ 3724u) - table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f51(u32 x) { return f17(f32(x + 29634u) + 18u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f52(u32 x) { return f32(f39(x ^ 63791u) - 17u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f53(u32 x) { scratch[x & 7u] = x ^ 52912u; return f45(x) - f34(x + 16u); }
__attribute__((noinline)) u32 f54(u32 x) { return (x > 27305u ? f42(x - 27305u) : f8(x | 4u)) | (u32)&scratch[4]; }
__attribute__((noinline)) u32 f55(u32 x) { return (x > 15771u ? f19(x - 15771u) : f42(x + 14u)) ^ (u32)&scratch[6]; }
__attribute__((noinline)) u32 f56(u32 x) { return (x > 10122u ? f23(x - 10122u) : f49(x - 23u)) ^ (u32)&scratch[7]; }
__attribute__((noinline)) u32 f57(u32 x) { return f25(f29(x + 14391u) | 24u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f58(u32 x) { return f28(f42(x ^ 54556u) | 8u) + (u32)words[x & 15u]; }
// f59(0) shows the unguarded arm: 0 - 12 wraps to 4294967284, and f26's + 28877 turns it into
// 28865 for f2.
__attribute__((noinline)) u32 f59(u32 x) { return (x > 12829u ? f40(x - 12829u) : f26(x - 12u)) + (u32)&scratch[4]; }
__attribute__((noinline)) u32 f60(u32 x) { return f21(f21(x | 36311u) + 15u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f61(u32 x) { scratch[x & 7u] = x + 40890u; return f42(x) + f33(x + 10u); }
__attribute__((noinline)) u32 f62(u32 x) { return (x > 17405u ? f28(x - 17405u) : f5(x + 9u)) ^ (u32)&scratch[1]; }
__attribute__((noinline)) u32 f63(u32 x) { scratch[x & 7u] = x - 27673u; return f31(x) | f52(x + 28u); }
__attribute__((noinline)) u32 f64(u32 x) { return f58(x + 45903u) - table[(x >> 3) & 15u]; }
// Here a wrap decides the branch. For x below 58674 the argument is huge and f36 takes its f30
// arm; its f16 arm is reached only for x from 58674 to 71365, that is 58674 + 12691.
__attribute__((noinline)) u32 f65(u32 x) { return f36(x - 58674u) + table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f66(u32 x) { return (x > 39858u ? f42(x - 39858u) : f10(x ^ 28u)) + (u32)&scratch[4]; }
__attribute__((noinline)) u32 f67(u32 x) { scratch[x & 7u] = x | 757u; return f34(x) - f58(x + 11u); }
__attribute__((noinline)) u32 f68(u32 x) { return (x > 46501u ? f30(x - 46501u) : f67(x + 8u)) ^ (u32)&scratch[0]; }
__attribute__((noinline)) u32 f69(u32 x) { scratch[x & 7u] = x - 13224u; return f32(x) - f23(x + 30u); }
__attribute__((noinline)) u32 f70(u32 x) { return (x > 32774u ? f48(x - 32774u) : f57(x ^ 22u)) - (u32)&scratch[6]; }
__attribute__((noinline)) u32 f71(u32 x) { return f32(f32(x + 2422u) ^ 1u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f72(u32 x) { return f47(f57(x | 6966u) | 22u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f73(u32 x) { scratch[x & 7u] = x ^ 45072u; return f65(x) - f39(x + 7u); }
__attribute__((noinline)) u32 f74(u32 x) { return f42(x + 64844u) ^ table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f75(u32 x) { return f39(f32(x + 28230u) + 6u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f76(u32 x) { return f68(f36(x - 39242u) + 8u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f77(u32 x) { return (x > 17632u ? f48(x - 17632u) : f20(x + 15u)) - (u32)&scratch[7]; }
__attribute__((noinline)) u32 f78(u32 x) { scratch[x & 7u] = x + 21204u; return f59(x) - f70(x + 8u); }
__attribute__((noinline)) u32 f79(u32 x) { return f61(f23(x | 71u) + 11u) + (u32)words[x & 15u]; }
// The xor can raise or lower the argument, so no lower bound holds for f57 the way it does with an
// or. f80(0) passes 42993 itself.
__attribute__((noinline)) u32 f80(u32 x) { return f57(x ^ 42993u) + table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f81(u32 x) { return f57(x + 9429u) | table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f82(u32 x) { return f61(f38(x + 41267u) ^ 8u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f83(u32 x) { return f63(f63(x ^ 9796u) + 10u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f84(u32 x) { return f76(x + 59631u) ^ table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f85(u32 x) { return f46(f5(x - 8723u) + 21u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f86(u32 x) { return f74(f71(x + 3328u) ^ 21u) + (u32)words[x & 15u]; }
// Feeds f63 with x + 29947. As f63 stores its argument less 27673, the value written for a small x
// is x + 2274 and does not wrap.
__attribute__((noinline)) u32 f87(u32 x) { return f63(x + 29947u) + table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f88(u32 x) { scratch[x & 7u] = x - 53033u; return f78(x) ^ f32(x + 3u); }
// f63 gets at least 63946, so its store of the argument less 27673 is at least 36273. For x = 0
// that value goes to scratch[2].
__attribute__((noinline)) u32 f89(u32 x) { return f63(x | 63946u) | table[(x >> 7) & 15u]; }
// A long chain of single steps: f90(0) calls f80(18830), and 18830 ^ 42993 is 61055 for f57. That
// calls f29(75446), then f19(99312), whose first arm gives f14(63303), whose first arm gives
// f4(17621).
__attribute__((noinline)) u32 f90(u32 x) { return f80(x + 18830u) ^ table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f91(u32 x) { return f89(x - 21744u) ^ table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f92(u32 x) { return f82(f7(x + 31838u) ^ 9u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f93(u32 x) { return f71(f90(x | 33852u) | 10u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f94(u32 x) { return f61(x + 13059u) | table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f95(u32 x) { return f73(f58(x | 5012u) - 27u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f96(u32 x) { return (x > 4890u ? f69(x - 4890u) : f26(x + 19u)) ^ (u32)&scratch[3]; }
__attribute__((noinline)) u32 f97(u32 x) { return (x > 39543u ? f80(x - 39543u) : f16(x - 27u)) + (u32)&scratch[3]; }
__attribute__((noinline)) u32 f98(u32 x) { return f72(x | 58833u) | table[(x >> 5) & 15u]; }
// Bit 4 is forced on in the second arm, so f0 reads words[16] to words[31] there, never the first
// sixteen characters. With x = 0 that is f0(16) = 16 + 3 + 32 = 51, before the address is or-ed
// in.
__attribute__((noinline)) u32 f99(u32 x) { return (x > 62257u ? f69(x - 62257u) : f0(x | 16u)) | (u32)&scratch[0]; }
__attribute__((noinline)) u32 f100(u32 x) { return (x > 22542u ? f69(x - 22542u) : f53(x - 13u)) + (u32)&scratch[5]; }
__attribute__((noinline)) u32 f101(u32 x) { scratch[x & 7u] = x | 49201u; return f61(x) + f41(x + 11u); }
__attribute__((noinline)) u32 f102(u32 x) { return f62(f94(x - 18995u) + 9u) + (u32)words[x & 15u]; }
// f103(0) passes 5007 to f87 and so 34954 to f63, which stores 34954 - 27673 = 7281 in scratch[2]
// before it goes on.
__attribute__((noinline)) u32 f103(u32 x) { return f87(x | 5007u) - table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f104(u32 x) { scratch[x & 7u] = x - 3383u; return f81(x) ^ f13(x + 27u); }
__attribute__((noinline)) u32 f105(u32 x) { return f82(f55(x ^ 33487u) - 11u) + (u32)words[x & 15u]; }
// f67 ors its argument with 757 for the store, but bits already set stay as they are: f106(0)
// calls f67(49916), and the value written to scratch[4] is 49917.
__attribute__((noinline)) u32 f106(u32 x) { return f67(x | 49916u) ^ table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f107(u32 x) { return f70(f93(x ^ 26928u) - 15u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f108(u32 x) { return (x > 8344u ? f71(x - 8344u) : f70(x | 6u)) | (u32)&scratch[6]; }
__attribute__((noinline)) u32 f109(u32 x) { scratch[x & 7u] = x - 16761u; return f87(x) | f38(x + 24u); }
__attribute__((noinline)) u32 f110(u32 x) { scratch[x & 7u] = x | 36525u; return f89(x) + f61(x + 22u); }
__attribute__((noinline)) u32 f111(u32 x) { return f81(f9(x | 13624u) ^ 17u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f112(u32 x) { scratch[x & 7u] = x ^ 29489u; return f93(x) ^ f97(x + 14u); }
__attribute__((noinline)) u32 f113(u32 x) { scratch[x & 7u] = x + 22411u; return f78(x) - f22(x + 18u); }
__attribute__((noinline)) u32 f114(u32 x) { return f97(f33(x ^ 53043u) + 19u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f115(u32 x) { return (x > 48880u ? f99(x - 48880u) : f52(x ^ 17u)) | (u32)&scratch[1]; }
__attribute__((noinline)) u32 f116(u32 x) { scratch[x & 7u] = x - 4068u; return f97(x) - f96(x + 16u); }
__attribute__((noinline)) u32 f117(u32 x) { return (x > 41264u ? f109(x - 41264u) : f67(x ^ 26u)) + (u32)&scratch[2]; }
__attribute__((noinline)) u32 f118(u32 x) { return (x > 26199u ? f93(x - 26199u) : f49(x | 21u)) | (u32)&scratch[5]; }
__attribute__((noinline)) u32 f119(u32 x) { return f80(x | 2114u) | table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f120(u32 x) { scratch[x & 7u] = x | 60965u; return f84(x) | f50(x + 30u); }
// Two additions add up: f63 sees x + 10118 + 29947 = x + 40065. f121(0) therefore makes it store
// 12392 in scratch[1].
__attribute__((noinline)) u32 f121(u32 x) { return f87(x + 10118u) | table[(x >> 5) & 15u]; }
// Whether f117 goes to f109 or to f67 depends on x after the xor, not on x itself: f122(0) passes
// 2592 and takes the f67 arm, while f122(41264) passes 43856, above the threshold of 41264, and
// goes to f109.
__attribute__((noinline)) u32 f122(u32 x) { return f117(x ^ 2592u) ^ table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f123(u32 x) { return f102(x | 41057u) + table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f124(u32 x) { return (x > 34370u ? f88(x - 34370u) : f38(x ^ 19u)) | (u32)&scratch[3]; }
__attribute__((noinline)) u32 f125(u32 x) { return f99(f101(x + 39392u) - 1u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f126(u32 x) { scratch[x & 7u] = x ^ 20733u; return f103(x) | f122(x + 21u); }
__attribute__((noinline)) u32 f127(u32 x) { return f122(x - 1919u) + table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f128(u32 x) { return (x > 57990u ? f100(x - 57990u) : f127(x | 22u)) + (u32)&scratch[6]; }
__attribute__((noinline)) u32 f129(u32 x) { return f103(x ^ 60632u) | table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f130(u32 x) { return f111(x | 23745u) ^ table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f131(u32 x) { return (x > 4420u ? f109(x - 4420u) : f129(x | 7u)) ^ (u32)&scratch[7]; }
// f104 stores its argument less 3383, so f132(30482) calls f104(0) and leaves 4294963913 in
// scratch[0], a wrapped value, at least until a deeper call writes there.
__attribute__((noinline)) u32 f132(u32 x) { return f104(x - 30482u) - table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f133(u32 x) { return f132(f126(x ^ 39984u) | 6u) + (u32)words[x & 15u]; }
// For x that does not wrap the sum, 60420 is already above the 39543 at which f97 branches, so the
// call ends in f80(x + 20877).
__attribute__((noinline)) u32 f134(u32 x) { return f97(x + 60420u) ^ table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f135(u32 x) { return f133(f36(x + 27223u) ^ 2u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f136(u32 x) { return (x > 48020u ? f124(x - 48020u) : f80(x + 4u)) ^ (u32)&scratch[4]; }
__attribute__((noinline)) u32 f137(u32 x) { return (x > 42761u ? f109(x - 42761u) : f47(x | 30u)) + (u32)&scratch[6]; }
// The or survives f122's xor well enough to fix a branch two levels down. Of the bits of 64552
// (0xFC28) the xor with 2592 (0x0A20) clears 0x0800 and 0x0020 and leaves 0xF408 = 62472, above
// f117's 41264, so f109 is always the one called.
__attribute__((noinline)) u32 f138(u32 x) { return f122(x | 64552u) ^ table[(x >> 3) & 15u]; }
// f99's f0 arm is reached only for x from 18338 to 80595, that is 18338 + 62257. Below this range
// the subtraction wraps to a huge value and f69 is called, as it is above it.
__attribute__((noinline)) u32 f139(u32 x) { return f99(x - 18338u) | table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f140(u32 x) { return f135(x - 24913u) | table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f141(u32 x) { return (x > 12827u ? f104(x - 12827u) : f121(x | 12u)) ^ (u32)&scratch[4]; }
__attribute__((noinline)) u32 f142(u32 x) { return f125(f121(x | 1985u) ^ 21u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f143(u32 x) { return (x > 2285u ? f105(x - 2285u) : f96(x + 15u)) + (u32)&scratch[7]; }
__attribute__((noinline)) u32 f144(u32 x) { return (x > 58888u ? f116(x - 58888u) : f16(x - 20u)) - (u32)&scratch[4]; }
__attribute__((noinline)) u32 f145(u32 x) { return (x > 17182u ? f126(x - 17182u) : f11(x - 24u)) - (u32)&scratch[0]; }
__attribute__((noinline)) u32 f146(u32 x) { return f106(f16(x ^ 1590u) + 27u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f147(u32 x) { scratch[x & 7u] = x | 51761u; return f136(x) | f98(x + 9u); }
__attribute__((noinline)) u32 f148(u32 x) { scratch[x & 7u] = x - 571u; return f139(x) ^ f46(x + 26u); }
__attribute__((noinline)) u32 f149(u32 x) { return f129(f81(x + 30198u) ^ 12u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f150(u32 x) { return (x > 26723u ? f120(x - 26723u) : f63(x + 3u)) | (u32)&scratch[3]; }
__attribute__((noinline)) u32 f151(u32 x) { return f121(x + 57900u) - table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f152(u32 x) { scratch[x & 7u] = x | 27595u; return f125(x) ^ f24(x + 16u); }
__attribute__((noinline)) u32 f153(u32 x) { return (x > 30208u ? f121(x - 30208u) : f106(x ^ 20u)) + (u32)&scratch[4]; }
__attribute__((noinline)) u32 f154(u32 x) { return (x > 37152u ? f132(x - 37152u) : f71(x - 9u)) - (u32)&scratch[1]; }
__attribute__((noinline)) u32 f155(u32 x) { scratch[x & 7u] = x ^ 16216u; return f127(x) ^ f112(x + 6u); }
__attribute__((noinline)) u32 f156(u32 x) { return (x > 12338u ? f134(x - 12338u) : f148(x + 11u)) | (u32)&scratch[3]; }
// Offsets of opposite sign: + 34493 here and - 30482 in f132 leave x + 4011 for f104. f157(0) thus
// has f104 store 4011 - 3383 = 628 in scratch[3].
__attribute__((noinline)) u32 f157(u32 x) { return f132(x + 34493u) | table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f158(u32 x) { return (x > 31115u ? f124(x - 31115u) : f1(x ^ 29u)) | (u32)&scratch[5]; }
__attribute__((noinline)) u32 f159(u32 x) { scratch[x & 7u] = x + 15263u; return f121(x) ^ f75(x + 4u); }
__attribute__((noinline)) u32 f160(u32 x) { return (x > 33599u ? f124(x - 33599u) : f95(x ^ 28u)) | (u32)&scratch[4]; }
// Takes away almost what f121 and f87 add: f63 ends up with x - 1712. So f161(1712) hands it 0,
// and smaller values wrap.
__attribute__((noinline)) u32 f161(u32 x) { return f121(x - 41777u) ^ table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f162(u32 x) { return f145(x ^ 9265u) - table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f163(u32 x) { return (x > 53396u ? f161(x - 53396u) : f52(x - 1u)) | (u32)&scratch[1]; }
__attribute__((noinline)) u32 f164(u32 x) { return f135(f158(x ^ 20461u) + 3u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f165(u32 x) { scratch[x & 7u] = x + 4147u; return f160(x) | f123(x + 14u); }
__attribute__((noinline)) u32 f166(u32 x) { return f160(f23(x | 42799u) - 6u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f167(u32 x) { return f145(f78(x - 27384u) - 2u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f168(u32 x) { return f154(f4(x - 56640u) ^ 25u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f169(u32 x) { return f154(f52(x | 61735u) ^ 1u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f170(u32 x) { scratch[x & 7u] = x - 26622u; return f137(x) | f23(x + 19u); }
__attribute__((noinline)) u32 f171(u32 x) { return f139(x ^ 3388u) | table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f172(u32 x) { return (x > 60767u ? f168(x - 60767u) : f159(x ^ 12u)) ^ (u32)&scratch[4]; }
__attribute__((noinline)) u32 f173(u32 x) { return f151(f41(x + 34155u) + 6u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f174(u32 x) { return (x > 19767u ? f165(x - 19767u) : f50(x + 5u)) | (u32)&scratch[5]; }
__attribute__((noinline)) u32 f175(u32 x) { scratch[x & 7u] = x | 60698u; return f138(x) + f155(x + 21u); }
__attribute__((noinline)) u32 f176(u32 x) { scratch[x & 7u] = x ^ 26509u; return f150(x) | f158(x + 20u); }
__attribute__((noinline)) u32 f177(u32 x) { return (x > 2734u ? f173(x - 2734u) : f55(x ^ 13u)) | (u32)&scratch[5]; }
__attribute__((noinline)) u32 f178(u32 x) { return f145(x ^ 16192u) + table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f179(u32 x) { return f159(f30(x | 25549u) - 20u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f180(u32 x) { return f159(f149(x | 16336u) - 14u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f181(u32 x) { return f173(f112(x + 11716u) | 1u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f182(u32 x) { return f157(f114(x | 50042u) ^ 20u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f183(u32 x) { return (x > 4399u ? f168(x - 4399u) : f27(x - 5u)) | (u32)&scratch[5]; }
__attribute__((noinline)) u32 f184(u32 x) { scratch[x & 7u] = x + 33053u; return f149(x) + f113(x + 17u); }
__attribute__((noinline)) u32 f185(u32 x) { return f150(f80(x + 50964u) + 24u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f186(u32 x) { scratch[x & 7u] = x + 56169u; return f154(x) ^ f6(x + 3u); }
// Two xors in a row act as one: with f178's 16192 the argument of f145 is x ^ 52135. f187(0) is
// above f145's threshold of 17182 and goes on to f126(34953).
__attribute__((noinline)) u32 f187(u32 x) { return f178(x ^ 62695u) ^ table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f188(u32 x) { return (x > 49557u ? f170(x - 49557u) : f156(x ^ 9u)) - (u32)&scratch[1]; }
__attribute__((noinline)) u32 f189(u32 x) { return (x > 16657u ? f178(x - 16657u) : f36(x | 17u)) ^ (u32)&scratch[1]; }
__attribute__((noinline)) u32 f190(u32 x) { scratch[x & 7u] = x - 15559u; return f189(x) + f129(x + 11u); }
__attribute__((noinline)) u32 f191(u32 x) { return f162(f103(x - 10567u) - 21u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f192(u32 x) { return f162(f67(x + 7542u) - 25u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f193(u32 x) { return f188(f133(x + 38014u) - 23u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f194(u32 x) { return (x > 24625u ? f177(x - 24625u) : f67(x ^ 12u)) - (u32)&scratch[4]; }
__attribute__((noinline)) u32 f195(u32 x) { return (x > 15077u ? f160(x - 15077u) : f113(x + 6u)) - (u32)&scratch[6]; }
__attribute__((noinline)) u32 f196(u32 x) { return f175(x - 63305u) + table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f197(u32 x) { return (x > 19070u ? f171(x - 19070u) : f38(x | 20u)) | (u32)&scratch[4]; }
// Four levels of constants add up to x + 30296 at f63. f198(0) makes f63 store 30296 - 27673 =
// 2623 in scratch[0].
__attribute__((noinline)) u32 f198(u32 x) { return f161(x + 32008u) + table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f199(u32 x) { scratch[x & 7u] = x + 23263u; return f159(x) - f145(x + 10u); }
__attribute__((noinline)) u32 f200(u32 x) { return (x > 19737u ? f186(x - 19737u) : f149(x ^ 19u)) ^ (u32)&scratch[3]; }
__attribute__((noinline)) u32 f201(u32 x) { scratch[x & 7u] = x + 10396u; return f200(x) ^ f121(x + 5u); }
__attribute__((noinline)) u32 f202(u32 x) { return f190(f24(x ^ 4173u) - 21u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f203(u32 x) { return f179(f2(x - 3679u) | 21u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f204(u32 x) { return f179(x + 59213u) + table[(x >> 1) & 15u]; }
// 15576 is a multiple of 8, so f190 stores to the same slot x would select. The value is x + 15576
// - 15559 = x + 17: f205(0) writes 17 to scratch[0].
__attribute__((noinline)) u32 f205(u32 x) { return f190(x + 15576u) + table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f206(u32 x) { scratch[x & 7u] = x ^ 43045u; return f205(x) | f141(x + 7u); }
__attribute__((noinline)) u32 f207(u32 x) { return (x > 42120u ? f200(x - 42120u) : f155(x | 17u)) ^ (u32)&scratch[1]; }
__attribute__((noinline)) u32 f208(u32 x) { return f172(f76(x | 41024u) + 2u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f209(u32 x) { scratch[x & 7u] = x + 59786u; return f196(x) | f190(x + 15u); }
__attribute__((noinline)) u32 f210(u32 x) { return (x > 17133u ? f184(x - 17133u) : f26(x + 8u)) + (u32)&scratch[0]; }
__attribute__((noinline)) u32 f211(u32 x) { return (x > 3443u ? f187(x - 3443u) : f182(x | 9u)) - (u32)&scratch[1]; }
__attribute__((noinline)) u32 f212(u32 x) { return (x > 57675u ? f185(x - 57675u) : f21(x + 17u)) ^ (u32)&scratch[1]; }
__attribute__((noinline)) u32 f213(u32 x) { return f188(f190(x - 13290u) ^ 6u) + (u32)words[x & 15u]; }
// At least 15675, which is above f195's threshold of 15077, so only its f160 arm is used from
// here, with an argument of 598 or more.
__attribute__((noinline)) u32 f214(u32 x) { return f195(x | 15675u) | table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f215(u32 x) { scratch[x & 7u] = x ^ 62633u; return f176(x) - f111(x + 24u); }
// f216(0) calls f201(38361), which stores 38361 + 10396 = 48757 in scratch[1] before it makes its
// two calls.
__attribute__((noinline)) u32 f216(u32 x) { return f201(x ^ 38361u) ^ table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f217(u32 x) { scratch[x & 7u] = x ^ 6992u; return f178(x) - f28(x + 20u); }
__attribute__((noinline)) u32 f218(u32 x) { return f179(x + 2730u) + table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f219(u32 x) { return f183(f151(x ^ 49924u) + 12u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f220(u32 x) { return f186(x + 13483u) + table[(x >> 7) & 15u]; }
// x equal to 49246 passes 0 to f186. Smaller values wrap, and f186 then adds 56169 for its store,
// which brings them back to x + 6923.
__attribute__((noinline)) u32 f221(u32 x) { return f186(x - 49246u) | table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f222(u32 x) { return (x > 51903u ? f190(x - 51903u) : f25(x ^ 25u)) - (u32)&scratch[1]; }
__attribute__((noinline)) u32 f223(u32 x) { return (x > 17116u ? f204(x - 17116u) : f108(x - 1u)) - (u32)&scratch[1]; }
__attribute__((noinline)) u32 f224(u32 x) { return (x > 49798u ? f187(x - 49798u) : f183(x - 12u)) | (u32)&scratch[4]; }
__attribute__((noinline)) u32 f225(u32 x) { return f224(f190(x | 2031u) + 26u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f226(u32 x) { scratch[x & 7u] = x | 6443u; return f219(x) + f197(x + 12u); }
// f227(0) goes through f192(53728) to f67(61270), whose store is 61270 | 757 = 61431 in
// scratch[6]. f67's result less 25 is then the argument of f162.
__attribute__((noinline)) u32 f227(u32 x) { return f192(x ^ 53728u) | table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f228(u32 x) { return (x > 18897u ? f221(x - 18897u) : f51(x + 25u)) + (u32)&scratch[1]; }
__attribute__((noinline)) u32 f229(u32 x) { return (x > 32210u ? f220(x - 32210u) : f24(x ^ 23u)) | (u32)&scratch[7]; }
__attribute__((noinline)) u32 f230(u32 x) { scratch[x & 7u] = x - 37881u; return f222(x) ^ f66(x + 6u); }
__attribute__((noinline)) u32 f231(u32 x) { return f222(x + 7204u) | table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f232(u32 x) { return f212(f91(x | 6236u) + 13u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f233(u32 x) { scratch[x & 7u] = x - 13509u; return f194(x) | f95(x + 10u); }
__attribute__((noinline)) u32 f234(u32 x) { return f218(x | 41337u) ^ table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f235(u32 x) { return (x > 21409u ? f217(x - 21409u) : f148(x ^ 17u)) | (u32)&scratch[1]; }
__attribute__((noinline)) u32 f236(u32 x) { scratch[x & 7u] = x - 28758u; return f206(x) ^ f118(x + 23u); }
__attribute__((noinline)) u32 f237(u32 x) { return (x > 42121u ? f218(x - 42121u) : f118(x ^ 29u)) ^ (u32)&scratch[5]; }
__attribute__((noinline)) u32 f238(u32 x) { scratch[x & 7u] = x ^ 46083u; return f217(x) ^ f193(x + 27u); }
__attribute__((noinline)) u32 f239(u32 x) { return (x > 34222u ? f219(x - 34222u) : f154(x ^ 12u)) ^ (u32)&scratch[4]; }
// 63908 lies above f212's 57675, so unless the sum wraps the path is f185(x + 6233). f240(0) makes
// that f80(57197) one level further down.
__attribute__((noinline)) u32 f240(u32 x) { return f212(x + 63908u) ^ table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f241(u32 x) { return f213(f98(x - 9894u) - 5u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f242(u32 x) { scratch[x & 7u] = x + 7162u; return f219(x) - f50(x + 21u); }
__attribute__((noinline)) u32 f243(u32 x) { scratch[x & 7u] = x | 2224u; return f227(x) | f118(x + 1u); }
__attribute__((noinline)) u32 f244(u32 x) { return (x > 19413u ? f236(x - 19413u) : f161(x + 15u)) ^ (u32)&scratch[7]; }
__attribute__((noinline)) u32 f245(u32 x) { return f243(f188(x ^ 26524u) | 1u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f246(u32 x) { return f220(x ^ 47332u) ^ table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f247(u32 x) { scratch[x & 7u] = x + 20514u; return f236(x) | f110(x + 9u); }
__attribute__((noinline)) u32 f248(u32 x) { return f233(f182(x ^ 46704u) - 21u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f249(u32 x) { return (x > 1289u ? f239(x - 1289u) : f116(x | 20u)) ^ (u32)&scratch[4]; }
__attribute__((noinline)) u32 f250(u32 x) { return (x > 54518u ? f210(x - 54518u) : f99(x + 16u)) + (u32)&scratch[0]; }
__attribute__((noinline)) u32 f251(u32 x) { return f245(x ^ 10541u) - table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f252(u32 x) { return (x > 35458u ? f248(x - 35458u) : f116(x | 7u)) + (u32)&scratch[7]; }
__attribute__((noinline)) u32 f253(u32 x) { scratch[x & 7u] = x | 26893u; return f246(x) ^ f87(x + 24u); }
// f239 branches at 34222, so any x below 4294917311 takes its f219 arm with x + 15763. Only the
// last 49985 values wrap to a small argument.
__attribute__((noinline)) u32 f254(u32 x) { return f239(x + 49985u) - table[(x >> 6) & 15u]; }
// f255(0) reaches f222(32229), which is not above 51903, so the second arm calls f25(32229 ^ 25) =
// f25(32252). That stores 32252 | 31558 = 32766 in scratch[4].
__attribute__((noinline)) u32 f255(u32 x) { return f231(x + 25025u) + table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f256(u32 x) { return f242(x - 41194u) - table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f257(u32 x) { return f231(f155(x ^ 48594u) | 13u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f258(u32 x) { return f231(f84(x + 8474u) ^ 30u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f259(u32 x) { return f254(f115(x - 53389u) | 5u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f260(u32 x) { scratch[x & 7u] = x | 51109u; return f238(x) - f64(x + 27u); }
__attribute__((noinline)) u32 f261(u32 x) { return f238(f192(x | 45053u) ^ 9u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f262(u32 x) { return f222(f143(x - 23461u) - 8u) + (u32)words[x & 15u]; }
// Both calls lead to f219 for ordinary x: f254 arrives there with x + 15763 by way of f239, the
// second call directly with x + 21.
__attribute__((noinline)) u32 f263(u32 x) { scratch[x & 7u] = x + 40853u; return f254(x) - f219(x + 21u); }
__attribute__((noinline)) u32 f264(u32 x) { return (x > 3740u ? f243(x - 3740u) : f197(x - 3u)) ^ (u32)&scratch[3]; }
__attribute__((noinline)) u32 f265(u32 x) { return (x > 43078u ? f262(x - 43078u) : f7(x ^ 1u)) + (u32)&scratch[1]; }
__attribute__((noinline)) u32 f266(u32 x) { return f242(f51(x ^ 37912u) ^ 5u) + (u32)words[x & 15u]; }
// The or keeps the argument at 13667 or more, so f249 never uses its f116 arm from here. f267(0)
// gives f239(12378), which is below its own threshold and goes on to f154(12374), then f71(12365).
__attribute__((noinline)) u32 f267(u32 x) { return f249(x | 13667u) ^ table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f268(u32 x) { return f263(f152(x ^ 12935u) + 16u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f269(u32 x) { return f236(f60(x ^ 17334u) ^ 14u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f270(u32 x) { scratch[x & 7u] = x ^ 31744u; return f261(x) | f29(x + 15u); }
__attribute__((noinline)) u32 f271(u32 x) { return (x > 35360u ? f262(x - 35360u) : f84(x + 20u)) ^ (u32)&scratch[4]; }
__attribute__((noinline)) u32 f272(u32 x) { return f261(f254(x | 43602u) - 10u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f273(u32 x) { return f259(x - 11831u) + table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f274(u32 x) { return f273(f23(x - 44735u) + 24u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f275(u32 x) { return (x > 2222u ? f266(x - 2222u) : f73(x | 7u)) ^ (u32)&scratch[7]; }
__attribute__((noinline)) u32 f276(u32 x) { return f242(f187(x ^ 22369u) - 16u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f277(u32 x) { return (x > 16488u ? f258(x - 16488u) : f216(x + 18u)) - (u32)&scratch[2]; }
__attribute__((noinline)) u32 f278(u32 x) { scratch[x & 7u] = x - 26459u; return f260(x) - f252(x + 11u); }
__attribute__((noinline)) u32 f279(u32 x) { scratch[x & 7u] = x - 21686u; return f270(x) - f60(x + 7u); }
// 51395 exceeds f277's 16488, so this path always leads to f258, with at least 34907; the f216 arm
// is left to direct callers of f277.
__attribute__((noinline)) u32 f280(u32 x) { return f277(x | 51395u) | table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f281(u32 x) { return f266(f153(x + 7111u) ^ 1u) + (u32)words[x & 15u]; }
// Two ors merge: 51710 | 51395 is 51711, so f282(0) ends in f258(51711 - 16488) = f258(35223).
__attribute__((noinline)) u32 f282(u32 x) { return f280(x | 51710u) ^ table[(x >> 1) & 15u]; }
// f256 subtracts 41194 from a value of at least 43713, so f242 gets 2519 or more and nothing
// wraps.
__attribute__((noinline)) u32 f283(u32 x) { return f256(x | 43713u) ^ table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f284(u32 x) { return (x > 27629u ? f255(x - 27629u) : f18(x + 25u)) + (u32)&scratch[1]; }
__attribute__((noinline)) u32 f285(u32 x) { scratch[x & 7u] = x - 36838u; return f253(x) - f158(x + 23u); }
__attribute__((noinline)) u32 f286(u32 x) { return f272(f17(x | 20872u) + 1u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f287(u32 x) { return f283(f267(x + 2581u) | 27u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f288(u32 x) { return f276(f34(x | 927u) ^ 22u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f289(u32 x) { scratch[x & 7u] = x | 6688u; return f275(x) ^ f280(x + 3u); }
__attribute__((noinline)) u32 f290(u32 x) { scratch[x & 7u] = x + 314u; return f250(x) + f218(x + 1u); }
__attribute__((noinline)) u32 f291(u32 x) { return f258(f66(x - 30955u) ^ 1u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f292(u32 x) { return (x > 23978u ? f263(x - 23978u) : f25(x ^ 25u)) + (u32)&scratch[1]; }
__attribute__((noinline)) u32 f293(u32 x) { return f288(x - 30185u) + table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f294(u32 x) { return (x > 966u ? f254(x - 966u) : f31(x + 29u)) | (u32)&scratch[5]; }
__attribute__((noinline)) u32 f295(u32 x) { return (x > 62764u ? f274(x - 62764u) : f84(x | 28u)) + (u32)&scratch[4]; }
__attribute__((noinline)) u32 f296(u32 x) { scratch[x & 7u] = x | 47695u; return f279(x) ^ f294(x + 15u); }
__attribute__((noinline)) u32 f297(u32 x) { return f264(f185(x ^ 62515u) | 21u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f298(u32 x) { return (x > 61927u ? f282(x - 61927u) : f231(x - 9u)) - (u32)&scratch[1]; }
__attribute__((noinline)) u32 f299(u32 x) { return (x > 56988u ? f262(x - 56988u) : f170(x + 20u)) ^ (u32)&scratch[4]; }
__attribute__((noinline)) u32 f300(u32 x) { return f297(f219(x ^ 63989u) | 29u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f301(u32 x) { return (x > 52920u ? f285(x - 52920u) : f119(x - 15u)) + (u32)&scratch[7]; }
__attribute__((noinline)) u32 f302(u32 x) { scratch[x & 7u] = x + 27689u; return f278(x) - f137(x + 6u); }
__attribute__((noinline)) u32 f303(u32 x) { return f299(x | 17947u) - table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f304(u32 x) { scratch[x & 7u] = x | 31770u; return f298(x) ^ f283(x + 26u); }
__attribute__((noinline)) u32 f305(u32 x) { return (x > 44412u ? f284(x - 44412u) : f29(x | 13u)) ^ (u32)&scratch[5]; }
__attribute__((noinline)) u32 f306(u32 x) { return (x > 51883u ? f303(x - 51883u) : f4(x | 13u)) + (u32)&scratch[5]; }
__attribute__((noinline)) u32 f307(u32 x) { return f271(f119(x - 26096u) - 19u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f308(u32 x) { return f300(x ^ 13230u) ^ table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f309(u32 x) { scratch[x & 7u] = x - 23779u; return f280(x) | f148(x + 19u); }
__attribute__((noinline)) u32 f310(u32 x) { return (x > 60465u ? f285(x - 60465u) : f22(x - 16u)) + (u32)&scratch[0]; }
__attribute__((noinline)) u32 f311(u32 x) { return (x > 10234u ? f300(x - 10234u) : f41(x + 11u)) - (u32)&scratch[3]; }
__attribute__((noinline)) u32 f312(u32 x) { return f305(f310(x + 1349u) ^ 4u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f313(u32 x) { return f310(x - 13998u) | table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f314(u32 x) { return f302(x ^ 53663u) - table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f315(u32 x) { return f296(x | 65184u) + table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f316(u32 x) { return f279(x | 36529u) | table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f317(u32 x) { return (x > 60435u ? f315(x - 60435u) : f203(x + 4u)) - (u32)&scratch[4]; }
__attribute__((noinline)) u32 f318(u32 x) { return f314(f119(x | 41985u) ^ 3u) + (u32)words[x & 15u]; }
// f319(0) makes f289 store 63293 | 6688 = 65341 in scratch[5], the slot being chosen by the
// argument after the xor.
__attribute__((noinline)) u32 f319(u32 x) { return f289(x ^ 63293u) ^ table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f320(u32 x) { return (x > 3885u ? f296(x - 3885u) : f180(x + 29u)) + (u32)&scratch[5]; }
__attribute__((noinline)) u32 f321(u32 x) { return f313(x ^ 3655u) - table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f322(u32 x) { return f294(f152(x | 38653u) + 19u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f323(u32 x) { return f303(f190(x + 16844u) - 13u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f324(u32 x) { return f308(f86(x ^ 28927u) + 8u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f325(u32 x) { return (x > 10287u ? f297(x - 10287u) : f18(x ^ 30u)) + (u32)&scratch[6]; }
// The or fixes f294's branch at once, and for x = 0 the rest follows: f254(61815), then
// f239(111800), then f219(77578). No step wraps on this path.
__attribute__((noinline)) u32 f326(u32 x) { return f294(x | 62781u) + table[(x >> 4) & 15u]; }
// The xor comes before f315's or, so the set bits of 65184 hold whatever x is. For x = 0 f296
// receives 65204 and stores 65204 | 47695 = 65279 in scratch[4].
__attribute__((noinline)) u32 f327(u32 x) { return f315(x ^ 21140u) | table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f328(u32 x) { return f311(f73(x + 21757u) ^ 8u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f329(u32 x) { return f324(f74(x ^ 28769u) - 28u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f330(u32 x) { return (x > 10204u ? f316(x - 10204u) : f126(x - 1u)) - (u32)&scratch[1]; }
__attribute__((noinline)) u32 f331(u32 x) { return f301(f133(x - 32179u) | 4u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f332(u32 x) { return f299(f78(x + 64135u) ^ 17u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f333(u32 x) { return f311(f61(x ^ 16895u) - 25u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f334(u32 x) { return (x > 60627u ? f310(x - 60627u) : f122(x + 8u)) | (u32)&scratch[0]; }
__attribute__((noinline)) u32 f335(u32 x) { return f321(x - 3768u) ^ table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f336(u32 x) { return f324(x ^ 22342u) | table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f337(u32 x) { return f330(f146(x | 12178u) + 12u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f338(u32 x) { scratch[x & 7u] = x ^ 37444u; return f311(x) ^ f141(x + 6u); }
__attribute__((noinline)) u32 f339(u32 x) { return (x > 39365u ? f310(x - 39365u) : f100(x + 3u)) | (u32)&scratch[3]; }
__attribute__((noinline)) u32 f340(u32 x) { scratch[x & 7u] = x ^ 8982u; return f311(x) - f105(x + 20u); }
__attribute__((noinline)) u32 f341(u32 x) { return (x > 45367u ? f301(x - 45367u) : f33(x | 24u)) + (u32)&scratch[0]; }
__attribute__((noinline)) u32 f342(u32 x) { return f323(x | 55176u) + table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f343(u32 x) { scratch[x & 7u] = x - 8735u; return f329(x) ^ f244(x + 28u); }
__attribute__((noinline)) u32 f344(u32 x) { return (x > 2404u ? f340(x - 2404u) : f187(x - 6u)) + (u32)&scratch[6]; }
__attribute__((noinline)) u32 f345(u32 x) { return (x > 63488u ? f338(x - 63488u) : f228(x + 17u)) + (u32)&scratch[1]; }
__attribute__((noinline)) u32 f346(u32 x) { return (x > 51061u ? f321(x - 51061u) : f164(x | 23u)) + (u32)&scratch[7]; }
// + 29258 here and - 13998 in f313 give f310 x + 15260. For x = 0 that is below its threshold of
// 60465, so f22(15244) is called.
__attribute__((noinline)) u32 f347(u32 x) { return f313(x + 29258u) ^ table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f348(u32 x) { return f323(x ^ 14661u) ^ table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f349(u32 x) { return f328(x + 36397u) + table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f350(u32 x) { return f322(f133(x | 1160u) ^ 27u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f351(u32 x) { return (x > 56986u ? f317(x - 56986u) : f179(x ^ 4u)) + (u32)&scratch[4]; }
__attribute__((noinline)) u32 f352(u32 x) { return f319(x - 32349u) + table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f353(u32 x) { scratch[x & 7u] = x ^ 57963u; return f320(x) ^ f207(x + 5u); }
__attribute__((noinline)) u32 f354(u32 x) { return f350(f236(x ^ 48928u) + 13u) + (u32)words[x & 15u]; }
// Lands in f301(x + 9666) as long as the sum does not wrap. f355(0) gives f301(9666), below 52920,
// and so f119(9651).
__attribute__((noinline)) u32 f355(u32 x) { return f341(x + 55033u) | table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f356(u32 x) { return (x > 26261u ? f339(x - 26261u) : f173(x - 8u)) | (u32)&scratch[0]; }
__attribute__((noinline)) u32 f357(u32 x) { scratch[x & 7u] = x ^ 3510u; return f342(x) - f287(x + 11u); }
__attribute__((noinline)) u32 f358(u32 x) { scratch[x & 7u] = x - 41464u; return f345(x) + f339(x + 1u); }
__attribute__((noinline)) u32 f359(u32 x) { scratch[x & 7u] = x + 28380u; return f323(x) ^ f166(x + 7u); }
// The constant is just short of f346's 51061, so x decides the branch after all: f360(0) passes
// 50894 and takes the second arm, f164(50911), whereas any x with a higher bit set goes to f321.
__attribute__((noinline)) u32 f360(u32 x) { return f346(x | 50894u) + table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f361(u32 x) { return f323(x - 40694u) + table[(x >> 1) & 15u]; }
// f362(0) calls f338(34099), whose store is 34099 ^ 37444 = 6007 in scratch[3].
__attribute__((noinline)) u32 f362(u32 x) { return f338(x | 34099u) ^ table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f363(u32 x) { return f341(x ^ 20016u) + table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f364(u32 x) { scratch[x & 7u] = x + 59076u; return f362(x) | f263(x + 9u); }
__attribute__((noinline)) u32 f365(u32 x) { return (x > 33531u ? f353(x - 33531u) : f63(x - 5u)) | (u32)&scratch[5]; }
__attribute__((noinline)) u32 f366(u32 x) { scratch[x & 7u] = x - 48230u; return f343(x) | f124(x + 3u); }
__attribute__((noinline)) u32 f367(u32 x) { return (x > 35952u ? f351(x - 35952u) : f103(x - 23u)) | (u32)&scratch[7]; }
__attribute__((noinline)) u32 f368(u32 x) { scratch[x & 7u] = x - 30735u; return f367(x) + f244(x + 27u); }
__attribute__((noinline)) u32 f369(u32 x) { return f350(x | 12374u) | table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f370(u32 x) { return f352(f83(x - 56484u) - 8u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f371(u32 x) { return f348(x - 57566u) + table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f372(u32 x) { return f342(x - 4378u) | table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f373(u32 x) { scratch[x & 7u] = x - 54679u; return f366(x) + f198(x + 15u); }
__attribute__((noinline)) u32 f374(u32 x) { scratch[x & 7u] = x - 22087u; return f343(x) ^ f213(x + 22u); }
__attribute__((noinline)) u32 f375(u32 x) { return (x > 55706u ? f374(x - 55706u) : f312(x + 9u)) | (u32)&scratch[1]; }
// Since 57071 is above f344's 2404, an x that does not wrap the sum leads to f340(x + 54667), and
// f187 is not reached.
__attribute__((noinline)) u32 f376(u32 x) { return f344(x + 57071u) | table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f377(u32 x) { return (x > 63095u ? f368(x - 63095u) : f203(x ^ 19u)) | (u32)&scratch[3]; }
__attribute__((noinline)) u32 f378(u32 x) { return (x > 7277u ? f377(x - 7277u) : f310(x | 13u)) | (u32)&scratch[5]; }
__attribute__((noinline)) u32 f379(u32 x) { return f361(x | 23132u) - table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f380(u32 x) { scratch[x & 7u] = x ^ 29101u; return f371(x) - f194(x + 10u); }
__attribute__((noinline)) u32 f381(u32 x) { return (x > 24708u ? f368(x - 24708u) : f294(x ^ 19u)) + (u32)&scratch[3]; }
__attribute__((noinline)) u32 f382(u32 x) { return f362(f311(x - 54930u) ^ 8u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f383(u32 x) { return (x > 3110u ? f343(x - 3110u) : f13(x | 9u)) - (u32)&scratch[1]; }
// f317 is entered with at least 65427, above its 60435, and so always calls f315, with 4992 or
// more. The result passes through | 14 before f378 branches on it, so that second branch is not
// fixed.
__attribute__((noinline)) u32 f384(u32 x) { return f378(f317(x | 65427u) | 14u) + (u32)words[x & 15u]; }
// f367's second arm, the call to f103, is taken for x from 38976 to 74928. On both sides of that
// range f351 is called, below it because of the wrap.
__attribute__((noinline)) u32 f385(u32 x) { return f367(x - 38976u) | table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f386(u32 x) { return f350(f268(x | 15026u) - 4u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f387(u32 x) { return f382(f293(x ^ 10107u) | 29u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f388(u32 x) { scratch[x & 7u] = x - 50288u; return f373(x) + f225(x + 20u); }
__attribute__((noinline)) u32 f389(u32 x) { return f372(x - 24030u) ^ table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f390(u32 x) { return (x > 22503u ? f368(x - 22503u) : f353(x | 27u)) ^ (u32)&scratch[3]; }
__attribute__((noinline)) u32 f391(u32 x) { scratch[x & 7u] = x ^ 33089u; return f383(x) | f106(x + 29u); }
// Two additions meet f341's subtraction: 37025 + 55033 - 45367 leaves x + 46691 for f301. With x =
// 0 that is not above 52920, so f119(46676) follows.
__attribute__((noinline)) u32 f392(u32 x) { return f355(x + 37025u) - table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f393(u32 x) { return (x > 51619u ? f379(x - 51619u) : f5(x - 1u)) + (u32)&scratch[1]; }
__attribute__((noinline)) u32 f394(u32 x) { scratch[x & 7u] = x + 38418u; return f379(x) ^ f50(x + 1u); }
__attribute__((noinline)) u32 f395(u32 x) { scratch[x & 7u] = x - 36258u; return f386(x) ^ f393(x + 19u); }
__attribute__((noinline)) u32 f396(u32 x) { return f382(x ^ 7963u) + table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f397(u32 x) { return f363(f38(x | 11177u) | 17u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f398(u32 x) { scratch[x & 7u] = x - 819u; return f361(x) ^ f332(x + 22u); }
// f381 calls f294 only for x from 11103 to 35811; smaller values wrap and, like larger ones, lead
// to f368.
__attribute__((noinline)) u32 f399(u32 x) { return f381(x - 11103u) + table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f400(u32 x) { return f382(x | 29481u) + table[(x >> 4) & 15u]; }
// The sum crosses f375's threshold of 55706 at x = 17521. Up to 17520 the f312 arm is taken, from
// there on f374.
__attribute__((noinline)) u32 f401(u32 x) { return f375(x + 38186u) | table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f402(u32 x) { scratch[x & 7u] = x + 16341u; return f401(x) ^ f122(x + 8u); }
__attribute__((noinline)) u32 f403(u32 x) { return f383(f3(x | 58909u) - 28u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f404(u32 x) { scratch[x & 7u] = x | 62917u; return f402(x) + f129(x + 29u); }
__attribute__((noinline)) u32 f405(u32 x) { return (x > 47086u ? f389(x - 47086u) : f345(x ^ 19u)) | (u32)&scratch[3]; }
__attribute__((noinline)) u32 f406(u32 x) { scratch[x & 7u] = x ^ 31745u; return f391(x) + f364(x + 1u); }
__attribute__((noinline)) u32 f407(u32 x) { return f377(f183(x + 24839u) - 6u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f408(u32 x) { return f403(f185(x | 7530u) - 11u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f409(u32 x) { return f373(f63(x - 27675u) ^ 27u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f410(u32 x) { return f382(x ^ 18586u) | table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f411(u32 x) { scratch[x & 7u] = x ^ 1658u; return f388(x) ^ f340(x + 11u); }
__attribute__((noinline)) u32 f412(u32 x) { return f377(f100(x ^ 17673u) | 18u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f413(u32 x) { return f388(f81(x ^ 24112u) | 12u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f414(u32 x) { return f411(f106(x ^ 19481u) ^ 16u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f415(u32 x) { scratch[x & 7u] = x | 65400u; return f383(x) - f361(x + 9u); }
__attribute__((noinline)) u32 f416(u32 x) { return f401(x ^ 33437u) + table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f417(u32 x) { scratch[x & 7u] = x | 48231u; return f411(x) + f138(x + 25u); }
__attribute__((noinline)) u32 f418(u32 x) { scratch[x & 7u] = x + 25555u; return f397(x) ^ f7(x + 23u); }
__attribute__((noinline)) u32 f419(u32 x) { return (x > 43434u ? f399(x - 43434u) : f96(x + 29u)) + (u32)&scratch[5]; }
// f412 applies an xor to the sum: 19462 ^ 17673 is 2319, so f420(0) starts with f100(2319), and
// that is f53(2306), since 2319 does not exceed 22542.
__attribute__((noinline)) u32 f420(u32 x) { return f412(x + 19462u) - table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f421(u32 x) { return (x > 8267u ? f395(x - 8267u) : f147(x | 27u)) - (u32)&scratch[3]; }
__attribute__((noinline)) u32 f422(u32 x) { scratch[x & 7u] = x ^ 50791u; return f407(x) - f237(x + 21u); }
__attribute__((noinline)) u32 f423(u32 x) { return f384(x - 44540u) | table[(x >> 2) & 15u]; }
// 65533 has all of its 16 low bits set except bit 1. For x below 65536 f413 therefore sees just
// two arguments, 65533 or 65535, depending on that one bit of x; the table entry still varies with
// bits 4 to 7.
__attribute__((noinline)) u32 f424(u32 x) { return f413(x | 65533u) - table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f425(u32 x) { return f396(f149(x ^ 7552u) + 9u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f426(u32 x) { scratch[x & 7u] = x ^ 10618u; return f388(x) - f311(x + 14u); }
__attribute__((noinline)) u32 f427(u32 x) { scratch[x & 7u] = x - 2572u; return f411(x) ^ f378(x + 18u); }
__attribute__((noinline)) u32 f428(u32 x) { return (x > 46966u ? f424(x - 46966u) : f254(x - 17u)) | (u32)&scratch[1]; }
// Three subtractions in a row, 54676, 24030 and 4378, come to 83084 by the time f342 is called.
// f429(83084) hands it 0, which its or turns into 55176 for f323.
__attribute__((noinline)) u32 f429(u32 x) { return f389(x - 54676u) + table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f430(u32 x) { return (x > 7287u ? f405(x - 7287u) : f348(x - 2u)) ^ (u32)&scratch[2]; }
__attribute__((noinline)) u32 f431(u32 x) { return (x > 45527u ? f396(x - 45527u) : f213(x | 24u)) ^ (u32)&scratch[0]; }
__attribute__((noinline)) u32 f432(u32 x) { return f425(f46(x | 22875u) - 14u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f433(u32 x) { scratch[x & 7u] = x ^ 44341u; return f425(x) | f27(x + 23u); }
__attribute__((noinline)) u32 f434(u32 x) { scratch[x & 7u] = x - 12406u; return f425(x) ^ f390(x + 2u); }
__attribute__((noinline)) u32 f435(u32 x) { return (x > 17058u ? f410(x - 17058u) : f278(x + 8u)) ^ (u32)&scratch[0]; }
__attribute__((noinline)) u32 f436(u32 x) { scratch[x & 7u] = x - 6065u; return f418(x) ^ f210(x + 7u); }
__attribute__((noinline)) u32 f437(u32 x) { return f428(f343(x ^ 31640u) + 8u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f438(u32 x) { scratch[x & 7u] = x - 23034u; return f406(x) ^ f328(x + 23u); }
__attribute__((noinline)) u32 f439(u32 x) { scratch[x & 7u] = x + 15780u; return f436(x) | f288(x + 11u); }
__attribute__((noinline)) u32 f440(u32 x) { return f409(x | 64181u) ^ table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f441(u32 x) { return f419(x ^ 23625u) + table[(x >> 0) & 15u]; }
// Leads to f96 for x from 12919 to 56353 and otherwise to f399, below that range through the wrap.
__attribute__((noinline)) u32 f442(u32 x) { return f419(x - 12919u) | table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f443(u32 x) { scratch[x & 7u] = x - 29169u; return f413(x) - f166(x + 15u); }
__attribute__((noinline)) u32 f444(u32 x) { return f439(x | 2988u) | table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f445(u32 x) { return f426(f378(x + 36940u) | 9u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f446(u32 x) { return (x > 51373u ? f437(x - 51373u) : f97(x - 18u)) + (u32)&scratch[2]; }
__attribute__((noinline)) u32 f447(u32 x) { return f412(x - 18742u) ^ table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f448(u32 x) { return (x > 1814u ? f416(x - 1814u) : f382(x | 1u)) ^ (u32)&scratch[1]; }
__attribute__((noinline)) u32 f449(u32 x) { return (x > 63048u ? f432(x - 63048u) : f95(x ^ 21u)) + (u32)&scratch[5]; }
__attribute__((noinline)) u32 f450(u32 x) { scratch[x & 7u] = x - 24863u; return f449(x) - f167(x + 6u); }
__attribute__((noinline)) u32 f451(u32 x) { scratch[x & 7u] = x - 36120u; return f434(x) - f69(x + 30u); }
__attribute__((noinline)) u32 f452(u32 x) { scratch[x & 7u] = x | 7028u; return f415(x) + f21(x + 19u); }
// f444 sets the bits of 2988 after the xor, so f453(0) gives f439 the value 32738 | 2988 = 32750.
// f439 stores 32750 + 15780 = 48530 in scratch[6].
__attribute__((noinline)) u32 f453(u32 x) { return f444(x ^ 32738u) - table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f454(u32 x) { return f423(f352(x ^ 14910u) | 6u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f455(u32 x) { scratch[x & 7u] = x | 55750u; return f420(x) ^ f20(x + 15u); }
__attribute__((noinline)) u32 f456(u32 x) { return (x > 2099u ? f439(x - 2099u) : f1(x | 27u)) ^ (u32)&scratch[3]; }
// Not enough to fix f421's branch at 8267: f457(0) passes 3625 and takes the second arm,
// f147(3643), which stores 52795 in scratch[3].
__attribute__((noinline)) u32 f457(u32 x) { return f421(x | 3625u) - table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f458(u32 x) { return f446(f4(x ^ 43654u) ^ 27u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f459(u32 x) { return f437(f2(x - 29043u) ^ 26u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f460(u32 x) { scratch[x & 7u] = x | 21214u; return f425(x) | f277(x + 17u); }
__attribute__((noinline)) u32 f461(u32 x) { return (x > 40624u ? f446(x - 40624u) : f311(x + 3u)) - (u32)&scratch[3]; }
__attribute__((noinline)) u32 f462(u32 x) { return (x > 27600u ? f458(x - 27600u) : f292(x | 12u)) ^ (u32)&scratch[4]; }
__attribute__((noinline)) u32 f463(u32 x) { scratch[x & 7u] = x + 58007u; return f444(x) ^ f271(x + 21u); }
__attribute__((noinline)) u32 f464(u32 x) { return (x > 5585u ? f452(x - 5585u) : f353(x - 5u)) | (u32)&scratch[5]; }
// f465(0) can be followed by hand: f458 calls f4(37016 ^ 43654) = f4(14878), which is f0(56207) =
// 56312 with 3 or-ed in, 56315. The xor with 27 gives 56288, above f446's 51373, so f437(4915) is
// next.
__attribute__((noinline)) u32 f465(u32 x) { return f458(x | 37016u) - table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f466(u32 x) { scratch[x & 7u] = x ^ 63474u; return f440(x) + f92(x + 29u); }
__attribute__((noinline)) u32 f467(u32 x) { scratch[x & 7u] = x - 6224u; return f443(x) | f332(x + 7u); }
__attribute__((noinline)) u32 f468(u32 x) { return f463(f234(x + 14848u) + 18u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f469(u32 x) { return f433(f409(x + 28805u) + 5u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f470(u32 x) { scratch[x & 7u] = x | 11224u; return f455(x) + f278(x + 7u); }
__attribute__((noinline)) u32 f471(u32 x) { return f454(x | 40553u) ^ table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f472(u32 x) { return (x > 995u ? f455(x - 995u) : f21(x ^ 23u)) | (u32)&scratch[7]; }
// f409 is entered with 8887 | 64181 = 64183 for x = 0 and calls f63(36508), which stores 8835 in
// scratch[4].
__attribute__((noinline)) u32 f473(u32 x) { return f440(x + 8887u) ^ table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f474(u32 x) { return (x > 24051u ? f456(x - 24051u) : f86(x - 24u)) + (u32)&scratch[0]; }
// Adds its 24446 to the 12919 of f442, so the range that reaches f96 in f419 moves to x from 37365
// to 80799.
__attribute__((noinline)) u32 f475(u32 x) { return f442(x - 24446u) | table[(x >> 1) & 15u]; }
// f474 uses its f86 arm for x between 6531 and 30582 only; the wrapped values below go to f456
// together with the larger ones.
__attribute__((noinline)) u32 f476(u32 x) { return f474(x - 6531u) + table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f477(u32 x) { return f452(f130(x | 23223u) + 7u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f478(u32 x) { return (x > 1374u ? f445(x - 1374u) : f405(x + 16u)) + (u32)&scratch[0]; }
__attribute__((noinline)) u32 f479(u32 x) { scratch[x & 7u] = x - 36324u; return f450(x) | f76(x + 30u); }
__attribute__((noinline)) u32 f480(u32 x) { return f477(x - 16402u) | table[(x >> 2) & 15u]; }
// f442 subtracts 12919 from at least 65175, which leaves 52256 or more. That is above f419's
// 43434, so of the two paths through f442 only the one to f399 is used here.
__attribute__((noinline)) u32 f481(u32 x) { return f442(x | 65175u) | table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f482(u32 x) { scratch[x & 7u] = x | 11947u; return f444(x) | f38(x + 20u); }
__attribute__((noinline)) u32 f483(u32 x) { return (x > 15022u ? f471(x - 15022u) : f201(x + 28u)) - (u32)&scratch[4]; }
__attribute__((noinline)) u32 f484(u32 x) { scratch[x & 7u] = x ^ 20399u; return f477(x) + f110(x + 29u); }
__attribute__((noinline)) u32 f485(u32 x) { return f455(f419(x | 23658u) - 24u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f486(u32 x) { return f470(f479(x + 23179u) - 11u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f487(u32 x) { scratch[x & 7u] = x | 1345u; return f468(x) + f116(x + 8u); }
__attribute__((noinline)) u32 f488(u32 x) { return (x > 25195u ? f457(x - 25195u) : f139(x + 9u)) - (u32)&scratch[1]; }
__attribute__((noinline)) u32 f489(u32 x) { return f485(x ^ 34613u) + table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f490(u32 x) { return (x > 27935u ? f462(x - 27935u) : f396(x + 21u)) - (u32)&scratch[5]; }
__attribute__((noinline)) u32 f491(u32 x) { return (x > 52213u ? f466(x - 52213u) : f446(x + 5u)) - (u32)&scratch[5]; }
__attribute__((noinline)) u32 f492(u32 x) { return f475(f260(x ^ 55916u) - 21u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f493(u32 x) { return (x > 46153u ? f474(x - 46153u) : f30(x - 11u)) | (u32)&scratch[3]; }
__attribute__((noinline)) u32 f494(u32 x) { scratch[x & 7u] = x ^ 15389u; return f469(x) ^ f414(x + 12u); }
// f455 runs twice, and each run stores once on its own: the inner one at the slot given by x |
// 57081, the outer one at the slot of the inner result | 22.
__attribute__((noinline)) u32 f495(u32 x) { return f455(f455(x | 57081u) | 22u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f496(u32 x) { scratch[x & 7u] = x ^ 50617u; return f481(x) + f291(x + 10u); }
__attribute__((noinline)) u32 f497(u32 x) { scratch[x & 7u] = x - 20218u; return f476(x) + f368(x + 9u); }
__attribute__((noinline)) u32 f498(u32 x) { return (x > 5245u ? f495(x - 5245u) : f473(x ^ 19u)) - (u32)&scratch[3]; }
__attribute__((noinline)) u32 f499(u32 x) { return f488(f182(x | 63607u) + 25u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f500(u32 x) { scratch[x & 7u] = x - 11485u; return f480(x) + f460(x + 9u); }
__attribute__((noinline)) u32 f501(u32 x) { return f478(f121(x ^ 46164u) + 1u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f502(u32 x) { scratch[x & 7u] = x - 58514u; return f490(x) + f102(x + 20u); }
// f478 branches at 1374, so with no wrap the call goes to f445(x + 2349) and not to f405.
__attribute__((noinline)) u32 f503(u32 x) { return f478(x + 3723u) + table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f504(u32 x) { return (x > 47122u ? f500(x - 47122u) : f174(x + 5u)) ^ (u32)&scratch[5]; }
__attribute__((noinline)) u32 f505(u32 x) { scratch[x & 7u] = x - 57373u; return f499(x) + f328(x + 1u); }
__attribute__((noinline)) u32 f506(u32 x) { return f486(f167(x + 56868u) | 24u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f507(u32 x) { return f506(f347(x ^ 52454u) + 11u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f508(u32 x) { return f470(f44(x - 41046u) | 20u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f509(u32 x) { return (x > 30368u ? f485(x - 30368u) : f481(x + 28u)) + (u32)&scratch[4]; }
__attribute__((noinline)) u32 f510(u32 x) { return (x > 64719u ? f506(x - 64719u) : f334(x + 11u)) | (u32)&scratch[3]; }
// Changing x before f481 cannot change the branch taken below it, because the or there comes after
// this xor; the path still ends in f399.
__attribute__((noinline)) u32 f511(u32 x) { return f481(x ^ 1220u) ^ table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f512(u32 x) { scratch[x & 7u] = x ^ 27737u; return f494(x) - f370(x + 12u); }
__attribute__((noinline)) u32 f513(u32 x) { return (x > 53311u ? f512(x - 53311u) : f264(x | 23u)) + (u32)&scratch[7]; }
__attribute__((noinline)) u32 f514(u32 x) { scratch[x & 7u] = x - 36655u; return f509(x) - f464(x + 9u); }
__attribute__((noinline)) u32 f515(u32 x) { scratch[x & 7u] = x + 36578u; return f491(x) - f9(x + 16u); }
// 49584 is above f490's 27935, which gives f462(x + 21649). For x = 0 that is below 27600, and the
// next call is f292(21649 | 12) = f292(21661).
__attribute__((noinline)) u32 f516(u32 x) { return f490(x + 49584u) ^ table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f517(u32 x) { return (x > 13431u ? f480(x - 13431u) : f513(x ^ 18u)) - (u32)&scratch[2]; }
__attribute__((noinline)) u32 f518(u32 x) { return (x > 57072u ? f487(x - 57072u) : f181(x ^ 24u)) + (u32)&scratch[0]; }
__attribute__((noinline)) u32 f519(u32 x) { return (x > 64379u ? f494(x - 64379u) : f452(x | 28u)) ^ (u32)&scratch[4]; }
__attribute__((noinline)) u32 f520(u32 x) { return f504(x + 13900u) + table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f521(u32 x) { scratch[x & 7u] = x - 44186u; return f485(x) + f411(x + 28u); }
__attribute__((noinline)) u32 f522(u32 x) { return f518(x | 26866u) ^ table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f523(u32 x) { scratch[x & 7u] = x | 17192u; return f499(x) ^ f21(x + 23u); }
__attribute__((noinline)) u32 f524(u32 x) { return (x > 21368u ? f506(x - 21368u) : f208(x | 25u)) - (u32)&scratch[1]; }
__attribute__((noinline)) u32 f525(u32 x) { return (x > 64314u ? f516(x - 64314u) : f221(x ^ 19u)) | (u32)&scratch[3]; }
__attribute__((noinline)) u32 f526(u32 x) { return f494(f307(x - 18519u) + 3u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f527(u32 x) { return f502(x | 20957u) ^ table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f528(u32 x) { return f501(f369(x | 3028u) ^ 25u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f529(u32 x) { return f497(x + 44903u) ^ table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f530(u32 x) { scratch[x & 7u] = x - 9883u; return f498(x) + f309(x + 17u); }
__attribute__((noinline)) u32 f531(u32 x) { return (x > 5914u ? f520(x - 5914u) : f406(x - 14u)) | (u32)&scratch[6]; }
__attribute__((noinline)) u32 f532(u32 x) { scratch[x & 7u] = x + 13198u; return f494(x) + f240(x + 26u); }
// f533(0) passes 37674, not above f525's 64314, so f221(37674 ^ 19) = f221(37689) is called; its -
// 49246 then wraps to 4294955739 for f186.
__attribute__((noinline)) u32 f533(u32 x) { return f525(x + 37674u) + table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f534(u32 x) { scratch[x & 7u] = x + 57579u; return f514(x) | f66(x + 4u); }
__attribute__((noinline)) u32 f535(u32 x) { return f528(x ^ 169u) ^ table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f536(u32 x) { scratch[x & 7u] = x + 55023u; return f529(x) - f362(x + 16u); }
__attribute__((noinline)) u32 f537(u32 x) { return (x > 17890u ? f511(x - 17890u) : f74(x ^ 23u)) + (u32)&scratch[7]; }
__attribute__((noinline)) u32 f538(u32 x) { return f515(f70(x ^ 63330u) + 2u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f539(u32 x) { return f534(f371(x - 17512u) + 1u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f540(u32 x) { return f534(f288(x | 35967u) - 11u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f541(u32 x) { return f528(f325(x | 35390u) ^ 14u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f542(u32 x) { return (x > 52675u ? f526(x - 52675u) : f419(x + 5u)) ^ (u32)&scratch[5]; }
// f543(0) goes to f542 with 64947, above 52675, and so to f526(12272). An x that clears high bits
// of the constant can turn the call to the f419 arm instead.
__attribute__((noinline)) u32 f543(u32 x) { return f542(x ^ 64947u) + table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f544(u32 x) { return (x > 59541u ? f543(x - 59541u) : f34(x + 23u)) | (u32)&scratch[7]; }
__attribute__((noinline)) u32 f545(u32 x) { return f533(f323(x + 29852u) | 19u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f546(u32 x) { return f538(f350(x | 38817u) ^ 18u) + (u32)words[x & 15u]; }
// - 25790 and the + 44903 of f529 leave x + 19113 for f497, so a small x wraps in between and
// comes back.
__attribute__((noinline)) u32 f547(u32 x) { return f529(x - 25790u) - table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f548(u32 x) { return f542(f228(x - 60552u) - 20u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f549(u32 x) { return f531(x ^ 38633u) ^ table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f550(u32 x) { scratch[x & 7u] = x ^ 34337u; return f543(x) - f372(x + 7u); }
// The two ors together set 53864 | 26866 = 64250, which f522 alone does not reach. That is above
// f518's 57072, so calls from here always continue in f487.
__attribute__((noinline)) u32 f551(u32 x) { return f522(x | 53864u) ^ table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f552(u32 x) { return f532(f390(x | 23709u) + 27u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f553(u32 x) { return (x > 24586u ? f522(x - 24586u) : f257(x - 4u)) - (u32)&scratch[4]; }
// f542's f419 arm covers x from 18024 to 70699; f526 gets the rest, including the wrapped values.
__attribute__((noinline)) u32 f554(u32 x) { return f542(x - 18024u) | table[(x >> 5) & 15u]; }
// The xors of f555 and f543 combine to x ^ 18109. So f555(0) takes f542's second arm, f419(18114),
// where f543(0) takes the first.
__attribute__((noinline)) u32 f555(u32 x) { return f543(x ^ 47886u) ^ table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f556(u32 x) { return (x > 32033u ? f524(x - 32033u) : f375(x ^ 17u)) - (u32)&scratch[1]; }
__attribute__((noinline)) u32 f557(u32 x) { return (x > 1165u ? f541(x - 1165u) : f258(x ^ 18u)) + (u32)&scratch[2]; }
__attribute__((noinline)) u32 f558(u32 x) { return (x > 20090u ? f521(x - 20090u) : f182(x - 23u)) - (u32)&scratch[7]; }
__attribute__((noinline)) u32 f559(u32 x) { return f534(x + 54667u) | table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f560(u32 x) { return f532(x - 27732u) - table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f561(u32 x) { return f549(f384(x - 24064u) | 2u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f562(u32 x) { scratch[x & 7u] = x | 23092u; return f560(x) ^ f262(x + 8u); }
__attribute__((noinline)) u32 f563(u32 x) { return f560(x ^ 4153u) - table[(x >> 6) & 15u]; }
// f564(0) reaches f497 with 24865 + 44903 = 69768, a multiple of 8, so 49550 is stored in
// scratch[0].
__attribute__((noinline)) u32 f564(u32 x) { return f529(x | 24865u) | table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f565(u32 x) { return f531(f473(x | 61281u) | 15u) + (u32)words[x & 15u]; }
// f537 is entered above its 17890 whatever x is and calls f511 with at least 10936; its f74 arm is
// not used on this path.
__attribute__((noinline)) u32 f566(u32 x) { return f537(x | 28826u) ^ table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f567(u32 x) { return (x > 26325u ? f541(x - 26325u) : f205(x + 18u)) - (u32)&scratch[2]; }
__attribute__((noinline)) u32 f568(u32 x) { return f552(x ^ 7742u) + table[(x >> 3) & 15u]; }
// With f535 the xors make x ^ 5681 for f528. For x = 0 the or inside f528 gives f369 the argument
// 5681 | 3028 = 8181.
__attribute__((noinline)) u32 f569(u32 x) { return f535(x ^ 5784u) | table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f570(u32 x) { scratch[x & 7u] = x + 31641u; return f542(x) | f343(x + 28u); }
__attribute__((noinline)) u32 f571(u32 x) { return (x > 57143u ? f557(x - 57143u) : f51(x ^ 21u)) - (u32)&scratch[5]; }
__attribute__((noinline)) u32 f572(u32 x) { return (x > 64372u ? f544(x - 64372u) : f530(x ^ 1u)) - (u32)&scratch[1]; }
__attribute__((noinline)) u32 f573(u32 x) { return f538(f320(x - 25148u) | 9u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f574(u32 x) { return (x > 19956u ? f537(x - 19956u) : f314(x | 8u)) | (u32)&scratch[0]; }
__attribute__((noinline)) u32 f575(u32 x) { return f554(f206(x ^ 8635u) - 2u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f576(u32 x) { return f567(f144(x - 23969u) ^ 30u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f577(u32 x) { return f572(f52(x + 47793u) + 11u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f578(u32 x) { return (x > 2315u ? f574(x - 2315u) : f331(x ^ 9u)) | (u32)&scratch[1]; }
__attribute__((noinline)) u32 f579(u32 x) { return f551(f214(x | 52591u) | 19u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f580(u32 x) { return f553(x | 3783u) + table[(x >> 6) & 15u]; }
// f581(0) runs through four branches or offsets: 53366 ^ 38633 is 18079 for f531, which calls
// f520(12165), then f504(26065), whose second arm is f174(26070), whose first arm is f165(6303).
__attribute__((noinline)) u32 f581(u32 x) { return f549(x | 53366u) ^ table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f582(u32 x) { scratch[x & 7u] = x - 32652u; return f577(x) ^ f168(x + 8u); }
__attribute__((noinline)) u32 f583(u32 x) { scratch[x & 7u] = x | 33832u; return f552(x) + f211(x + 4u); }
__attribute__((noinline)) u32 f584(u32 x) { return f549(f51(x - 27178u) | 8u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f585(u32 x) { scratch[x & 7u] = x ^ 60546u; return f554(x) + f58(x + 23u); }
__attribute__((noinline)) u32 f586(u32 x) { return (x > 49688u ? f574(x - 49688u) : f300(x - 8u)) ^ (u32)&scratch[0]; }
__attribute__((noinline)) u32 f587(u32 x) { scratch[x & 7u] = x ^ 35962u; return f563(x) ^ f332(x + 27u); }
__attribute__((noinline)) u32 f588(u32 x) { scratch[x & 7u] = x ^ 21471u; return f573(x) - f33(x + 13u); }
__attribute__((noinline)) u32 f589(u32 x) { return f583(f95(x ^ 12987u) ^ 15u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f590(u32 x) { scratch[x & 7u] = x - 7496u; return f571(x) + f411(x + 2u); }
__attribute__((noinline)) u32 f591(u32 x) { return f584(x | 4780u) - table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f592(u32 x) { return f583(x - 13141u) - table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f593(u32 x) { return f565(x ^ 30832u) - table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f594(u32 x) { scratch[x & 7u] = x - 63397u; return f591(x) ^ f103(x + 1u); }
__attribute__((noinline)) u32 f595(u32 x) { return f574(f51(x - 11271u) | 11u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f596(u32 x) { return (x > 48651u ? f571(x - 48651u) : f337(x ^ 12u)) + (u32)&scratch[4]; }
__attribute__((noinline)) u32 f597(u32 x) { return f561(f572(x + 29818u) ^ 4u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f598(u32 x) { scratch[x & 7u] = x + 2211u; return f587(x) | f36(x + 2u); }
__attribute__((noinline)) u32 f599(u32 x) { scratch[x & 7u] = x + 54867u; return f585(x) - f591(x + 12u); }
__attribute__((noinline)) u32 f600(u32 x) { return f583(f173(x - 43434u) + 3u) + (u32)words[x & 15u]; }
// f601(0) enters f553 with 17124 | 3783 = 20199, not above 24586, and so calls f257(20195).
__attribute__((noinline)) u32 f601(u32 x) { return f580(x + 17124u) ^ table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f602(u32 x) { return f571(f508(x + 17726u) - 18u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f603(u32 x) { return (x > 37249u ? f578(x - 37249u) : f167(x + 18u)) - (u32)&scratch[2]; }
__attribute__((noinline)) u32 f604(u32 x) { scratch[x & 7u] = x ^ 26459u; return f576(x) ^ f290(x + 18u); }
__attribute__((noinline)) u32 f605(u32 x) { return f599(x + 15706u) + table[(x >> 5) & 15u]; }
// A third xor on top of f569 and f535: f528 sees x ^ 56477. As xors cancel, f606(56477) hands it
// 0.
__attribute__((noinline)) u32 f606(u32 x) { return f569(x ^ 51884u) ^ table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f607(u32 x) { return f577(f157(x + 55121u) | 9u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f608(u32 x) { scratch[x & 7u] = x + 7184u; return f607(x) + f530(x + 10u); }
__attribute__((noinline)) u32 f609(u32 x) { return f583(x + 39014u) ^ table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f610(u32 x) { scratch[x & 7u] = x + 64419u; return f608(x) ^ f345(x + 4u); }
// f590 stores its argument less 7496, which wraps for the smallest case: f611(0) leaves 4294965306
// in scratch[2].
__attribute__((noinline)) u32 f611(u32 x) { return f590(x | 5506u) ^ table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f612(u32 x) { scratch[x & 7u] = x + 51551u; return f592(x) + f421(x + 14u); }
__attribute__((noinline)) u32 f613(u32 x) { scratch[x & 7u] = x ^ 44487u; return f582(x) - f523(x + 6u); }
__attribute__((noinline)) u32 f614(u32 x) { return f587(x - 60615u) + table[(x >> 0) & 15u]; }
// - 32593 followed by f605's + 15706 makes x - 16887 for f599, so values below 16887 arrive there
// wrapped.
__attribute__((noinline)) u32 f615(u32 x) { return f605(x - 32593u) + table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f616(u32 x) { return (x > 55426u ? f588(x - 55426u) : f51(x | 12u)) + (u32)&scratch[4]; }
__attribute__((noinline)) u32 f617(u32 x) { return (x > 52648u ? f614(x - 52648u) : f166(x | 16u)) ^ (u32)&scratch[0]; }
__attribute__((noinline)) u32 f618(u32 x) { return f597(f54(x ^ 48822u) | 15u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f619(u32 x) { return (x > 49023u ? f611(x - 49023u) : f306(x + 19u)) + (u32)&scratch[3]; }
__attribute__((noinline)) u32 f620(u32 x) { return f594(f245(x | 12978u) ^ 19u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f621(u32 x) { return f617(f51(x | 25691u) - 22u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f622(u32 x) { return (x > 14965u ? f607(x - 14965u) : f89(x - 21u)) | (u32)&scratch[5]; }
__attribute__((noinline)) u32 f623(u32 x) { return f583(f307(x + 32051u) + 20u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f624(u32 x) { return (x > 39634u ? f610(x - 39634u) : f420(x | 10u)) ^ (u32)&scratch[2]; }
__attribute__((noinline)) u32 f625(u32 x) { return f619(x | 5446u) | table[(x >> 4) & 15u]; }
__attribute__((noinline)) u32 f626(u32 x) { return f604(f343(x ^ 5766u) | 9u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f627(u32 x) { scratch[x & 7u] = x + 7911u; return f621(x) | f247(x + 7u); }
__attribute__((noinline)) u32 f628(u32 x) { scratch[x & 7u] = x - 21802u; return f612(x) ^ f277(x + 5u); }
__attribute__((noinline)) u32 f629(u32 x) { return f611(f624(x | 57801u) - 29u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f630(u32 x) { return f610(f518(x ^ 51823u) ^ 20u) + (u32)words[x & 15u]; }
// The constant touches only bits 3 and 4, so the low three bits of the stored value always equal
// the slot number: f631(31) writes 7 to scratch[7].
__attribute__((noinline)) u32 f631(u32 x) { scratch[x & 7u] = x ^ 24u; return f624(x) + f9(x + 28u); }
__attribute__((noinline)) u32 f632(u32 x) { return f621(x - 53045u) - table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f633(u32 x) { return f628(f526(x ^ 43655u) - 13u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f634(u32 x) { return (x > 40896u ? f598(x - 40896u) : f526(x | 11u)) - (u32)&scratch[3]; }
__attribute__((noinline)) u32 f635(u32 x) { return f618(f312(x | 43331u) + 23u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f636(u32 x) { return f627(f372(x + 45324u) + 1u) + (u32)words[x & 15u]; }
// f625 ors 5446 in after this xor, so f637(0) gives f619 the value 54599, above 49023, and
// f611(5576) is called. f625(0) on its own passes only 5446 and goes to f306.
__attribute__((noinline)) u32 f637(u32 x) { return f625(x ^ 49223u) | table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f638(u32 x) { scratch[x & 7u] = x - 8978u; return f618(x) ^ f494(x + 1u); }
__attribute__((noinline)) u32 f639(u32 x) { return (x > 33292u ? f636(x - 33292u) : f590(x | 2u)) ^ (u32)&scratch[2]; }
__attribute__((noinline)) u32 f640(u32 x) { return f615(f298(x + 50652u) | 18u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f641(u32 x) { return (x > 32309u ? f606(x - 32309u) : f389(x - 23u)) - (u32)&scratch[7]; }
__attribute__((noinline)) u32 f642(u32 x) { scratch[x & 7u] = x + 32491u; return f612(x) - f588(x + 27u); }
__attribute__((noinline)) u32 f643(u32 x) { return (x > 52917u ? f615(x - 52917u) : f528(x + 29u)) ^ (u32)&scratch[5]; }
__attribute__((noinline)) u32 f644(u32 x) { return f637(f174(x + 44657u) - 10u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f645(u32 x) { return (x > 17849u ? f628(x - 17849u) : f191(x | 10u)) ^ (u32)&scratch[2]; }
__attribute__((noinline)) u32 f646(u32 x) { return f634(f412(x - 7106u) - 22u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f647(u32 x) { scratch[x & 7u] = x - 51988u; return f627(x) + f394(x + 16u); }
__attribute__((noinline)) u32 f648(u32 x) { return (x > 32851u ? f647(x - 32851u) : f461(x | 27u)) ^ (u32)&scratch[3]; }
// Both ors together give f590 at least 22503, so its store no longer wraps as it does for f611(0):
// f649(0) writes 15007 to scratch[7].
__attribute__((noinline)) u32 f649(u32 x) { return f611(x | 18279u) | table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f650(u32 x) { return f627(x | 23773u) - table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f651(u32 x) { return (x > 50553u ? f627(x - 50553u) : f460(x + 1u)) - (u32)&scratch[1]; }
__attribute__((noinline)) u32 f652(u32 x) { return f650(f368(x + 17402u) + 8u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f653(u32 x) { return f620(f314(x ^ 10874u) + 21u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f654(u32 x) { return (x > 26213u ? f639(x - 26213u) : f349(x | 13u)) - (u32)&scratch[5]; }
__attribute__((noinline)) u32 f655(u32 x) { scratch[x & 7u] = x | 34852u; return f626(x) - f146(x + 24u); }
__attribute__((noinline)) u32 f656(u32 x) { return f629(x | 44690u) + table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f657(u32 x) { return (x > 37869u ? f653(x - 37869u) : f241(x | 14u)) ^ (u32)&scratch[6]; }
__attribute__((noinline)) u32 f658(u32 x) { return (x > 14561u ? f626(x - 14561u) : f154(x ^ 22u)) + (u32)&scratch[6]; }
__attribute__((noinline)) u32 f659(u32 x) { return (x > 57585u ? f621(x - 57585u) : f390(x ^ 10u)) | (u32)&scratch[2]; }
__attribute__((noinline)) u32 f660(u32 x) { scratch[x & 7u] = x - 39640u; return f624(x) ^ f617(x + 27u); }
__attribute__((noinline)) u32 f661(u32 x) { return f640(x + 23577u) - table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f662(u32 x) { return f655(x - 7985u) ^ table[(x >> 3) & 15u]; }
// f663(0) has f652 call f368(67471), which stores 67471 - 30735 = 36736 in scratch[7]. The rest of
// f652 works on that call's result plus 8.
__attribute__((noinline)) u32 f663(u32 x) { return f652(x | 50069u) - table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f664(u32 x) { return f652(f604(x + 36367u) + 20u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f665(u32 x) { scratch[x & 7u] = x - 14711u; return f632(x) - f495(x + 10u); }
// f666(0) passes 52001 to f639, above its 33292, so f636(18709) is called; x = 52001 gives f639(0)
// and with it f590(2).
__attribute__((noinline)) u32 f666(u32 x) { return f639(x ^ 52001u) - table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f667(u32 x) { return (x > 1860u ? f641(x - 1860u) : f177(x - 26u)) | (u32)&scratch[2]; }
__attribute__((noinline)) u32 f668(u32 x) { return f632(f645(x + 17940u) + 24u) + (u32)words[x & 15u]; }
// f653 and f314 each xor the argument in turn: 62556 becomes 56870 and then 4025 for f302, which
// stores 31714 in scratch[1].
__attribute__((noinline)) u32 f669(u32 x) { return f653(x | 62556u) ^ table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f670(u32 x) { return f653(f544(x - 21590u) + 22u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f671(u32 x) { return (x > 28268u ? f667(x - 28268u) : f136(x | 15u)) ^ (u32)&scratch[7]; }
__attribute__((noinline)) u32 f672(u32 x) { scratch[x & 7u] = x ^ 7333u; return f671(x) - f194(x + 13u); }
__attribute__((noinline)) u32 f673(u32 x) { return (x > 1084u ? f637(x - 1084u) : f528(x ^ 15u)) ^ (u32)&scratch[7]; }
// f646 takes off another 7106, so f412 sees x - 56622, which wraps for every x below that.
__attribute__((noinline)) u32 f674(u32 x) { return f646(x - 49516u) + table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f675(u32 x) { return (x > 13477u ? f639(x - 13477u) : f362(x + 14u)) - (u32)&scratch[6]; }
__attribute__((noinline)) u32 f676(u32 x) { return f646(x - 41434u) - table[(x >> 3) & 15u]; }
__attribute__((noinline)) u32 f677(u32 x) { return f639(f179(x | 45307u) + 12u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f678(u32 x) { return f644(f351(x ^ 6993u) - 28u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f679(u32 x) { scratch[x & 7u] = x - 59751u; return f670(x) | f84(x + 11u); }
__attribute__((noinline)) u32 f680(u32 x) { return (x > 36925u ? f646(x - 36925u) : f540(x | 9u)) ^ (u32)&scratch[1]; }
__attribute__((noinline)) u32 f681(u32 x) { return f657(f672(x ^ 1391u) - 30u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f682(u32 x) { scratch[x & 7u] = x | 53207u; return f666(x) ^ f164(x + 29u); }
__attribute__((noinline)) u32 f683(u32 x) { return f643(x | 14027u) + table[(x >> 0) & 15u]; }
__attribute__((noinline)) u32 f684(u32 x) { return (x > 51143u ? f649(x - 51143u) : f474(x ^ 2u)) + (u32)&scratch[2]; }
// f639 is reached twice, once through f666 with x ^ 52001 and once directly with x + 29, so one
// call can exercise both of its arms.
__attribute__((noinline)) u32 f685(u32 x) { scratch[x & 7u] = x | 36673u; return f666(x) | f639(x + 29u); }
__attribute__((noinline)) u32 f686(u32 x) { return f646(x - 13399u) | table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f687(u32 x) { return f653(f605(x ^ 57515u) | 5u) + (u32)words[x & 15u]; }
// At least 60325, above f684's 51143, so f649 is always called, with 9182 or more, and f474 stays
// out of this path.
__attribute__((noinline)) u32 f688(u32 x) { return f684(x | 60325u) + table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f689(u32 x) { return f679(f173(x ^ 26229u) | 21u) + (u32)words[x & 15u]; }
// The bits of 7759 and of f688's 60325 join to 65519. f690(0) therefore ends in f649(65519 -
// 51143) = f649(14376).
__attribute__((noinline)) u32 f690(u32 x) { return f688(x | 7759u) | table[(x >> 6) & 15u]; }
__attribute__((noinline)) u32 f691(u32 x) { scratch[x & 7u] = x ^ 322u; return f666(x) + f234(x + 13u); }
// Goes to f626(x + 38047) unless the sum wraps, because 52608 is above f658's 14561.
__attribute__((noinline)) u32 f692(u32 x) { return f658(x + 52608u) | table[(x >> 1) & 15u]; }
__attribute__((noinline)) u32 f693(u32 x) { return f678(f246(x ^ 61681u) + 30u) + (u32)words[x & 15u]; }
__attribute__((noinline)) u32 f694(u32 x) { return f670(x + 10055u) | table[(x >> 7) & 15u]; }
__attribute__((noinline)) u32 f695(u32 x) { return f661(x ^ 9389u) - table[(x >> 2) & 15u]; }
__attribute__((noinline)) u32 f696(u32 x) { return f688(x + 60054u) + table[(x >> 5) & 15u]; }
__attribute__((noinline)) u32 f697(u32 x) { return (x > 53829u ? f692(x - 53829u) : f663(x + 3u)) + (u32)&scratch[3]; }
__attribute__((noinline)) u32 f698(u32 x) { scratch[x & 7u] = x ^ 43956u; return f687(x) + f406(x + 1u); }
// The last function of the chain, called only from start. f699(0) makes f691 store 13682 ^ 322 =
// 13360 in scratch[2], the slot coming from 13682 & 7.
__attribute__((noinline)) u32 f699(u32 x) { return f691(x ^ 13682u) | table[(x >> 4) & 15u]; }
// Twenty-four words that hold function addresses, so entries change whenever the functions they
// name move. The table is neither const nor static, which keeps its contents open to change and
// the calls through it indirect. The order counts, since each result feeds the next call.
u32 (*handlers[24])(u32) = {f627, f88, f559, f532, f360, f693, f96, f89, f244, f103, f91, f376, f280, f309, f316, f302, f151, f505, f620, f590, f342, f196, f7, f80};
// Takes and returns nothing; the only trace of the run is what is left in scratch.
void start(void) {
  u32 v = 0;
  // The bound has to match the length of handlers. The first call is f627(0); its result becomes
  // v, and f88 is then called with v + 1. The sum wraps modulo 2^32, and adding i changes the
  // argument even where v does not change.
  for (u32 i = 0; i < 24u; ++i) v += handlers[i](v + i);
  // The store comes after f699 has returned, so it replaces whatever the calls left in scratch[0].
  // Writing the sum to an array with external linkage keeps the results above in use.
  scratch[0] = v + f699(v);
}
