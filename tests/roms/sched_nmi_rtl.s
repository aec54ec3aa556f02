; Frame scheduler fixture: an NMI handler that never returns with RTI. The
; main loop calls a routine that only waits; the NMI handler drops the
; interrupt frame (four pulls of P, the return address and its bank) and
; returns with RTL straight to the main loop's caller of the wait, I still
; set. The main loop clears I again each time, so the V-IRQ at line 100 is
; taken once a frame by a handler that does end in RTI.
;
; Work RAM:  $0012 NMI count (16-bit)   $0014 returns to the main loop (16-bit)
;            $0016 IRQ count (16-bit)   $0018 S in the main loop (16-bit)
;            $001C $EE when a vector other than NMI, IRQ and reset was taken
;            $0020 wait counter (16-bit)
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
main:
    rep #$30
    .a16
    .i16
    tsx
    stx $0018
    cli
    jsl wait_for_nmi    ; comes back only through the NMI handler's RTL
    rep #$20
    .a16
    inc $0014
    bra main

wait_for_nmi:
    inc $0020
    bra wait_for_nmi

nmi:
    sep #$20
    .a8
    lda $4210           ; acknowledge
    rep #$20
    .a16
    inc $0012
    sep #$20
    .a8
    pla                 ; stacked P
    pla                 ; return address, low
    pla                 ; return address, high
    pla                 ; return bank
    rtl                 ; to the JSL in the main loop

irq:
    rep #$20
    .a16
    inc $0016
    sep #$20
    .a8
    lda $4211           ; acknowledge
    rti

wrong:
    sep #$20
    .a8
    lda #$EE
    sta f:$00001C
    rti

SNES_HEADER "QM SCHED NMI RTL", $20, $00, $05, $00
SNES_VECTORS wrong, wrong, nmi, irq, wrong, wrong, reset, wrong
