; A cartridge whose header asks for the DSP-1 coprocessor; the code itself
; only waits.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_NATIVE
    WAIT_FOREVER

irq:
    rti

SNES_HEADER "QUILLMOOR DSP-1", $20, $03, $05, $00
SNES_VECTORS irq, irq, irq, irq, irq, irq, reset, irq
