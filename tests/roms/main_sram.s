; LoROM fixture with 2 KiB of battery RAM: writes two marker bytes into
; SRAM at boot, then waits for NMI forever.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_STACK
    lda #$A5
    sta $700000         ; battery RAM, first byte
    lda #$5A
    sta $700001
    FORCED_BLANK
    lda #$81
    sta $4200           ; NMI and automatic joypad read on
    WAIT_FOREVER

nmi:
    lda $4210           ; acknowledge
    rti

irq:
    rti

SNES_HEADER "QUILLMOOR SRAM TEST", $20, $02, $05, $01
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
