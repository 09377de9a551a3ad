/* Reset entry of the update agent image: vector table, processor set-up,
 * zeroed data, flat translation table, MMU and caches on, then ua_main. */
        .syntax unified
        .arm
        .section .text.reset, "ax", %progbits
        .global reset_entry
        .type reset_entry, %function
reset_entry:
        b       start_code
        b       .
        b       .
        b       .
        b       .
        b       .
        b       .
        b       .

start_code:
        /* Keep the boot chain's four argument registers for ua_main. */
        mov     r4, r0
        mov     r5, r1
        mov     r6, r2
        mov     r7, r3

        mov     r9, #0
        ldr     r8, =0xA8240800
        str     r9, [r8]
        ldr     r8, =0xA0E00400
        str     r9, [r8]
        ldr     r8, =0xA0B00000
        str     r9, [r8]

        /* High vectors and alignment check off while the vectors are set. */
        mrc     p15, 0, r8, c1, c0, 0
        bic     r8, r8, #(1 << 13)
        bic     r8, r8, #(1 << 1)
        mcr     p15, 0, r8, c1, c0, 0

        /* The boot chain's exception vectors jump through these words. */
        mov     r8, #0x100
        ldr     r9, =reset_entry
        str     r9, [r8, #0x0]
        ldr     r9, =exception_undefined_instruction
        str     r9, [r8, #0x4]
        ldr     r9, =exception_prefetch_abort
        str     r9, [r8, #0xC]
        ldr     r9, =exception_data_abort
        str     r9, [r8, #0x10]

        /* One stack for supervisor, undefined and abort modes, IRQ/FIQ off. */
        ldr     r10, =0x050F0000
        msr     cpsr_c, #0xDB
        mov     sp, r10
        msr     cpsr_c, #0xD7
        mov     sp, r10
        msr     cpsr_c, #0xD3
        mov     sp, r10

        /* Zero-initialised data, word by word. */
        ldr     r8, =__bss_start
        ldr     r9, =__bss_end
        mov     r10, #0
1:      cmp     r8, r9
        strlo   r10, [r8], #4
        blo     1b

        ldr     r8, =0x0005207A
        mcr     p15, 0, r8, c1, c0, 0
        ldr     r0, =0x050F0000
        mcr     p15, 0, r0, c2, c0, 0
        bl      mmu_build_table

        mov     r8, #0
        mcr     p15, 0, r8, c7, c7, 0   /* invalidate I and D caches */
        mcr     p15, 0, r8, c8, c7, 0   /* invalidate TLBs */
        mvn     r9, #0
        mcr     p15, 0, r9, c3, c0, 0   /* every domain manager */
        mcr     p15, 0, r8, c13, c0, 0  /* process identifier 0 */

        mrc     p15, 0, r9, c1, c0, 0
        orr     r9, r9, #1              /* MMU on */
        mcr     p15, 0, r9, c1, c0, 0
        mcr     p15, 0, r8, c7, c7, 0
        mrc     p15, 0, r9, c1, c0, 0
        orr     r9, r9, #0x1000         /* instruction cache */
        orr     r9, r9, #0xC            /* data cache, write buffer */
        mcr     p15, 0, r9, c1, c0, 0

        mov     r0, r4
        mov     r1, r5
        mov     r2, r6
        mov     r3, r7
        bl      ua_main
2:      b       2b
        .size reset_entry, . - reset_entry
        .ltorg
