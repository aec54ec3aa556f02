; A cartridge whose header asks for the SuperFX coprocessor (cartridge type
; $13); the code itself only waits.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_NATIVE
    WAIT_FOREVER

irq:
    rti

SNES_HEADER "QUILLMOOR SUPERFX", $20, $13, $05, $00
SNES_VECTORS irq, irq, irq, irq, irq, irq, reset, irq
