; Main loop for the bridge benchmark: the interpreter benchmark's mix of
; loads, stores, arithmetic, shifts, branches, a call and stack traffic in
; 8- and 16-bit modes, on work RAM through the machine's bus. It writes
; every pass, so no idle detector ends its slices.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_NATIVE
    rep #$30
    .a16
    .i16
    lda #$1FFF
    tcs
loop:
    rep #$30
    .a16
    .i16
    ldx #$001E
l16:
    lda $1000,x
    clc
    adc #$0101
    sta $1000,x
    dex
    dex
    bpl l16
    sep #$30
    .a8
    .i8
    ldy #$10
l8:
    lda $0040,y
    eor #$5A
    sta $60
    asl a
    ora $61
    sta $0080,y
    dey
    bne l8
    jsr sub
    lda #$05
    pha
    pla
    inc $70
    bra loop

sub:
    rep #$20
    .a16
    lda $60
    inc a
    sta $62
    sep #$20
    .a8
    rts

nmi:
irq:
    rti

SNES_HEADER "QUILLMOOR BRIDGE LOOP", $20, $00, $05, $00
SNES_VECTORS irq, irq, nmi, irq, irq, nmi, reset, irq
