; LoROM cartridge fixture with 8 KiB of battery SRAM (header RAM value 3).
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_NATIVE
forever:
    bra forever

irq:
    rti

SNES_HEADER "QUILLMOOR CART LOROM", $20, $02, $05, $03
SNES_VECTORS irq, irq, irq, irq, irq, irq, reset, irq
