/* Room for the installer's configuration block. The program reads its block from its own file
   and only within the first mebibyte, but the program itself is larger than that, so the block
   cannot simply follow it: the installer builder writes the markers and the text into this zone
   instead, right after the tag. The zone is linked first so that it lies near the start of the
   file. Zero bytes hold no block. */
    .section .text
    .balign 16
    .globl vellicor_config_zone
vellicor_config_zone:
    .ascii "VELLICOR-CONFIG-ZONE-32K-------"
    .byte 0
    .fill 32768, 1, 0
