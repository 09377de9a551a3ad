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
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } :text
  .ARM.exidx : { *(.ARM.exidx*) } :text

  .init_array : { *(.init_array*) *(.ctors*) } :text

  .data : ALIGN(32) {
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
