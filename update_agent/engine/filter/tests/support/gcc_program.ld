/* Links the test program at a fixed load address, code first, every
   function (with its literal pool) in a 128-byte slot of its own. */
ENTRY(start)
SECTIONS {
  . = 0x10000000;
  .text : SUBALIGN(128) { *(.text.start) *(.text*) }
  .rodata : { *(.rodata*) }
  .data : { *(.data*) }
  .bss : { *(.bss*) *(COMMON) }
}
