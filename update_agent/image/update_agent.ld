/* Layout of the update agent image: entered at 0x01600000, code and data and
 * zeroed data below the display area at 0x01800000, a signature block that
 * the signing step fills. */
ENTRY(reset_entry)

PHDRS
{
  headers PT_LOAD FILEHDR PHDRS;
  text PT_LOAD;
  data PT_LOAD;
  display PT_LOAD;
  signature 0x214E5256;   /* "VRN!" */
}

SECTIONS
{
  . = 0x015FF000 + SIZEOF_HEADERS;
  .headers_end : { BYTE(0) } :headers

  . = 0x01600000;
  .text : {
    KEEP(*(.text.reset))
    /* The first KiB holds the start code alone. The emulated core's TLB
     * is indexed by the low bits of the 1 KiB page number, so this page
     * shares its slot with the register pages at 1 MiB boundaries (the
     * sleep clock at 0xB8000000, the card controller at 0xA0600000); the
     * literal pools of the timer and bus code placed here made every
     * register poll refill its TLB entry. */
    . = ALIGN(0x400);
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } :text
  .ARM.exidx : { *(.ARM.exidx*) } :text

  .init_array : { *(.init_array*) *(.ctors*) } :text

  /* Written data starts on a page of its own: a store to a page that also
   * holds translated code makes the emulated core check that code for
   * changes. 4 KiB covers the emulator's 1 KiB pages and the MMU's small
   * pages alike. */
  .data : ALIGN(0x1000) {
    *(.data .data.*)
    . = ALIGN(4);
  } :data
  .bss (NOLOAD) : ALIGN(4) {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } :data
  _end = .;

  .display 0x01800000 (NOLOAD) : {
    __display_area_start = .;
    . = 0x96400;
  } :display

  .signature 0x01900000 (COPY) : {
    BYTE(0);
    . = 1072;
  } :signature

  /DISCARD/ : { *(.comment) *(.ARM.attributes.discard) }
}

ASSERT(_end <= 0x01800000, "update_agent: code, data and zeroed data must end below 0x01800000")
ASSERT(SIZEOF(.init_array) == 0, "update_agent: global constructors are never run")
