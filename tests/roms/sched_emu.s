; Frame scheduler fixture, emulation mode: NMI and a V-IRQ at line 100 are
; taken through the emulation vectors ($FFFA, $FFFE); the handlers record the
; stack pointer they were entered with and the stacked P. The native vectors
; lead to a handler that leaves a marker.
;
; Work RAM:  $0012 NMI count   $0014 S low byte at NMI entry   $0015 stacked P
;            $0016 S low byte at IRQ entry   $0017 stacked P   $0018 IRQ count
;            $001C $EE when a native vector was taken   $0020 busy counter
.include "boot.inc"

.segment "CODE"
reset:
    sei
    ldx #$FF
    txs                 ; S = $01FF
    FORCED_BLANK
    lda #100
    sta $4209
    stz $420A
    lda #$A0
    sta $4200           ; NMI and V-IRQ on
    cli
busy:
    inc $0020
    bra busy

enmi:
    tsx
    stx $0014
    pha
    inc $0012
    lda 2,s             ; stacked P
    sta $0015
    lda $4210
    pla
    rti

eirq:
    tsx
    stx $0016
    pha
    inc $0018
    lda 2,s
    sta $0017
    lda $4211           ; acknowledge
    pla
    rti

wrong:
    pha
    lda #$EE
    sta $001C
    lda $4211
    pla
    rti

SNES_HEADER "QM SCHED EMU", $20, $00, $05, $00
SNES_VECTORS wrong, wrong, wrong, wrong, wrong, enmi, reset, eirq
