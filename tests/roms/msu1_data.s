; MSU-1 fixture: asks for track 1 (playing, repeated, volume $80), seeks the
; data file to $00000100, then reads it byte by byte for good, summing the
; bytes into $7E:0012 (each sum shifted, so the order counts) and counting
; them in $7E:0010; the status byte of each read goes to $7E:0014. A frame
; takes about two thousand bytes, so frames end between any two reads.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_A8_STACK
    SCREEN_OFF
    ldx #$0000
    stx $10
    stx $12
    lda #$01
    sta $2004
    stz $2005           ; track 1
    lda #$80
    sta $2006
    lda #$03
    sta $2007           ; play, repeat
    stz $2000
    lda #$01
    sta $2001
    stz $2002
    stz $2003           ; seek to $00000100
read:
    lda $2000
    sta $14
    lda $2001
    rep #$20
    .a16
    and #$00FF
    clc
    adc $12
    asl a
    adc #$0000
    sta $12
    inc $10
    sep #$20
    .a8
    bra read

vec:
    rti

SNES_HEADER "QM MSU1 DATA", $20, $00, $05, $00
SNES_VECTORS vec, vec, vec, vec, vec, vec, reset, vec
