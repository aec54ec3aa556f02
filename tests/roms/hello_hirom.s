; Smallest HiROM fixture: the same as the LoROM one, mapped as HiROM with
; 2 KiB of SRAM.
.include "boot.inc"

.segment "LOWDATA"
pattern:
    .byte $DE, $AD, $BE, $EF

.segment "CODE"
reset:
    BOOT_16_STACK
    lda #$5678
    sta $7E0010
    sep #$20
    .a8
    FORCED_BLANK
    lda #$81
    sta $4200
    WAIT_FOREVER

nmi:
    rep #$20
    .a16
    inc $0012
    sep #$20
    .a8
    lda $4210
    rti

irq:
    rti

SNES_HEADER "QUILLMOOR HIROM TEST", $21, $02, $06, $01
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
