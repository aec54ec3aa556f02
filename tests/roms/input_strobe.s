; Controller fixture: strobes $4016 by hand (1 then 0), reads $4016 16 times
; and keeps bit 0 of each read at $7E:0100-$010F; also shifts the 16 bits into
; the word at $7E:0020 (first bit read ends in bit 0). Then reads $4016 once
; more into $7E:0110 (a plain pad gives 1 there). Leaves $BEEF at $7E:0010.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_A8_STACK
    stz $4200           ; no automatic read: the program reads the port itself

    lda #$01
    sta $4016
    stz $4016

    rep #$20
    .a16
    stz $0020
    sep #$20
    .a8
    ldx #$0000
loop:
    lda $4016
    and #$01
    sta $7E0100,x
    lsr a               ; bit 0 into carry
    rep #$20
    .a16
    ror $0020           ; carry into bit 15, earlier bits move down
    sep #$20
    .a8
    inx
    cpx #16
    bne loop
    lda $4016
    sta $7E0110

    rep #$20
    .a16
    lda #$BEEF
    sta $7E0010
    sep #$20
    .a8
    stp

nmi:
irq:
    rti

SNES_HEADER "QUILLMOOR INPUT TEST", $20, $00, $05, $00
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
