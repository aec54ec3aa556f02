; A cartridge whose header asks for the SA-1 coprocessor; the code itself
; only waits.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_NATIVE
    WAIT_FOREVER

irq:
    rti

SNES_HEADER "QUILLMOOR SA-1", $20, $35, $05, $00
SNES_VECTORS irq, irq, irq, irq, irq, irq, reset, irq
