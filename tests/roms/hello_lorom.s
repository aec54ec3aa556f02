; Smallest LoROM fixture: sets up native mode, writes a marker into work RAM
; and waits for NMI forever.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_16_STACK
    lda #$1234
    sta $7E0010         ; marker the tests look for
    sep #$20
    .a8
    FORCED_BLANK
    lda #$81
    sta $4200           ; NMI and automatic joypad read on
    WAIT_FOREVER

nmi:
    rep #$20
    .a16
    inc $0012           ; NMI counter
    sep #$20
    .a8
    lda $4210           ; acknowledge
    rti

irq:
    rti

SNES_HEADER "QUILLMOOR LOROM TEST", $20, $00, $05, $00
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
