; Frame scheduler fixture, native mode: the reset code records the CPU's
; flags as it found them and counts boots in SRAM, enables NMI and then runs
; a busy loop that keeps changing work RAM (the CPU-heavy load of the frame
; benchmark). The NMI handler counts, records the stack pointer it was
; entered with and the bytes of the stacked frame.
;
; Work RAM:  $0012 NMI count (16-bit)   $0014 S at NMI entry (16-bit)
;            $0016 stacked P            $0017 stacked bank byte
;            $0018 $5A when the reset code ran before any NMI
;            $001C $EE when an emulation-mode vector was taken
;            $0020/$0022/$0024 busy-loop state
; SRAM:      $70:0000 boot count (16-bit)  $70:0002 E flag at reset entry
;            $70:0004 P at reset entry (as PHP pushes it)
.include "boot.inc"

.segment "CODE"
reset:
    php
    pla
    sta $700004         ; P at entry
    clc
    xce                 ; native mode; C = the old E flag
    lda #0
    rol a
    sta $700002
    rep #$30
    .a16
    .i16
    ldx #$1FFF
    txs
    lda #$0000
    tcd
    lda $700000
    inc a
    sta $700000
    lda $0012
    bne :+
    sep #$20
    .a8
    lda #$5A
    sta $0018
:   sep #$20
    .a8
    FORCED_BLANK
    lda #$80
    sta $4200           ; NMI on
    rep #$30
    .a16
    .i16
    lda #$ACE1
    sta $0024
busy:
    inc $0020
    lda $0024           ; 16-bit Galois LFSR
    lsr a
    bcc :+
    eor #$B400
:   sta $0024
    clc
    adc $0022
    sta $0022
    bra busy

nmi:
    rep #$30
    .a16
    .i16
    tsx
    stx $0014
    pha
    inc $0012
    sep #$20
    .a8
    lda 3,s             ; stacked P (one byte above the pushed A word)
    sta $0016
    lda 6,s             ; stacked bank
    sta $0017
    lda $4210           ; acknowledge
    rep #$20
    .a16
    pla
    rti

wrong:
    sep #$20
    .a8
    pha
    lda #$EE
    sta f:$00001C
    pla
    rti

SNES_HEADER "QM SCHED NATIVE", $20, $02, $05, $01
SNES_VECTORS wrong, wrong, nmi, wrong, wrong, wrong, reset, wrong
