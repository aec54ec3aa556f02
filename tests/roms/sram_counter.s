; LoROM fixture with 2 KiB of battery RAM that changes every frame: the NMI
; handler counts frames in the first two bytes of SRAM (a play-time counter).
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_STACK
    FORCED_BLANK
    lda #$81
    sta $4200           ; NMI and automatic joypad read on
    WAIT_FOREVER

nmi:
    rep #$20
    .a16
    pha
    lda $700000
    inc a
    sta $700000         ; frames counted in battery RAM
    pla
    sep #$20
    .a8
    pha
    lda $4210           ; acknowledge
    pla
    rti

irq:
    rti

SNES_HEADER "QUILLMOOR SRAM COUNT", $20, $02, $05, $01
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
