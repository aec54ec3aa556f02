; HiROM cartridge fixture with 8 KiB of battery SRAM (header RAM value 3).
.include "boot.inc"

.segment "LOWDATA"
    .byte $C0, $DE

.segment "CODE"
reset:
    BOOT_NATIVE
forever:
    bra forever

irq:
    rti

SNES_HEADER "QUILLMOOR CART HIROM", $21, $02, $06, $03
SNES_VECTORS irq, irq, irq, irq, irq, irq, reset, irq
