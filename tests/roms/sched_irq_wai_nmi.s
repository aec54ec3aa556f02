; Frame scheduler fixture: an IRQ handler that waits for the next NMI. NMI
; and the V-IRQ at line 100 are on and the main loop counts. The IRQ handler
; acknowledges, notes the NMI count and waits with WAI; the next frame's NMI
; is taken inside the wait, and its RTI returns behind the WAI, where the
; handler notes how many NMIs came while it waited, counts its pass and
; returns with RTI.
;
; Work RAM:  $0012 NMI count (16-bit)     $0014 S in the NMI handler (16-bit)
;            $0016 IRQ count (16-bit)     $0018 NMI count before the WAI (16-bit)
;            $001A NMIs taken during the last wait (16-bit)
;            $001C $EE when a vector other than NMI, IRQ and reset was taken
;            $0020 main loop passes (16-bit)  $0022 passes behind the WAI (16-bit)
;            $0024 S in the main loop (16-bit)
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_A8_STACK
    FORCED_BLANK
    lda #100
    sta $4209
    stz $420A
    lda #$A0
    sta $4200           ; NMI and V-IRQ on
    rep #$30
    .a16
    .i16
    cli
main:
    tsx
    stx $0024
    inc $0020
    bra main

nmi:
    rep #$30
    .a16
    .i16
    pha
    tsx
    stx $0014
    inc $0012
    sep #$20
    .a8
    lda $4210
    rep #$20
    .a16
    pla
    rti

irq:
    rep #$30
    .a16
    .i16
    pha
    sep #$20
    .a8
    lda $4211           ; acknowledge
    rep #$20
    .a16
    inc $0016
    lda $0012
    sta $0018
    wai
    lda $0012
    sec
    sbc $0018
    sta $001A
    inc $0022
    pla
    rti

wrong:
    sep #$20
    .a8
    lda #$EE
    sta f:$00001C
    rti

SNES_HEADER "QM SCHED IRQ WAI NMI", $20, $00, $05, $00
SNES_VECTORS wrong, wrong, nmi, irq, wrong, wrong, reset, wrong
