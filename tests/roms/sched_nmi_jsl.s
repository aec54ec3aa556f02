; Frame scheduler fixture: an NMI handler that reads its stacked P with a
; pull and puts it back, makes a long and a short call and ends in RTI; the
; main code keeps counting between the NMIs.
;
; Work RAM:  $0012 NMI count (16-bit)   $0014 S inside the short call (16-bit)
;            $0016 stacked P            $0017 NMIs counted by the long call
;            $001C $EE when a vector other than NMI and reset was taken
;            $0020 busy counter (16-bit)
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_A8_STACK
    FORCED_BLANK
    lda #$80
    sta $4200           ; NMI on
    rep #$30
    .a16
    .i16
busy:
    inc $0020
    bra busy

nmi:
    sep #$20
    .a8
    pla                 ; stacked P: a pull that stays within the frame
    sta $0016
    pha
    rep #$30
    .a16
    .i16
    jsl count_nmi
    jsr note_stack
    inc $0012
    sep #$20
    .a8
    lda $4210           ; acknowledge
    rti

count_nmi:
    sep #$20
    .a8
    inc $0017
    rep #$20
    .a16
    rtl

note_stack:
    tsx
    stx $0014
    rts

wrong:
    sep #$20
    .a8
    lda #$EE
    sta f:$00001C
    rti

SNES_HEADER "QM SCHED NMI JSL", $20, $00, $05, $00
SNES_VECTORS wrong, wrong, nmi, wrong, wrong, wrong, reset, wrong
