; Frame scheduler fixture: an IRQ handler that waits for good. The program
; sets up its picture (a white backdrop, no layers; HDMA channel 0 writes
; INIDISP from a table: lines 1-40 bright, 41-100 dark, 101-160 bright,
; 161-224 dark), turns NMI and the V-IRQ at line 60 on and counts in its
; main loop. The first IRQ's handler acknowledges it, notes S and then ends
; in STZ $4200 / WAI / BRA: every interrupt off, the CPU waits for good and
; HDMA goes on drawing every frame.
;
; Work RAM:  $0012 NMI count (16-bit)     $0014 main loop passes (16-bit)
;            $0016 IRQ count (16-bit)     $0018 S in the handler (16-bit)
;            $001C $EE when a vector other than NMI, IRQ and reset was taken
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_A8_STACK
    FORCED_BLANK
    stz $2121
    lda #$FF
    sta $2122
    lda #$7F
    sta $2122           ; colour 0 = white
    stz $2105           ; mode 0
    stz $212C           ; no layers
    stz $212D
    stz $4300           ; HDMA mode 0: one byte, direct table
    stz $4301           ; to $2100
    ldx #table
    stx $4302
    stz $4304
    DISPLAY_ON
    lda #$01
    sta $420C           ; HDMA on channel 0
    lda #60
    sta $4209
    stz $420A
    lda #$A0
    sta $4200           ; NMI and V-IRQ on
    rep #$30
    .a16
    cli
main:
    inc $0014
    bra main

nmi:
    rep #$20
    .a16
    inc $0012
    sep #$20
    .a8
    lda $4210
    rti

irq:
    rep #$30
    .a16
    .i16
    inc $0016
    tsx
    stx $0018
    sep #$20
    .a8
    lda $4211           ; acknowledge
halt:
    stz $4200           ; NMI, timer IRQs and the pad read off
    wai
    bra halt

wrong:
    sep #$20
    .a8
    lda #$EE
    sta f:$00001C
    rti

table:
    .byte 40, $0F
    .byte 60, $00
    .byte 60, $0F
    .byte 64, $00
    .byte 0

SNES_HEADER "QM SCHED IRQ WAI", $20, $00, $05, $00
SNES_VECTORS wrong, wrong, nmi, irq, wrong, wrong, reset, wrong
