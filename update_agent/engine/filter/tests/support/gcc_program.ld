/* Links the test program at a fixed load address, code first. */
ENTRY(start)
SECTIONS {
  . = 0x10000000;
  .text : { *(.text.start) *(.text*) }
  .rodata : { *(.rodata*) }
  .data : { *(.data*) }
  .bss : { *(.bss*) *(COMMON) }
}
